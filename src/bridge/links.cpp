#include <algorithm>

#include "base/text.h"
#include "bridge/bridge.h"

namespace velmora::bridge {

namespace {

struct HttpsAddress {
  std::string host;
  std::string path;
};

// The scheme must be https; no user part, no white space, a host.
std::optional<HttpsAddress> ParseHttps(std::string_view text) {
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  auto colon = text.find("://");
  if (colon == std::string_view::npos || !EqualFoldASCII(text.substr(0, colon), "https")) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view path;
  if (authorityEnd != std::string_view::npos && rest[authorityEnd] == '/') {
    path = rest.substr(authorityEnd);
    path = path.substr(0, path.find_first_of("?#"));
  }
  return HttpsAddress{std::string(authority), std::string(path)};
}

}  // namespace

std::string DefaultSiteAddress() { return "https://" VELMORA_SITE_HOST; }

std::optional<std::string> SiteLink(std::string_view base, std::string_view page) {
  auto parsed = ParseHttps(base);
  if (!parsed) return std::nullopt;
  std::string_view path = parsed->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return Cat("https://", parsed->host, path, page);
}

}  // namespace velmora::bridge
