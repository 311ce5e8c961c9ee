/*
 * Builds the tunnel engine's JSON configuration in which selected game traffic takes the relay and
 * everything else goes direct. Build checks the platform and games, gets the relay and optional
 * entry outbounds, then collects rules game by game into one list per kind. Domain lists are
 * merged over all games and feed both the DNS section and the route section, so that a name is
 * resolved on the same side as its traffic is sent. The sections refer to each other by tag, which
 * is why the tags are shared constants. Any failure ends the build without a partial
 * configuration.
 */
#include "boxcfg/boxcfg.h"

#include <set>

#include "base/quote.h"

namespace velmora::boxcfg {
namespace {

constexpr std::string_view kWindows = "windows";
constexpr std::string_view kAndroid = "android";
constexpr const char* kRelayTag = "relay";
constexpr const char* kEntryTag = "entry";
constexpr const char* kDirectTag = "direct";
constexpr const char* kRelayDNS = "relay-dns";
constexpr const char* kLocalDNS = "local-dns";

// An absent key and an empty value read alike, which is how callers decide to leave out server_key
// and pin_sha256.
std::string Param(const controlapi::Params& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

// The server's part of a shadowsocks password goes in front of the user's.
std::string ShadowsocksPassword(const controlapi::Params& params, const std::string& secret) {
  // With server_key "abc" and secret "xyz" the password is "abc:xyz"; without a key it is just
  // "xyz".
  std::string serverKey = Param(params, "server_key");
  return serverKey.empty() ? secret : serverKey + ":" + secret;
}

// The base error is passed along as well as its text, so Is() still finds it once the protocol
// name has been added.
Error Unsupported(std::string_view what) {
  return Error(Cat(ErrUnsupportedProtocol().Message(), ": ", what), ErrUnsupportedProtocol());
}

Result<Object> entryOutbound(const controlapi::Entry& entry, const std::string& tunnelSecret) {
  if (entry.Protocol != "shadowsocks") return Fail(Unsupported(Cat("entry ", QuoteText(entry.Protocol))));
  // The entry server is given the result of EntrySecret, while the relay gets the tunnel secret
  // itself.
  auto password = controlapi::EntrySecret(tunnelSecret);
  if (!password) return Fail(Wrap(password.error(), "boxcfg: entry secret"));
  return Object{
      {"type", "shadowsocks"},
      {"tag", kEntryTag},
      {"server", entry.Addr},
      {"server_port", entry.Port},
      {"method", Param(entry.Params, "method")},
      {"password", ShadowsocksPassword(entry.Params, *password)},
  };
}

// The union of one list field over all games, without repetitions, in byte order.
template <class Field>
std::vector<std::string> DomainUnion(const std::vector<catalog::Game>& games, Field field) {
  // The sorted set makes the list independent of the order in which the games were selected.
  std::set<std::string> all;
  for (const auto& g : games) all.insert((g.*field).begin(), (g.*field).end());
  return {all.begin(), all.end()};
}

// Any platform other than Windows is treated as Android here and in ProcessNames; Build turns away
// unknown ones before either is reached.
std::string_view AppKey(std::string_view platform) {
  return platform == kWindows ? "process_name" : "package_name";
}

const std::vector<std::string>& ProcessNames(const catalog::Game& game, std::string_view platform) {
  return platform == kWindows ? game.WindowsProcesses : game.AndroidPackages;
}

// AlwaysTunnel wins over any decision. Otherwise the key, "g1/eu" for game g1 and region eu, must
// be present with UseTunnel set.
bool Tunnelled(const Input& in, const catalog::Game& game, const catalog::Region& region) {
  if (game.AlwaysTunnel) return true;
  auto it = in.Decisions.find(Cat(game.ID, "/", region.ID));
  return it != in.Decisions.end() && it->second.UseTunnel;
}

// The per-game rules, each kind in its own list so that the kinds keep their order.
struct GameRules {
  std::vector<Object> sanction;
  std::vector<Object> regions;
  std::vector<Object> openUDP;
};

// Appends to `rules`, so calls for several games add up in game order. `appList` must not be
// empty, which Build checks before the call.
void AddGameRules(const Input& in, const catalog::Game& game, const std::vector<std::string>& appList,
                  GameRules& rules) {
  const std::string appKey(AppKey(in.Platform));
  if (!game.SanctionDomains.empty()) {
    rules.sanction.push_back(Object{
        {appKey, appList}, {"domain_suffix", game.SanctionDomains}, {"outbound", kRelayTag}});
  }
  for (const auto& region : game.Regions) {
    if (!Tunnelled(in, game, region)) continue;
    // Each protocol has its own rule because its ports differ. A region with only UDP 7000 to 7010
    // gets one rule, with "7000:7010", and none for TCP.
    for (const char* network : {"udp", "tcp"}) {
      auto ports = portRanges(region.Ports, network);
      if (ports.empty()) continue;
      rules.regions.push_back(Object{{appKey, appList},
                                     {"network", network},
                                     {"ip_cidr", region.Ranges},
                                     {"port_range", ports},
                                     {"outbound", kRelayTag}});
    }
  }
  // Launchers are left out on purpose of this list: the rule below has no address limit, so it is
  // kept to the game's own processes. A game known only by its launchers gets no such rule.
  const auto& processes = ProcessNames(game, in.Platform);
  if (game.OpenUDP && in.OpenUDP && !processes.empty()) {
    rules.openUDP.push_back(Object{{appKey, processes},
                                   {"network", "udp"},
                                   {"port_range", portRanges(catalog::OpenUDPPorts(), "udp")},
                                   {"outbound", kRelayTag}});
  }
}

// Names that match no rule are resolved locally. The direct rule stands before the sanction rule,
// in the same order as in Build's route, so a domain on both lists is resolved locally and also
// sent direct.
Object Resolver(const std::vector<std::string>& direct, const std::vector<std::string>& sanction) {
  Object dns{
      {"servers", Object::array({
                      Object{{"type", "udp"}, {"tag", kRelayDNS}, {"server", "1.1.1.1"},
                             {"detour", kRelayTag}},
                      Object{{"type", "local"}, {"tag", kLocalDNS}},
                  })},
      {"final", kLocalDNS},
  };
  Object rules = Object::array();
  if (!direct.empty()) rules.push_back(Object{{"domain_suffix", direct}, {"server", kLocalDNS}});
  if (!sanction.empty()) rules.push_back(Object{{"domain_suffix", sanction}, {"server", kRelayDNS}});
  // With both lists empty the "rules" key is left out altogether.
  if (!rules.empty()) dns["rules"] = std::move(rules);
  return dns;
}

Object Routing(std::string_view platform, Object rules) {
  // Traffic that no rule claims stays out of the tunnel. The default resolver has to be the local
  // one: relay-dns is reached through the relay, so it could not be used to look up the relay's
  // own host name.
  Object route{
      {"rules", std::move(rules)},
      {"final", kDirectTag},
      {"default_domain_resolver", kLocalDNS},
  };
  // Ties the engine's own connections to the real network interface, so that they do not loop back
  // into the tunnel.
  if (platform == kWindows) route["auto_detect_interface"] = true;
  if (platform == kAndroid) route["override_android_vpn"] = true;
  return route;
}

Object VirtualInterface(std::string_view platform) {
  return Object{
      {"type", "tun"},
      {"tag", "tun-in"},
      {"address", Object::array({"172.19.0.1/30"})},
      {"auto_route", true},
      {"strict_route", platform == kWindows},
  };
}

}  // namespace

const Error& ErrUnsupportedProtocol() {
  static const Error err("boxcfg: unsupported relay protocol");
  return err;
}

Result<Object> relayOutbound(std::string_view tunnelSecret, const controlapi::Relay& relay) {
  const std::string secret(tunnelSecret);
  if (relay.Protocol == "hysteria2") {
    Object tls{{"enabled", true}, {"server_name", Param(relay.Params, "sni")}};
    // Without a pin the key is left out, rather than written as a list holding an empty string.
    if (std::string pin = Param(relay.Params, "pin_sha256"); !pin.empty()) {
      tls["certificate_public_key_sha256"] = Object::array({pin});
    }
    return Object{
        {"type", "hysteria2"},  {"tag", kRelayTag}, {"server", relay.Addr},
        {"server_port", relay.Port}, {"password", secret},  {"tls", std::move(tls)},
    };
  }
  if (relay.Protocol == "shadowsocks") {
    return Object{
        {"type", "shadowsocks"},
        {"tag", kRelayTag},
        {"server", relay.Addr},
        {"server_port", relay.Port},
        {"method", Param(relay.Params, "method")},
        {"password", ShadowsocksPassword(relay.Params, secret)},
    };
  }
  return Fail(Unsupported(QuoteText(relay.Protocol)));
}

Result<std::vector<Object>> tunnelOutbounds(const Input& in) {
  auto relay = relayOutbound(in.TunnelSecret, in.Relay);
  if (!relay) return Fail(relay.error());
  // Without an entry server the relay is dialled directly, so no detour is set.
  if (!in.Entry) return std::vector<Object>{std::move(*relay)};
  auto entry = entryOutbound(*in.Entry, in.TunnelSecret);
  if (!entry) return Fail(entry.error());
  (*relay)["detour"] = kEntryTag;
  (*relay)["udp_over_tcp"] = Object{{"enabled", true}, {"version", 2}};
  return std::vector<Object>{std::move(*relay), std::move(*entry)};
}

// The comparison is exact, so "UDP" would not match "udp". A single port is written as a range
// too: 443 to 443 gives "443:443".
std::vector<std::string> portRanges(const std::vector<catalog::PortRange>& ranges,
                                    std::string_view network) {
  std::vector<std::string> out;
  for (const auto& r : ranges) {
    if (r.Proto == network) out.push_back(Cat(r.From, ":", r.To));
  }
  return out;
}

std::vector<std::string> apps(const catalog::Game& game, std::string_view platform) {
  // A copy, because ProcessNames returns a reference to the game's own list, which the launchers
  // must not be added to.
  std::vector<std::string> out = ProcessNames(game, platform);
  out.insert(out.end(), game.Launchers.begin(), game.Launchers.end());
  return out;
}

Result<std::string> Build(const Input& in) {
  if (in.Platform != kWindows && in.Platform != kAndroid) {
    return Fail(Error(Cat("boxcfg: unknown platform ", QuoteText(in.Platform))));
  }
  if (in.Games.empty()) return Fail(Error("boxcfg: no games selected"));
  auto outbounds = tunnelOutbounds(in);
  if (!outbounds) return Fail(outbounds.error());
  outbounds->push_back(Object{{"type", "direct"}, {"tag", kDirectTag}});

  GameRules gameRules;
  for (const auto& game : in.Games) {
    auto appList = apps(game, in.Platform);
    // One game without names for this platform fails the whole build, before a rule with an empty
    // app list can be written.
    if (appList.empty()) {
      return Fail(Error(Cat("boxcfg: game ", game.ID, " has no app identifier for ", in.Platform)));
    }
    AddGameRules(in, game, appList, gameRules);
  }
  auto direct = DomainUnion(in.Games, &catalog::Game::DirectDomains);
  auto sanction = DomainUnion(in.Games, &catalog::Game::SanctionDomains);

  // Sniffing has to come first: the DNS rule and the domain rules after it match on what it finds
  // in the traffic.
  Object rules = Object::array({
      Object{{"action", "sniff"}},
      Object{{"protocol", "dns"}, {"action", "hijack-dns"}},
  });
  // This rule names no app and precedes the game rules, so a direct domain of one game goes direct
  // for every app, even where another game lists it under its sanction domains.
  if (!direct.empty()) rules.push_back(Object{{"domain_suffix", direct}, {"outbound", kDirectTag}});
  for (auto* kind : {&gameRules.sanction, &gameRules.regions, &gameRules.openUDP}) {
    for (auto& rule : *kind) rules.push_back(std::move(rule));
  }

  Object config{
      {"dns", Resolver(direct, sanction)},
      {"inbounds", Object::array({VirtualInterface(in.Platform)})},
      {"log", Object{{"level", "warn"}}},
      {"outbounds", std::move(*outbounds)},
      {"route", Routing(in.Platform, std::move(rules))},
  };
  // Non-ASCII text is written as it is, and invalid UTF-8 becomes the replacement character; the
  // default handler would throw instead.
  return config.dump(2, ' ', false, Object::error_handler_t::replace);
}

}  // namespace velmora::boxcfg
