// The built-in demo data set: relays and an entry server on loopback, a few
// games with documentation address ranges, and server-side probe legs.

#include <functional>
#include <set>

#include "base/hex.h"
#include "devctl.h"
#include "platform/platform.h"

namespace velmora::devctl {
namespace {

using catalog::Game;
using catalog::PortRange;
using catalog::Region;

// Where a region's direct path is timed: its own reference points when the
// inputs name some, else the shared ones.
using RefPointsOf = std::function<std::vector<std::string>(const std::string& region)>;

Region MakeRegion(std::string id, std::string name, std::vector<std::string> ranges,
                  std::vector<PortRange> ports, const RefPointsOf& refPoints) {
  auto points = refPoints(id);
  return Region{.ID = std::move(id),
                .Name = std::move(name),
                .Ranges = std::move(ranges),
                .Ports = std::move(ports),
                .RefPoints = std::move(points)};
}

// Games whose covers and background art ship with the window, under their
// real names, processes and ports; the addresses stay documentation ranges.
// Valorant has no built-in artwork, so the window shows its initials.
catalog::Catalog DemoCatalog(const RefPointsOf& refPoints) {
  catalog::Catalog cat;
  cat.Version = 7;
  cat.OpenUDP = catalog::OpenUDP{.Enabled = true, .FlowKBytes = 512};

  Game cs2{.ID = "cs2",
           .Name = "Counter-Strike 2",
           .Cover = "cs2.webp",
           .Platforms = {"windows"},
           .WindowsProcesses = {"cs2.exe"},
           .Launchers = {"steam.exe"},
           .SanctionDomains = {"auth.cs2.example", "cdn.cs2.example"},
           .AntiCheat = "medium",
           .FieldTested = true,
           .LaunchURI = "steam://rungameid/730"};
  cs2.Regions = {
      MakeRegion("eu", "Frankfurt", {"198.51.100.0/26", "2001:db8:10::/48"},
                 {{"udp", 27015, 27050}, {"tcp", 27015, 27015}}, refPoints),
      MakeRegion("me", "Dubai", {"198.51.100.64/26"}, {{"udp", 27015, 27050}}, refPoints),
  };

  Game dota2{.ID = "dota2",
             .Name = "Dota 2",
             .Cover = "dota2.webp",
             .Platforms = {"windows"},
             .WindowsProcesses = {"dota2.exe"},
             .Launchers = {"steam.exe"},
             .SanctionDomains = {"auth.dota2.example"},
             .AntiCheat = "medium",
             .LaunchURI = "steam://rungameid/570"};
  dota2.Regions = {
      MakeRegion("eu", "Frankfurt", {"198.51.100.128/26"}, {{"udp", 27051, 27070}}, refPoints),
      MakeRegion("me", "Dubai", {"198.51.100.192/26"}, {{"udp", 27051, 27070}}, refPoints),
  };

  Game fortnite{.ID = "fortnite",
                .Name = "Fortnite",
                .Cover = "fortnite.webp",
                .Platforms = {"windows", "android"},
                .WindowsProcesses = {"FortniteClient-Win64-Shipping.exe", "FortniteLauncher.exe"},
                .AndroidPackages = {"com.epicgames.fortnite"},
                .SanctionDomains = {"login.fortnite.example"},
                .DirectDomains = {"download.fortnite.example"},
                .AntiCheat = "high",
                .LaunchURI = "com.epicgames.launcher://apps/Fortnite?action=launch&silent=true"};
  fortnite.Regions = {
      MakeRegion("eu", "Frankfurt", {"203.0.113.0/26"}, {{"udp", 9000, 9100}}, refPoints),
      MakeRegion("tr", "Istanbul", {"203.0.113.64/26"}, {{"udp", 9000, 9100}}, refPoints),
  };

  Game pubg{.ID = "pubg",
            .Name = "PUBG: Battlegrounds",
            .Cover = "pubg.webp",
            .Platforms = {"windows"},
            .WindowsProcesses = {"TslGame.exe"},
            .Launchers = {"steam.exe"},
            .SanctionDomains = {"api.pubg.example"},
            .AlwaysTunnel = true,
            .AntiCheat = "high",
            .LaunchURI = "steam://rungameid/578080",
            .OpenUDP = true};
  pubg.Regions = {
      MakeRegion("as", "Singapore", {"192.0.2.0/24"}, {{"udp", 7000, 7999}}, refPoints),
  };

  Game valorant{.ID = "valorant",
                .Name = "Valorant",
                .Platforms = {"windows"},
                .WindowsProcesses = {"VALORANT-Win64-Shipping.exe", "RiotClientServices.exe"},
                .SanctionDomains = {"auth.valorant.example"},
                .AntiCheat = "high"};
  valorant.Regions = {
      MakeRegion("eu", "Frankfurt", {"203.0.113.128/26"}, {{"udp", 8180, 8181}}, refPoints),
      MakeRegion("tr", "Istanbul", {"203.0.113.192/26"}, {{"udp", 8180, 8181}}, refPoints),
  };

  Game steam{.ID = "steam",
             .Name = "Steam",
             .Kind = "launcher",
             .Cover = "steam.webp",
             .Platforms = {"windows"},
             .WindowsProcesses = {"steam.exe", "steamwebhelper.exe"},
             .SanctionDomains = {"store.steam.example"},
             .AntiCheat = "low",
             .LaunchURI = "steam://open/main"};
  steam.Regions = {
      MakeRegion("eu", "Europe", {"198.18.0.0/24"}, {{"tcp", 443, 443}}, refPoints),
  };

  cat.Games = {cs2, dota2, fortnite, pubg, valorant, steam};
  return cat;
}

// On loopback nothing speaks the tunnel protocols; the echo relay's TCP port
// stands in for the tunnel port so that reachability checks find a listener.
int64_t TunnelPort(int64_t echoPort, int64_t fallback) { return echoPort != 0 ? echoPort : fallback; }

controlapi::ConfigDoc DemoConfig(const DemoInputs& in, std::string tunnelSecret) {
  controlapi::ConfigDoc cfg;
  const char* protocols[] = {"hysteria2", "shadowsocks"};
  for (size_t i = 0; i < in.relayEchoPorts.size(); ++i) {
    std::string n = std::to_string(i + 1);
    controlapi::Relay relay{.ID = "relay-" + n,
                            .Name = "Relay " + n,
                            .Addr = in.relayAddr,
                            .Port = TunnelPort(in.relayEchoPorts[i], 8440 + static_cast<int64_t>(i)),
                            .Protocol = protocols[i % 2],
                            .Path = {"loopback"},
                            .EchoPort = in.relayEchoPorts[i]};
    if (relay.Protocol == "hysteria2") {
      relay.Params = {{"sni", "relay" + n + ".velmora.test"}};
    } else {
      relay.Params = {{"method", "2022-blake3-aes-128-gcm"}};
    }
    cfg.Relays.push_back(std::move(relay));
  }
  cfg.Entries.push_back(controlapi::Entry{.ID = "entry-1",
                                          .Name = "Entry 1",
                                          .Addr = in.relayAddr,
                                          .Port = TunnelPort(in.entryEchoPort, 8400),
                                          .Protocol = "shadowsocks",
                                          .Params = {{"method", "2022-blake3-aes-128-gcm"}},
                                          .EchoPort = in.entryEchoPort});
  cfg.TunnelUser = "demo";
  cfg.TunnelSecret = std::move(tunnelSecret);
  cfg.MinGainMs = 5;
  cfg.ClockMaxSkewSec = 60;
  cfg.ProbeIntervalSec = 300;
  return cfg;
}

// Legs from every relay to every region (a region id names one place in every
// game), and from the entry to every relay; the numbers differ per leg so that
// route choices are visible. The first relay's legs lose nothing, so that a
// region whose direct path is slow but clean is faster through it.
std::vector<controlapi::ProbeLeg> DemoLegs(const controlapi::ConfigDoc& cfg,
                                           const catalog::Catalog& cat) {
  std::vector<controlapi::ProbeLeg> legs;
  double rtt = 18;
  std::set<std::string> regions;
  for (const auto& game : cat.Games) {
    for (const auto& region : game.Regions) regions.insert(region.ID);
  }
  for (const auto& relay : cfg.Relays) {
    const double loss = &relay == &cfg.Relays.front() ? 0 : 0.5;
    for (const auto& region : regions) {
      legs.push_back({.RelayID = relay.ID, .RegionID = region, .RTTMs = rtt, .LossPct = loss,
                      .JitterMs = 1.5});
      rtt += 3;
    }
  }
  for (const auto& entry : cfg.Entries) {
    for (const auto& relay : cfg.Relays) {
      legs.push_back({.RelayID = entry.ID, .RegionID = controlapi::RelayLegRegion(relay.ID),
                      .RTTMs = rtt, .LossPct = 0});
      rtt += 5;
    }
  }
  return legs;
}

}  // namespace

Result<DataSet> DemoData(const DemoInputs& in) {
  std::string secret = in.tunnelSecret;
  if (secret.empty()) {
    auto key = platform::RandomBytes(32);
    if (!key) return Fail(Wrap(key.error(), "devctl: tunnel secret"));
    secret = Base64Encode(*key);
  }
  if (auto check = controlapi::EntrySecret(secret); !check) {
    return Fail(Wrap(check.error(), "devctl: tunnel secret"));
  }
  DataSet data;
  data.catalog = DemoCatalog([&in](const std::string& region) {
    auto own = in.regionRefPoints.find(region);
    return own != in.regionRefPoints.end() ? own->second : in.refPoints;
  });
  data.config = DemoConfig(in, std::move(secret));
  data.config.CatalogVersion = data.catalog.Version;
  data.legs = DemoLegs(data.config, data.catalog);
  data.version = controlapi::VersionDoc{.Version = "0.4.0",
                                        .URL = "https://velmora.test/download",
                                        .SHA256 = std::string(64, '0'),
                                        .NotesFA = "نسخهٔ آزمایشی"};
  return data;
}

Result<void> ApplyDataFile(std::string_view text, DataSet& base) {
  auto parsed = json::ParseValue(text);
  if (!parsed) return Fail(Wrap(parsed.error(), "devctl: data file"));
  if (!parsed->is_object()) return Fail("devctl: data file: not a JSON object");
  try {
    json::Get(*parsed, "email", base.email);
    json::Get(*parsed, "password", base.password);
    json::Get(*parsed, "config", base.config);
    json::Get(*parsed, "catalog", base.catalog);
    json::Get(*parsed, "legs", base.legs);
    json::Get(*parsed, "version", base.version);
  } catch (const std::exception& e) {
    return Fail(Cat("devctl: data file: ", e.what()));
  }
  return {};
}

}  // namespace velmora::devctl
