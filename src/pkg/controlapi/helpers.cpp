/*
 * Derives the entry secret, orders version strings, decides which control API addresses are
 * acceptable and builds relay region names. The functions keep no state; failures come back as a
 * Result or, for versions, as a false flag. CheckBase relies on URLHost, and CompareVersions on
 * parseVersion, to reduce the text before judging it.
 */
#include <algorithm>
#include <cctype>
#include <optional>

#include "base/hex.h"
#include "base/hostport.h"
#include "base/text.h"
#include "pkg/controlapi/controlapi.h"
#include "platform/platform.h"

namespace velmora::controlapi {
namespace {

// The host of an address's authority, brackets removed; "" when there is none.
std::string_view URLHost(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information goes before the port is cut, since it may hold a colon itself:
  // "user:pw@host:80" must give "host", not "user".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // A bracketed IPv6 host contains colons, so it cannot reach the cut at the first colon below. An
  // unclosed bracket gives "".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return close == std::string_view::npos ? std::string_view{} : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

// A successful parse leaves one to four numbers. Text after the dash survives only as the flag, so
// 1.0-alpha and 1.0-beta compare as equal.
struct ParsedVersion {
  std::vector<long long> parts;
  bool prerelease = false;
};

std::optional<ParsedVersion> parseVersion(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  // Build metadata is cut before the dash is looked for; otherwise "1.2+a-b" would count as a
  // prerelease.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  ParsedVersion out;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    s = s.substr(0, dash);
    out.prerelease = true;
  }
  if (s.empty()) return std::nullopt;
  while (true) {
    size_t dot = s.find('.');
    std::string_view piece = s.substr(0, dot);
    // Rejects "1..2" and "1.", and the limit of nine digits keeps `n` below 10^9, so it cannot
    // overflow.
    if (piece.empty() || piece.size() > 9) return std::nullopt;
    long long n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    out.parts.push_back(n);
    if (out.parts.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

Result<std::string> EntrySecret(std::string_view tunnelSecret) {
  auto key = Base64Decode(tunnelSecret);
  if (!key) return Fail(key.error());
  // HMAC accepts an empty key, and the result would then depend on the label alone.
  if (key->empty()) return Fail("controlapi: empty tunnel secret");
  std::span<const uint8_t> label(reinterpret_cast<const uint8_t*>(kEntrySecretLabel.data()),
                                 kEntrySecretLabel.size());
  auto mac = platform::HmacSha256(*key, label);
  // Keeps the first 16 of the 32 MAC bytes; both ends must truncate alike to get the same secret.
  return Base64Encode(std::span<const uint8_t>(mac.data(), 16));
}

std::pair<int, bool> CompareVersions(std::string_view a, std::string_view b) {
  auto va = parseVersion(a);
  auto vb = parseVersion(b);
  // With false as the second value, the 0 does not mean equal.
  if (!va || !vb) return {0, false};
  size_t n = std::max(va->parts.size(), vb->parts.size());
  for (size_t i = 0; i < n; ++i) {
    // Missing parts count as zero, so 1.2 equals 1.2.0.
    long long x = i < va->parts.size() ? va->parts[i] : 0;
    long long y = i < vb->parts.size() ? vb->parts[i] : 0;
    if (x != y) return {x < y ? -1 : 1, true};
  }
  // The flag matters only when the numbers tie: 1.2-rc is below 1.2, but 1.2.1-rc is above it.
  if (va->prerelease && !vb->prerelease) return {-1, true};
  if (vb->prerelease && !va->prerelease) return {1, true};
  return {0, true};
}

Result<void> CheckBase(std::string_view base) {
  std::string lower = ToLowerASCII(base);
  if (lower.starts_with("https://")) return {};
  if (!lower.starts_with("http://")) {
    return Fail(Cat("control api: ", base, ": only https and http addresses are allowed"));
  }
  std::string_view host = URLHost(std::string_view(lower).substr(7));
  if (IsLoopbackIP(host)) return {};
  return Fail(Cat("control api: ", base, ": plain http is allowed only to a loopback address"));
}

std::string RelayLegRegion(std::string_view relayID) { return Cat("relay:", relayID); }

}  // namespace velmora::controlapi
