#include <algorithm>

#include "base/text.h"
#include "bridge/bridge.h"

namespace velmora::bridge {

namespace {

struct HttpsAddress {
  std::string host;
  std::string path;
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"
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
  std::string_view tail = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  std::string_view fragment;
  // The fragment goes first because a "?" after "#" belongs to it: "/p#a?b" gives path "/p",
  // fragment "a?b" and no query.
  if (auto hash = tail.find('#'); hash != std::string_view::npos) {
    fragment = tail.substr(hash + 1);
    tail = tail.substr(0, hash);
  }
  std::string_view query;
  if (auto mark = tail.find('?'); mark != std::string_view::npos) {
    query = tail.substr(mark + 1);
    tail = tail.substr(0, mark);
  }
  return HttpsAddress{std::string(authority), std::string(tail), std::string(query),
                      std::string(fragment)};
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

std::optional<std::string> OfferedLink(std::string_view url) {
  auto parsed = ParseHttps(url);
  if (!parsed) return std::nullopt;
  std::string link = Cat("https://", parsed->host, parsed->path);
  if (!parsed->query.empty()) link += Cat("?", parsed->query);
  if (!parsed->fragment.empty()) link += Cat("#", parsed->fragment);
  return link;
}

std::string SiteRoot(std::string_view site) {
  auto link = SiteLink(site, "/");
  return link ? *link : *SiteLink(DefaultSiteAddress(), "/");
}

}  // namespace velmora::bridge
