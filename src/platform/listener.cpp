/*
 * Decides from a table of listening sockets whether the expected owner takes the connections to an
 * address. ParseProcNetTcp turns the kernel's text into rows; JudgeListener hands a table to
 * ListenerOwners, which picks the sockets that match, and then compares their owners with the
 * expected one. The code works only on its arguments and reads nothing from the system itself.
 */
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/listener.h"

namespace velmora::platform {

namespace {

namespace ip = boost::asio::ip;

// An IPv4 address mapped into IPv6 compares as the IPv4 address itself.
std::optional<ip::address> Canonical(std::string_view text) {
  boost::system::error_code ec;
  auto addr = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

bool Wildcard(const ip::address& bound, const ip::address& target) {
  if (!bound.is_unspecified()) return false;
  // A dual-stack "::" listener also takes IPv4 connections.
  return bound.is_v6() || target.is_v4();
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of a line leave an empty run here, which must not count as a field.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

template <class T>
bool Hex(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be consumed and fit T: for a 16-bit value "1F90" gives 8080, while "1F90x"
  // and "12345" fail.
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel writes each 32-bit word of the address in the machine's byte
// order; on the little-endian machines we run on, its bytes come reversed.
std::optional<std::string> ProcAddress(std::string_view hex, bool v6) {
  const size_t words = v6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  for (size_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    if (!Hex(hex.substr(w * 8, 8), word)) return std::nullopt;
    // The lowest byte goes first: "0100007F" reads as 0x0100007F and is stored as 7F 00 00 01,
    // which is 127.0.0.1.
    for (size_t b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<unsigned char>(word >> (8 * b));
  }
  if (!v6) return ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]}).to_string();
  return ip::address_v6(bytes).to_string();
}

constexpr std::string_view kListenState = "0A";

}  // namespace

std::vector<uint64_t> ListenerOwners(std::span<const ListeningSocket> table, std::string_view ipText,
                                     uint16_t port) {
  auto target = Canonical(ipText);
  if (!target) return {};
  // Kept apart because a socket bound to the exact address takes the connection ahead of a
  // wildcard one, so wildcard owners matter only when no exact match exists.
  std::vector<uint64_t> exact, wild;
  for (const ListeningSocket& row : table) {
    auto bound = Canonical(row.ip);
    if (row.port != port || !bound) continue;
    if (*bound == *target) {
      exact.push_back(row.owner);
    } else if (Wildcard(*bound, *target)) {
      wild.push_back(row.owner);
    }
  }
  return exact.empty() ? wild : exact;
}

std::vector<ListeningSocket> ParseProcNetTcp(std::string_view text, bool v6) {
  std::vector<ListeningSocket> rows;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // Without a final line feed the rest is consumed whole; otherwise the loop would not end.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    auto f = Fields(line);
    // This also drops the heading line, whose fourth field is "st".
    if (f.size() < 8 || f[3] != kListenState) continue;
    auto colon = f[1].find(':');
    if (colon == std::string_view::npos) continue;
    auto addr = ProcAddress(f[1].substr(0, colon), v6);
    uint16_t port = 0;
    uint64_t uid = 0;
    auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    // Unlike the address, the port is written with its high digits first, so it needs no byte
    // reversal.
    if (!addr || !Hex(f[1].substr(colon + 1), port) || ec != std::errc() ||
        end != f[7].data() + f[7].size()) {
      continue;
    }
    rows.push_back({*addr, port, uid});
  }
  return rows;
}

ListenerVerdict JudgeListener(std::span<const ListeningSocket> table, std::string_view ip,
                              uint16_t port, uint64_t expected, std::string_view unit) {
  ListenerVerdict verdict;
  verdict.expected = Cat(unit, " ", expected);
  auto owners = ListenerOwners(table, ip, port);
  // Must come before the search below: with no owners it would find no stranger and the verdict
  // would be true.
  if (owners.empty()) {
    verdict.found = "no listener in the system's table";
    return verdict;
  }
  // A single foreign owner is enough to refuse, and the first one found is the one reported.
  auto other = std::find_if(owners.begin(), owners.end(), [&](uint64_t o) { return o != expected; });
  verdict.isService = other == owners.end();
  verdict.found = Cat(unit, " ", verdict.isService ? expected : *other);
  return verdict;
}

}  // namespace velmora::platform
