#include <gtest/gtest.h>

#include <algorithm>

#include "background.h"
#include "connect_fakes.h"
#include "core/connect_log.h"

namespace velmora::core::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ConnectTest, RelayTrialsChooseTheLowestScore) {
  struct Case {
    std::string name;
    std::map<std::string, double> tunnelMs;  // per relay; absent: nothing usable
    std::set<std::string> open;
    std::string want;
  } cases[] = {
      {"tie keeps the first", {{"a", 40}, {"b", 40}}, {"10.0.0.1:443", "10.0.0.2:443"}, "a"},
      {"strictly lower wins", {{"a", 40}, {"b", 39.5}}, {"10.0.0.1:443", "10.0.0.2:443"}, "b"},
      {"unreachable relay is skipped", {{"a", 90}, {"b", 20}}, {"10.0.0.1:443"}, "a"},
      // Three unusable pairs score 3000; three of 900 ms score 2700.
      {"unusable pairs count 1000", {{"b", 900}}, {"10.0.0.1:443", "10.0.0.2:443"}, "b"},
      {"1000 each is no worse than unusable", {{"b", 1000}}, {"10.0.0.1:443", "10.0.0.2:443"},
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State({RelayJSON("a", "10.0.0.1"), RelayJSON("b", "10.0.0.2")});
    measurer = std::make_shared<ScriptedMeasurer>();
    measurer->tunnelMs = c.tunnelMs;
    open = c.open;
    Make();
    ASSERT_TRUE(Connect()) << CodeOf(Connect());
    auto st = core->Status();
    EXPECT_EQ(st.State, "connected");
    EXPECT_EQ(st.Relay, "Relay " + c.want);
    EXPECT_EQ(st.RouteID, c.want);
    EXPECT_EQ(st.Route, "Relay " + c.want);
    // The direct path is measured once per region, whatever the number of relays.
    EXPECT_EQ(measurer->Count("direct "), 3);
    EXPECT_EQ(measurer->Count("measure "), 0);
    core.reset();
  }
}

TEST_F(ConnectTest, DecisionsPerRegionInGameAndRegionOrder) {
  State({RelayJSON("a", "10.0.0.1")}, R"(["g2","g1"])");
  open = {"10.0.0.1:443"};
  measurer->tunnelMs = {{"a", 95}};  // 5 ms faster: below the 10 ms minimum gain
  Make();
  ASSERT_TRUE(Connect());
  auto st = core->Status();
  std::vector<DecisionView> want = {
      {"g2", "us", false, 5, "direct_faster"},
      {"g1", "eu", false, 5, "direct_faster"},
      {"g1", "me", false, 5, "direct_faster"},
  };
  EXPECT_EQ(st.Decisions, want);
  EXPECT_EQ(core->Live().Decisions, want);
  EXPECT_EQ(core->Live().RouteName, "Relay a");
  EXPECT_EQ(st.ErrorCode, "");

  EXPECT_EQ(engine.ConfigJson()["outbounds"][0]["server"], "10.0.0.1");
}

TEST_F(ConnectTest, FasterTunnelAndMissingMeasurements) {
  State({RelayJSON("a", "10.0.0.1")}, R"(["g1"])");
  open = {"10.0.0.1:443"};
  measurer->tunnelMs = {{"a", 60}};
  measurer->unusable = {"g1/me"};
  Make();
  ASSERT_TRUE(Connect());
  EXPECT_EQ(core->Status().Decisions,
            (std::vector<DecisionView>{{"g1", "eu", true, 40, "tunnel_faster"},
                                       {"g1", "me", false, 0, "no_data"}}));
  // Only the tunnelled region's addresses reach the engine's rules.
  EXPECT_NE(engine.Config().find("10.1.0.0/16"), std::string::npos);
  EXPECT_EQ(engine.Config().find("10.2.0.0/16"), std::string::npos);
}

TEST_F(ConnectTest, HysteriaRelayIsUsedWithoutAConnectionTest) {
  State({RelayJSON("ss", "10.0.0.1"), RelayJSON("hy", "10.0.0.2", "hysteria2")});
  measurer->tunnelMs = {{"ss", 10}, {"hy", 50}};
  Make();  // nothing accepts TCP connections
  ASSERT_TRUE(Connect()) << CodeOf(Connect());
  EXPECT_EQ(core->Status().Relay, "Relay hy");
  EXPECT_EQ(Dialed(), std::vector<std::string>{"10.0.0.1:443"});
  EXPECT_EQ(engine.ConfigJson()["outbounds"][0]["type"], "hysteria2");
}

TEST_F(ConnectTest, NoReachableRelay) {
  State({RelayJSON("a", "10.0.0.1"), RelayJSON("b", "::1")});
  Make();
  auto r = Connect();
  EXPECT_EQ(CodeOf(r), "relay_down");
  EXPECT_EQ(CoreErr(r)->MessageFA, msgFA("relay_down"));
  EXPECT_EQ(core->Status().ErrorCode, "relay_down");
  EXPECT_EQ(core->Status().State, "disconnected");
  EXPECT_TRUE(engine.Events().empty());
  auto dialed = Dialed();  // the trials run at once, in no fixed order
  std::sort(dialed.begin(), dialed.end());
  EXPECT_EQ(dialed, (std::vector<std::string>{"10.0.0.1:443", "[::1]:443"}));

  // When the control server was unreachable as well, the network is to blame.
  core->setErr({"network", msgFA("network")});
  EXPECT_EQ(CodeOf(Connect()), "network");
  EXPECT_EQ(core->Status().ErrorCode, "network");
}

// The log tells why every region went where it went, and why a connect failed.
TEST_F(ConnectTest, ConnectsAndFailuresSayWhyInTheLog) {
  CapturedLog logged;
  State({RelayJSON("a", "10.0.0.1"), RelayJSON("b", "10.0.0.2")}, R"(["g1"])");
  open = {"10.0.0.2:443"};
  measurer->tunnelMs = {{"b", 60}};
  measurer->unusable = {"g1/me"};
  Make();
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(core->Disconnect());
  // Each step's duration varies; its name and place do not.
  std::vector<std::string> messages = logged.Messages();
  for (auto& m : messages) {
    if (m.starts_with("connect step ") && m.ends_with(" ms")) m = m.substr(0, m.rfind(':'));
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "connect step checks",
                "connect step route (none tested)",
                "relay trial Relay a (10.0.0.1:443): unreachable",
                "relay trial Relay b (10.0.0.2:443): score 1060 ms",
                "connect step measure regions",
                "region g1/eu: tunnel_faster, gain 40.0 ms (direct 100.0 ms 0% loss, tunnel 60.0 ms 0% loss)",
                "region g1/me: no_data",
                "route Relay b, relay Relay b (shadowsocks 10.0.0.2:443)",
                "connect step engine start",
                "connected: route Relay b",
                "live: g1/eu: 1 measurement(s), mean gain 40 ms, median 40 ms",
                "disconnected",
            }));

  struct Case {
    std::string name;
    std::set<std::string> open;
    std::string startError;
    std::string want;
  } failures[] = {
      {"no relay", {}, "",
       "connect failed: relay_down: none of 2 relay(s) reachable and no tested route"},
      {"the engine's check", {"10.0.0.1:443"},
       "engine config check failed: outbound 0:\n  bad key \"x\"\n",
       "connect failed: engine_failed: engine config check failed: outbound 0: | bad key \"x\""},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    open = c.open;
    engine.FailStarts(c.startError);
    auto before = logged.Messages().size();
    EXPECT_FALSE(Connect());
    auto lines = logged.Messages();
    ASSERT_GT(lines.size(), before);
    EXPECT_EQ(lines.back(), c.want);
  }
}

// An installation without its engine: the log names the path, the code stays
// engine_failed, and troubleshooting says to reinstall instead of to retry.
TEST_F(ConnectTest, MissingEngineIsNamedInTheLogAndDiagnosedAsIncompleteFiles) {
  CapturedLog logged;
  State({RelayJSON("a", "10.0.0.1")}, R"(["g1"])");
  open = {"10.0.0.1:443"};
  const std::string path = R"(C:\Program Files\Velmora\velmora-engine.exe)";
  engine.FailStarts(velmora::Error("engine: program not found: " + path, engine::ExeMissing()));
  Make();
  auto r = Connect();
  EXPECT_EQ(CodeOf(r), "engine_failed");
  EXPECT_EQ(core->Status().ErrorFA, msgFA("engine_failed"));
  EXPECT_EQ(logged.Messages().back(), "connect failed: engine_failed: engine: program not found: " + path);

  auto found = core->Diagnose(Context::Background());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Code, "engine_failed");
  const std::string zwnj = "\u200c";
  EXPECT_NE(found[0].MessageFA.find("فایل" + zwnj + "های برنامه کامل نیست"), std::string::npos)
      << found[0].MessageFA;
  EXPECT_NE(found[0].FixFA.find("دوباره نصب کن"), std::string::npos) << found[0].FixFA;
  EXPECT_NE(found[0].FixFA.find("«ذخیره‌ی گزارش کامل»"), std::string::npos) << found[0].FixFA;

  // Any other engine failure points at saving the full report, not at a folder.
  engine.FailStarts("engine config check failed: exit status 1");
  EXPECT_FALSE(Connect());
  found = core->Diagnose(Context::Background());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Code, "engine_failed");
  EXPECT_NE(found[0].FixFA.find("«ذخیره‌ی گزارش کامل»"), std::string::npos) << found[0].FixFA;
  EXPECT_EQ(found[0].FixFA.find("ProgramData"), std::string::npos) << found[0].FixFA;
}

TEST(ConnectLog, OneLineKeepsOutsideOutputShortAndWhole) {
  EXPECT_EQ(oneLine("a\r\n  b\n\n\tc d\n", 100), "a | b | c d");
  EXPECT_EQ(oneLine("\nabc", 100), "abc");
  EXPECT_EQ(oneLine("abcdef", 3), "abc...");
  // Never cuts a character in two: "é" is two bytes.
  EXPECT_EQ(oneLine("a\xc3\xa9" "b", 2), "a...");
}

TEST_F(ConnectTest, RelayAddressesJoinHostAndPort) {
  controlapi::Relay v4{.Addr = "10.0.0.1", .Port = 443};
  controlapi::Relay v6{.Addr = "2001:db8::7", .Port = 8443};
  EXPECT_EQ(relayAddr(v4), "10.0.0.1:443");
  EXPECT_EQ(relayAddr(v6), "[2001:db8::7]:8443");
}

TEST_F(ConnectTest, RefusalsBeforeMeasuring) {
  struct Case {
    std::string name;
    std::string token;
    std::string games;
    std::string versionDoc;  // empty: no version known
    std::string code;
    bool recorded;
  } cases[] = {
      {"signed out", "", R"(["g1"])", "", "not_activated", false},
      {"update required", "t", R"(["g1"])", R"({"version":"0.5.0","min_version":"0.4.1"})",
       "update_required", true},
      {"nothing chosen", "t", "[]", "", "no_games", true},
      {"only game left the catalog", "t", R"(["gone"])", "", "no_games", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State({RelayJSON("a", "10.0.0.1")}, c.games, c.token);
    open = {"10.0.0.1:443"};
    Make();
    if (!c.versionDoc.empty()) {
      http->answers["GET /v1/version"] = {200, c.versionDoc};
      core->CheckVersion(Context::Background());
      http->answers.erase("GET /v1/version");
    }
    CapturedLog logged;
    auto r = Connect();
    EXPECT_EQ(CodeOf(r), c.code);
    EXPECT_EQ(core->Status().ErrorCode, c.recorded ? c.code : "");
    EXPECT_EQ(logged.Messages(), std::vector<std::string>{"connect failed: " + c.code});
    EXPECT_TRUE(engine.Events().empty());
    EXPECT_EQ(measurer->Calls().size(), 0u);
    core.reset();
  }
}

TEST_F(ConnectTest, MissingCatalogIsFetchedFirst) {
  State({RelayJSON("a", "10.0.0.1")}, R"(["g1"])", "t", false);
  open = {"10.0.0.1:443"};
  measurer->tunnelMs = {{"a", 20}};
  Make();

  // The control server cannot be reached: the sync's own error comes back.
  auto r = Connect();
  EXPECT_EQ(CodeOf(r), "network");
  EXPECT_EQ(core->Status().ErrorCode, "network");

  http->answers["GET /v1/config"] = {
      200, Cat(R"({"relays":[)", RelayJSON("a", "10.0.0.1"), R"(],"tunnel_secret":"x"})")};
  http->answers["GET /v1/catalog"] = {200, kCatalogJSON};
  ASSERT_TRUE(Connect()) << CodeOf(Connect());
  auto st = core->Status();
  EXPECT_EQ(st.State, "connected");
  EXPECT_EQ(st.CatalogVersion, 4);
  EXPECT_EQ(st.ErrorCode, "");
}

TEST_F(ConnectTest, EngineRefusals) {
  struct Case {
    std::string name;
    std::string relay;
    std::string games;
    std::string startError;
  } cases[] = {
      {"engine check fails", RelayJSON("a", "10.0.0.1"), R"(["g1"])",
       "engine: check failed: exit status 1"},
      {"game without process names", RelayJSON("a", "10.0.0.1"), R"(["bare"])", ""},
      {"unsupported relay protocol", RelayJSON("a", "10.0.0.1", "wireguard"), R"(["g1"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State({c.relay}, c.games);
    open = {"10.0.0.1:443"};
    engine.FailStarts(c.startError);
    Make();
    auto r = Connect();
    EXPECT_EQ(CodeOf(r), "engine_failed");
    auto st = core->Status();
    EXPECT_EQ(st.ErrorCode, "engine_failed");
    EXPECT_EQ(st.ErrorFA, msgFA("engine_failed"));
    EXPECT_EQ(st.Engine, "stopped");
    EXPECT_EQ(st.State, "disconnected");
    EXPECT_TRUE(st.Decisions.empty());
    EXPECT_TRUE(ticks.Periods().empty()) << "no sampling without an engine";
    core.reset();
  }
}

TEST_F(ConnectTest, ReconnectStopsTheOldEngineAndSamplingFirst) {
  State({RelayJSON("a", "10.0.0.1"), RelayJSON("b", "10.0.0.2")});
  open = {"10.0.0.1:443", "10.0.0.2:443"};
  measurer->tunnelMs = {{"a", 30}, {"b", 40}};
  Make();
  ASSERT_TRUE(Connect());
  EXPECT_EQ(core->Status().Relay, "Relay a");
  ASSERT_TRUE(ticks.Step());
  ASSERT_EQ(core->Live().Points.size(), 1u);

  open = {"10.0.0.2:443"};  // relay a went away
  ASSERT_TRUE(Connect());
  EXPECT_EQ(engine.Events(), (std::vector<std::string>{"start", "stop", "start"}));
  auto st = core->Status();
  EXPECT_EQ(st.State, "connected");
  EXPECT_EQ(st.Relay, "Relay b");
  EXPECT_EQ(ticks.Periods().size(), 2u) << "sampling restarted";
  EXPECT_TRUE(core->Live().Points.empty()) << "old samples dropped";
  EXPECT_EQ(engine.ConfigJson()["outbounds"][0]["server"], "10.0.0.2");
}

TEST_F(ConnectTest, FailedEngineIsReplacedOnConnect) {
  State({RelayJSON("a", "10.0.0.1")});
  open = {"10.0.0.1:443"};
  measurer->tunnelMs = {{"a", 30}};
  Make();
  ASSERT_TRUE(Connect());
  engine.SetPhase(engine::kFailed);
  EXPECT_EQ(core->Status().ErrorCode, "engine_failed");
  ASSERT_TRUE(Connect());
  EXPECT_EQ(engine.Events(), (std::vector<std::string>{"start", "stop", "start"}));
  EXPECT_EQ(core->Status().State, "connected");
}

TEST_F(ConnectTest, DisconnectTearsDown) {
  State({RelayJSON("a", "10.0.0.1")});
  Make();
  EXPECT_TRUE(core->Disconnect()) << "nothing connected is fine";

  open = {"10.0.0.1:443"};
  measurer->tunnelMs = {{"a", 30}};
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(ticks.Step());
  core->setErr({"network", msgFA("network")});
  ASSERT_TRUE(core->Disconnect());
  EXPECT_TRUE(ticks.Stopped());
  auto st = core->Status();
  EXPECT_EQ(st.State, "disconnected");
  EXPECT_EQ(st.Relay, "");
  EXPECT_TRUE(st.Decisions.empty());
  EXPECT_EQ(st.ErrorCode, "network") << "disconnect leaves the last error";
  auto live = core->Live();
  EXPECT_TRUE(live.Points.empty());
  EXPECT_EQ(live.RouteName, "");
}

// Blocks measurements of one relay until their context ends, and tells when one started.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool WaitEntered() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kWait, [&] { return entered; });
  }
};

TEST_F(ConnectTest, CancelDuringRelayTrials) {
  for (bool byDisconnect : {true, false}) {
    SCOPED_TRACE(byDisconnect ? "disconnect" : "caller");
    State({RelayJSON("a", "10.0.0.1"), RelayJSON("b", "10.0.0.2")});
    open = {"10.0.0.1:443", "10.0.0.2:443"};
    measurer = std::make_shared<ScriptedMeasurer>();
    measurer->tunnelMs = {{"a", 30}, {"b", 40}};
    auto gate = std::make_shared<Gate>();
    measurer->hook = [gate](const Context& ctx, const std::string& relay, const std::string&) {
      if (relay != "a") return;
      {
        std::lock_guard lock(gate->mu);
        gate->entered = true;
      }
      gate->cv.notify_all();
      ctx.Wait();
    };
    Make();
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto connecting = velmora::testing::Async([&, ctx = ctx] { return core->Connect(ctx); });
    ASSERT_TRUE(gate->WaitEntered());
    if (byDisconnect) {
      EXPECT_TRUE(core->Disconnect());
    } else {
      cancel();
    }
    auto r = connecting.get();
    EXPECT_EQ(CodeOf(r), "cancelled");
    EXPECT_TRUE(Is(r.error(), Canceled()));
    EXPECT_EQ(core->Status().ErrorCode, "cancelled");
    EXPECT_EQ(measurer->Count("with b"), 0) << "no relay is tried after the cancel";
    auto events = engine.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 0);
    cancel();
    core.reset();
  }
}

TEST_F(ConnectTest, TestedRouteIsMeasuredAsIs) {
  State({RelayJSON("slow", "10.0.0.1"), RelayJSON("fast", "10.0.0.2")}, R"(["g1"])");
  open = {"10.0.0.1:443", "10.0.0.2:443"};
  ScriptedProbe echo;
  echo.Answer([](const Context&, const std::string& addr) -> Result<udpecho::Stats> {
    double ms = addr.starts_with("10.0.0.2") ? 15 : 60;
    return udpecho::Stats{.Sent = 50, .Received = 50, .P50 = ms, .P95 = ms};
  });
  tester = quality::Tester{.Probe = echo.Func(), .StreamProbe = echo.Func()};
  measurer->tunnelMs = {{"slow", 10}, {"fast", 80}};
  Make();
  ASSERT_TRUE(Connect()) << CodeOf(Connect());
  auto st = core->Status();
  EXPECT_EQ(st.RouteID, "fast") << "the tested route wins, not the relay trials' favourite";
  EXPECT_EQ(measurer->Count("measure fast "), 2);
  EXPECT_EQ(measurer->Count("direct "), 0);
  EXPECT_EQ(measurer->Count("with "), 0);
  ASSERT_EQ(st.Decisions.size(), 2u);
  EXPECT_EQ(st.Decisions[0].Reason, "tunnel_faster");
}

TEST_F(ConnectTest, MeasurerWithoutDirectPathMeasuresEachRelayWhole) {
  State({RelayJSON("slow", "10.0.0.1"), RelayJSON("fast", "10.0.0.2")}, R"(["g1"])");
  open = {"10.0.0.1:443", "10.0.0.2:443"};
  auto plain = std::make_shared<PlainMeasurer>();
  Make(plain);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(core->Status().Relay, "Relay fast");
  EXPECT_EQ(plain->calls, 4);
}

}  // namespace
}  // namespace velmora::core::testing

namespace velmora::core::testing {
namespace {

// A poll between changes gets the very status it got before (nothing made or
// compared again); every kind of change makes a new one that shows it.
TEST_F(ConnectTest, TheStatusIsMadeAgainOnlyAfterAChange) {
  State({RelayJSON("a", "10.0.0.1")}, R"(["g1"])");
  open = {"10.0.0.1:443"};
  ScriptedProbe echo;
  echo.Answer([](const Context&, const std::string&) -> Result<udpecho::Stats> {
    return udpecho::Stats{.Sent = 50, .Received = 50, .P50 = 20, .P95 = 20};
  });
  tester = quality::Tester{.Probe = echo.Func(), .StreamProbe = echo.Func()};
  measurer->tunnelMs = {{"a", 30}};
  Make();
  auto last = core->SharedStatus();
  auto changed = [&](const char* what) {
    SCOPED_TRACE(what);
    auto now = core->SharedStatus();
    EXPECT_NE(now.get(), last.get());
    EXPECT_EQ(core->SharedStatus().get(), now.get()) << "unchanged since";
    EXPECT_EQ(*now, core->Status());
    last = now;
    return *now;
  };
  EXPECT_EQ(core->SharedStatus().get(), last.get());

  ASSERT_TRUE(core->TestRoutes(Context::Background(), false));
  EXPECT_FALSE(changed("route test").Routes.empty());
  ASSERT_TRUE(Connect()) << CodeOf(Connect());
  auto st = changed("connect");
  EXPECT_EQ(st.State, "connected");
  ASSERT_FALSE(st.Decisions.empty());
  EXPECT_EQ(st.Decisions[0].Reason, "tunnel_faster");
  measurer->tunnelMs = {{"a", 95}};
  ASSERT_TRUE(Connect()) << CodeOf(Connect());
  st = changed("connect again, the same route");
  ASSERT_FALSE(st.Decisions.empty());
  EXPECT_EQ(st.Decisions[0].Reason, "direct_faster");
  core->setErr({"network", msgFA("network")});
  EXPECT_EQ(changed("error").ErrorCode, "network");
  engine.SetPhase(engine::kFailed);
  EXPECT_EQ(changed("engine stopped by itself").State, "error");
  ASSERT_TRUE(core->Disconnect());
  st = changed("disconnect");
  EXPECT_EQ(st.State, "disconnected");
  EXPECT_TRUE(st.Decisions.empty());
  ASSERT_TRUE(core->SetGames({}));
  EXPECT_TRUE(changed("games").Games.empty());
}

}  // namespace
}  // namespace velmora::core::testing
