#include "boxcfg/boxcfg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/json.h"

namespace velmora::boxcfg {
namespace {

using catalog::Game;
using catalog::PortRange;
using catalog::Region;

const std::string kSecret = "c2VjcmV0LWtleS1ieXRlcw==";  // "secret-key-bytes"

controlapi::Relay Hysteria2(bool pin) {
  controlapi::Relay r{.ID = "fra-1", .Name = "Frankfurt", .Addr = "fra.example.net", .Port = 8443,
                      .Protocol = "hysteria2", .Params = {{"sni", "fra.example.net"}}};
  if (pin) r.Params["pin_sha256"] = "q2VzdC1waW4";
  return r;
}

controlapi::Relay Shadowsocks(bool serverKey) {
  controlapi::Relay r{.ID = "ams-1", .Name = "Amsterdam", .Addr = "203.0.113.7", .Port = 8388,
                      .Protocol = "shadowsocks",
                      .Params = {{"method", "2022-blake3-aes-128-gcm"}}};
  if (serverKey) r.Params["server_key"] = "c2VydmVyLWtleQ==";
  return r;
}

controlapi::Entry TehranEntry() {
  return {.ID = "thr-1", .Name = "Tehran", .Addr = "198.51.100.20", .Port = 443,
          .Protocol = "shadowsocks",
          .Params = {{"method", "2022-blake3-aes-128-gcm"}, {"server_key", "ZW50cnkta2V5"}}};
}

Game Valorant() {
  return {.ID = "valorant",
          .Name = "Valorant",
          .WindowsProcesses = {"VALORANT-Win64-Shipping.exe"},
          .Launchers = {"RiotClientServices.exe"},
          .SanctionDomains = {"riotgames.com", "riotcdn.net"},
          .Regions = {
              Region{.ID = "eu", .Ranges = {"162.249.72.0/21"},
                     .Ports = {{"udp", 7000, 7500}, {"tcp", 2099, 2099}, {"udp", 8180, 8181}}},
              Region{.ID = "me", .Ranges = {"104.160.141.0/24"}, .Ports = {{"udp", 5000, 5500}}},
              Region{.ID = "asia", .Ranges = {"43.229.64.0/22"}, .Ports = {{"udp", 7000, 7500}}},
          }};
}

Game Pubg() {
  return {.ID = "pubgm",
          .WindowsProcesses = {"PUBG.exe"},
          .AndroidPackages = {"com.tencent.ig"},
          .DirectDomains = {"gcloudcs.com"},
          .Regions = {Region{.ID = "me", .Ranges = {"5.10.0.0/16"},
                             .Ports = {{"tcp", 17500, 17500}}}},
          .AlwaysTunnel = true,
          .OpenUDP = true};
}

Game Cs2() {
  return {.ID = "cs2",
          .WindowsProcesses = {"cs2.exe"},
          .Regions = {Region{.ID = "eu", .Ranges = {"155.133.224.0/19"},
                             .Ports = {{"udp", 27015, 27050}}}}};
}

// The record the Core makes for an executable the user added.
Game OwnGame() {
  return {.ID = "own:mygame.exe", .Name = "MyGame", .Platforms = {"windows"},
          .WindowsProcesses = {"MyGame.exe"}, .AntiCheat = "low", .OpenUDP = true};
}

Game RiotClient() {
  return {.ID = "riot-client",
          .Kind = "launcher",
          .Launchers = {"RiotClientServices.exe", "RiotClientUx.exe"},
          .SanctionDomains = {"riotgames.com"},
          .Regions = {Region{.ID = "global", .Ranges = {"162.249.72.0/21"},
                             .Ports = {{"tcp", 443, 443}, {"udp", 5000, 5010}}}},
          .AlwaysTunnel = true,
          .OpenUDP = true};
}

Game Dota2() {
  return {.ID = "dota2", .WindowsProcesses = {"dota2.exe"},
          .SanctionDomains = {"dota2.com", "dota2.com", "api.dota2.com"},
          .DirectDomains = {"steamcontent.com", "valve.net"}};
}

Game Deadlock() {
  return {.ID = "deadlock", .WindowsProcesses = {"deadlock.exe"},
          .SanctionDomains = {"valvesoftware.com"},
          .DirectDomains = {"valve.net", "akamaihd.net"}, .OpenUDP = true};
}

std::string Golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(GOLDEN_DIR) / (name + ".json"), std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct GoldenCase {
  std::string name;
  Input input;
};

std::vector<GoldenCase> GoldenCases() {
  return {
      {"hysteria2_pin",
       {.Platform = "windows", .Relay = Hysteria2(true), .TunnelSecret = kSecret,
        .Games = {Valorant()},
        .Decisions = {{"valorant/eu", {true}}, {"valorant/me", {false}}}}},
      {"hysteria2_no_pin_android",
       {.Platform = "android", .Relay = Hysteria2(false), .TunnelSecret = kSecret,
        .Games = {Pubg()}, .OpenUDP = true}},
      {"shadowsocks_server_key",
       {.Platform = "windows", .Relay = Shadowsocks(true), .TunnelSecret = kSecret,
        .Games = {Cs2()}, .Decisions = {{"cs2/eu", {true}}}}},
      {"shadowsocks_no_key",
       {.Platform = "windows", .Relay = Shadowsocks(false), .TunnelSecret = kSecret,
        .Games = {Cs2()}, .Decisions = {{"cs2/eu", {false}}}}},
      {"through_entry",
       {.Platform = "windows", .Relay = Hysteria2(false), .TunnelSecret = kSecret,
        .Entry = TehranEntry(), .Games = {Cs2()}, .Decisions = {{"cs2/eu", {true}}}}},
      {"own_game_open_udp",
       {.Platform = "windows", .Relay = Shadowsocks(true), .TunnelSecret = kSecret,
        .Games = {OwnGame()}, .OpenUDP = true}},
      {"launcher_only",
       {.Platform = "windows", .Relay = Shadowsocks(false), .TunnelSecret = kSecret,
        .Games = {RiotClient()}, .OpenUDP = true}},
      {"shared_direct_domains",
       {.Platform = "windows", .Relay = Shadowsocks(false), .TunnelSecret = kSecret,
        .Games = {Dota2(), Deadlock()}, .OpenUDP = false}},
  };
}

class BuildGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(BuildGoldenTest, MatchesGoldenFileByteForByte) {
  const auto& c = GetParam();
  auto built = Build(c.input);
  ASSERT_TRUE(built) << built.error().Message();
  EXPECT_EQ(*built, Golden(c.name));
  auto again = Build(c.input);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *built) << "the same input must give the same bytes";
}

INSTANTIATE_TEST_SUITE_P(Configs, BuildGoldenTest, ::testing::ValuesIn(GoldenCases()),
                         [](const auto& info) { return info.param.name; });

Input ValidInput() {
  return {.Platform = "windows", .Relay = Shadowsocks(true), .TunnelSecret = kSecret,
          .Games = {Cs2()}};
}

TEST(BuildTest, ErrorsFollowTheOrderOfTheChecks) {
  struct Case {
    const char* name;
    std::function<void(Input&)> tweak;
    std::string want;  // full message, or a prefix when it ends with "..."
    bool unsupported = false;
  };
  auto noProcesses = [](Input& in) {
    Game androidOnly = Pubg();
    androidOnly.WindowsProcesses.clear();
    in.Games.push_back(androidOnly);
  };
  const std::vector<Case> cases = {
      {"upper-case platform", [](Input& in) { in.Platform = "Windows"; },
       "boxcfg: unknown platform \"Windows\""},
      {"empty platform", [](Input& in) { in.Platform = ""; }, "boxcfg: unknown platform \"\""},
      {"platform before games",
       [](Input& in) {
         in.Platform = "linux";
         in.Games.clear();
       },
       "boxcfg: unknown platform \"linux\""},
      {"no games", [](Input& in) { in.Games.clear(); }, "boxcfg: no games selected"},
      {"games before relay",
       [](Input& in) {
         in.Games.clear();
         in.Relay.Protocol = "vless";
       },
       "boxcfg: no games selected"},
      {"unsupported relay", [](Input& in) { in.Relay.Protocol = "vless"; },
       "boxcfg: unsupported relay protocol: \"vless\"", true},
      {"relay protocol is quoted with escapes", [](Input& in) { in.Relay.Protocol = "ss\"2\n"; },
       "boxcfg: unsupported relay protocol: \"ss\\\"2\\n\"", true},
      {"relay before games without process names",
       [&](Input& in) {
         in.Relay.Protocol = "";
         noProcesses(in);
       },
       "boxcfg: unsupported relay protocol: \"\"", true},
      {"entry of another protocol",
       [](Input& in) {
         in.Entry = TehranEntry();
         in.Entry->Protocol = "hysteria2";
       },
       "boxcfg: unsupported relay protocol: entry \"hysteria2\"", true},
      {"relay before entry",
       [](Input& in) {
         in.Relay.Protocol = "wireguard";
         in.Entry = TehranEntry();
         in.Entry->Protocol = "hysteria2";
       },
       "boxcfg: unsupported relay protocol: \"wireguard\"", true},
      {"empty secret with entry",
       [](Input& in) {
         in.Entry = TehranEntry();
         in.TunnelSecret = "";
       },
       "boxcfg: entry secret: controlapi: empty tunnel secret"},
      {"undecodable secret with entry",
       [](Input& in) {
         in.Entry = TehranEntry();
         in.TunnelSecret = "not base64!";
       },
       "boxcfg: entry secret: ..."},
      {"entry protocol before its secret",
       [](Input& in) {
         in.Entry = TehranEntry();
         in.Entry->Protocol = "vmess";
         in.TunnelSecret = "";
       },
       "boxcfg: unsupported relay protocol: entry \"vmess\"", true},
      {"game without process names", noProcesses,
       "boxcfg: game pubgm has no app identifier for windows"},
      {"game without package names on android",
       [](Input& in) {
         in.Platform = "android";
         in.Games = {Pubg(), Cs2()};
       },
       "boxcfg: game cs2 has no app identifier for android"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = ValidInput();
    c.tweak(in);
    auto built = Build(in);
    ASSERT_FALSE(built);
    const std::string& got = built.error().Message();
    if (c.want.ends_with("...")) {
      std::string prefix = c.want.substr(0, c.want.size() - 3);
      EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(Is(built.error(), ErrUnsupportedProtocol()), c.unsupported);
  }
}

TEST(BuildTest, ValidInputBuilds) {
  // The table above tweaks this input; it must be valid on its own.
  EXPECT_TRUE(Build(ValidInput()));
}

TEST(RelayOutboundTest, Hysteria2WithoutParamsHasEmptyServerName) {
  controlapi::Relay relay = Hysteria2(false);
  relay.Params.clear();
  auto out = relayOutbound("pw", relay);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["tls"], (Object{{"enabled", true}, {"server_name", ""}}));
  EXPECT_EQ((*out)["password"], "pw");
}

TEST(RelayOutboundTest, ShadowsocksWithoutMethodHasEmptyMethod) {
  controlapi::Relay relay = Shadowsocks(false);
  relay.Params.clear();
  auto out = relayOutbound("pw", relay);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["method"], "");
  EXPECT_EQ((*out)["password"], "pw");
}

TEST(TunnelOutboundsTest, EntryDetourComesWithUdpOverTcp) {
  Input in = ValidInput();
  in.Entry = TehranEntry();
  auto out = tunnelOutbounds(in);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0]["tag"], "relay");
  EXPECT_EQ((*out)[0]["detour"], "entry");
  EXPECT_EQ((*out)[0]["udp_over_tcp"], (Object{{"enabled", true}, {"version", 2}}));
  EXPECT_EQ((*out)[1]["tag"], "entry");

  in.Entry.reset();
  out = tunnelOutbounds(in);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_FALSE((*out)[0].contains("detour"));
  EXPECT_FALSE((*out)[0].contains("udp_over_tcp"));
}

TEST(PortRangesTest, KeepsOnlyExactProtocolInOrder) {
  std::vector<PortRange> ranges = {
      {"udp", 9000, 9100}, {"UDP", 1, 2}, {"tcp", 80, 80}, {"udp", 3478, 3478}, {"udp ", 5, 6}};
  EXPECT_EQ(portRanges(ranges, "udp"), (std::vector<std::string>{"9000:9100", "3478:3478"}));
  EXPECT_EQ(portRanges(ranges, "tcp"), (std::vector<std::string>{"80:80"}));
  EXPECT_TRUE(portRanges(ranges, "sctp").empty());
}

TEST(AppsTest, PlatformProcessesThenLaunchers) {
  Game g{.WindowsProcesses = {"a.exe", "b.exe"}, .AndroidPackages = {"com.a"},
         .Launchers = {"l.exe"}};
  EXPECT_EQ(apps(g, "windows"), (std::vector<std::string>{"a.exe", "b.exe", "l.exe"}));
  EXPECT_EQ(apps(g, "android"), (std::vector<std::string>{"com.a", "l.exe"}));
}

TEST(BuildTest, RegionRulesFollowDecisionsUnlessAlwaysTunnel) {
  struct Case {
    const char* name;
    bool alwaysTunnel;
    std::map<std::string, Decision> decisions;
    size_t wantRegionRules;
  };
  const std::vector<Case> cases = {
      {"no decisions", false, {}, 0},
      {"tunnel decision", false, {{"valorant/eu", {true}}}, 2},  // udp and tcp
      {"decision keyed by another game", false, {{"other/eu", {true}}}, 0},
      {"region keys are exact", false, {{"valorant/EU", {true}}}, 0},
      {"two regions", false, {{"valorant/eu", {true}}, {"valorant/asia", {true}}}, 3},
      {"always tunnel ignores decisions", true, {{"valorant/eu", {false}}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g = Valorant();
    g.SanctionDomains.clear();
    g.AlwaysTunnel = c.alwaysTunnel;
    auto built = Build({.Platform = "windows", .Relay = Shadowsocks(false), .TunnelSecret = kSecret,
                        .Games = {g}, .Decisions = c.decisions});
    ASSERT_TRUE(built);
    auto doc = json::ParseValue(*built);
    ASSERT_TRUE(doc);
    auto rules = (*doc)["route"]["rules"];
    ASSERT_EQ(rules.size(), 2 + c.wantRegionRules);
    for (size_t i = 2; i < rules.size(); ++i) EXPECT_TRUE(rules[i].contains("ip_cidr"));
  }
}

}  // namespace
}  // namespace velmora::boxcfg
