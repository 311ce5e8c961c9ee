#include "base/hostport.h"

#include <optional>

#include <boost/asio/ip/address.hpp>

namespace velmora {

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  auto missingPort = [&] { return Fail(Error(Cat("address ", hp, ": missing port in address"))); };
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) {
      return Fail(Error(Cat("address ", hp, ": missing ']' in address")));
    }
    // The colon must follow the bracket directly, so "[::1]" and "[::1]x" both count as having no
    // port.
    if (close + 1 >= hp.size() || hp[close + 1] != ':') return missingPort();
    // In "[::1]:80" close is 4: the host is the 3 characters from index 1, the port starts at 6.
    return std::pair{std::string(hp.substr(1, close - 1)), std::string(hp.substr(close + 2))};
  }
  auto colon = hp.find(':');
  if (colon == std::string_view::npos) return missingPort();
  if (hp.find(':', colon + 1) != std::string_view::npos) {
    return Fail(Error(Cat("address ", hp, ": too many colons in address")));
  }
  return std::pair{std::string(hp.substr(0, colon)), std::string(hp.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, int64_t port) {
  if (host.find(':') != std::string_view::npos) return Cat("[", host, "]:", port);
  return Cat(host, ":", port);
}

Result<uint16_t> ParsePort(std::string_view text) {
  // At most five digits keeps the sum below 100000, so it can't overflow before the range check.
  if (text.empty() || text.size() > 5) return Fail(Error(Cat("invalid port \"", text, "\"")));
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Fail(Error(Cat("invalid port \"", text, "\"")));
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535) return Fail(Error(Cat("invalid port \"", text, "\"")));
  return static_cast<uint16_t>(port);
}

namespace {

// The first part of four decimal parts of 0–255 written without leading
// zeros, the only form an address prints as; nothing for any other text.
std::optional<uint32_t> FirstOfDottedQuad(std::string_view text) {
  std::optional<uint32_t> first;
  for (int i = 0; i < 4; ++i) {
    bool last = i == 3;
    size_t dot = text.find('.');
    if (last != (dot == std::string_view::npos)) return {};  // three dots exactly
    std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return {};
    uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return {};
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 255) return {};
    if (i == 0) first = value;
    text.remove_prefix(last ? text.size() : dot + 1);
  }
  return first;
}

}  // namespace

bool IsLoopbackIP(std::string_view text) {
  // Windows' parser also takes "127.1" and the like: four plain parts only.
  // Read here rather than by the address parser: every local API request asks.
  if (text.find(':') == std::string_view::npos) {
    auto first = FirstOfDottedQuad(text);
    return first && *first == 127;
  }
  // Hex digits, colons and a dotted tail only: Windows' parser also takes
  // brackets and zone names.
  constexpr std::string_view kV6Chars = "0123456789abcdefABCDEF:.";
  if (text.find_first_not_of(kV6Chars) != std::string_view::npos) return false;
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  auto addr = ip::make_address_v6(std::string(text), ec);
  if (ec) return false;
  if (addr.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, addr).is_loopback();
  return addr.is_loopback();
}

}  // namespace velmora
