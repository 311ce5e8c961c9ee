#include <gtest/gtest.h>

#include "base/json.h"
#include "fixture.h"
#include "live_fakes.h"
#include "platform/platform.h"

namespace velmora::core::testing {
namespace {

using namespace std::chrono_literals;

const TimePoint kStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 12h;

controlapi::Relay Relay(std::string id, int64_t echoPort) {
  return controlapi::Relay{.ID = id,
                           .Name = "Relay " + id,
                           .Addr = "10.0.0.1",
                           .Port = 443,
                           .Protocol = "shadowsocks",
                           .EchoPort = echoPort};
}

quality::Route Direct(int64_t echoPort = 7000) {
  auto relay = Relay("r1", echoPort);
  return quality::Route{.ID = relay.ID, .Name = relay.Name, .Relay = relay};
}

quality::Route ThroughEntry() {
  auto relay = Relay("r1", 7000);
  controlapi::Entry entry{.ID = "e1", .Name = "Entry", .Addr = "10.9.9.9", .Port = 8443};
  entry.EchoPort = 7100;
  return quality::Route{
      .ID = "e1>r1", .Name = "Entry > Relay r1", .Entry = entry, .Relay = relay};
}

struct LiveTest : CoreFixture {
  ManualTicks ticks;
  ScriptedProbe udp, tcp;
  std::mutex legsMu;
  std::vector<controlapi::ProbeLeg> legs;
  std::atomic<int> nowCalls{0};
  bool withTester = true;
  std::unique_ptr<Core> core;

  void Make() {
    Options o{.Store = st.get(),
              .Bases = {"https://control.test"},
              .HTTP = http,
              .Engine = &eng,
              .Platform = "windows",
              .Version = "0.4.0"};
    o.Now = [this] { return kStart + 2s * nowCalls++; };
    if (withTester) {
      o.Tester = quality::Tester{.Legs =
                                     [this] {
                                       std::lock_guard lock(legsMu);
                                       return legs;
                                     },
                                 .Now = [] { return kStart; }};
    }
    o.LiveProbe = udp.Func();
    o.LiveStreamProbe = tcp.Func();
    o.LiveTicker = ticks.Func();
    core = Core::New(std::move(o));
  }
  void SetUp() override {
    CoreFixture::SetUp();
    eng.SetPhase(engine::kRunning);
  }
  void TearDown() override {
    core.reset();
    CoreFixture::TearDown();
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(ticks.Step()) << "tick " << i;
  }
};

TEST_F(LiveTest, KeepsTheLastHundredFiftySamples) {
  Make();
  udp.AnswerStats({.Sent = 5, .Received = 4, .P50 = 25.5, .LossPct = 20});
  LiveTestAccess::Start(*core, Direct());
  Steps(151);

  auto view = core->Live();
  ASSERT_EQ(view.Points.size(), 150u);
  // The first sample (taken at kStart) was dropped; the rest stay in order.
  EXPECT_EQ(view.Points.front().T.utc(), kStart + 2s);
  EXPECT_EQ(view.Points.back().T.utc(), kStart + 2s * 150);
  EXPECT_EQ(view.Points.back().RouteMs, 25.5);
  EXPECT_EQ(view.Points.back().LossPct, 20);
  EXPECT_FALSE(view.Points.back().NoLeg);
  EXPECT_EQ(view.Points.back().T.offsetMinutes, platform::LocalOffsetMinutes(kStart + 2s * 150));

  EXPECT_EQ(ticks.Periods(), std::vector<Duration>{2s});
  auto calls = udp.Calls();
  ASSERT_EQ(calls.size(), 151u);
  EXPECT_EQ(calls[0].address, "10.0.0.1:7000");
  EXPECT_EQ(calls[0].count, 5);
  EXPECT_EQ(calls[0].interval, 20ms);
  EXPECT_TRUE(tcp.Calls().empty());

  LiveTestAccess::Stop(*core);
  EXPECT_TRUE(ticks.Stopped());
  EXPECT_TRUE(core->Live().Points.empty());
}

TEST_F(LiveTest, RouteWithoutEchoPortIsNeverSampled) {
  Make();
  LiveTestAccess::Start(*core, Direct(0));
  EXPECT_TRUE(ticks.Periods().empty());
  auto view = core->Live();
  EXPECT_TRUE(view.Points.empty());
  Json j = view;
  EXPECT_EQ(json::Dump(j), R"({"points":[],"route_name":"","decisions":[],"regions":[]})");
}

TEST_F(LiveTest, EnginePhaseDecidesWhetherToSample) {
  Make();
  eng.SetPhase(engine::kStarting);
  LiveTestAccess::Start(*core, Direct());
  Steps(3);
  EXPECT_TRUE(udp.Calls().empty()) << "no probe while the engine starts";
  EXPECT_FALSE(ticks.Stopped());

  eng.SetPhase(engine::kRunning);
  Steps(2);
  EXPECT_EQ(core->Live().Points.size(), 2u);

  eng.SetPhase(engine::kStopped);
  ASSERT_TRUE(ticks.Step());
  EXPECT_TRUE(ticks.WaitStopped()) << "a stopped engine ends the task";
  EXPECT_EQ(udp.Calls().size(), 2u);
  EXPECT_EQ(core->Live().Points.size(), 2u) << "samples stay until the next stop";

  LiveTestAccess::Stop(*core);
  EXPECT_TRUE(core->Live().Points.empty());
}

TEST_F(LiveTest, FailedEngineEndsTheTask) {
  Make();
  LiveTestAccess::Start(*core, Direct());
  eng.SetPhase(engine::kFailed);
  ASSERT_TRUE(ticks.Step());
  EXPECT_TRUE(ticks.WaitStopped());
  EXPECT_TRUE(udp.Calls().empty());
}

TEST_F(LiveTest, ProbeFailuresAndSilence) {
  Make();
  LiveTestAccess::Start(*core, Direct());
  udp.Answer([](const Context&, const std::string&) -> Result<udpecho::Stats> {
    return Fail("udpecho: socket refused");
  });
  Steps(1);
  udp.AnswerStats({.Sent = 0});
  Steps(1);
  EXPECT_TRUE(core->Live().Points.empty()) << "a failed or empty run gives no sample";

  udp.AnswerStats({.Sent = 5, .Received = 0, .LossPct = 100});
  Steps(1);
  auto points = core->Live().Points;
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].RouteMs, std::nullopt);
  EXPECT_EQ(points[0].LossPct, 100);
  Json j = points[0];
  EXPECT_TRUE(j["route_ms"].is_null());
  EXPECT_FALSE(j.contains("no_leg"));
}

struct LegCase {
  std::string name;
  std::optional<controlapi::ProbeLeg> leg;
  bool tester;
  std::optional<double> routeMs;
  double loss;
  bool noLeg;
};

TEST_F(LiveTest, EntryRoutesAddTheControlServersLeg) {
  auto leg = [](double rtt, double loss, std::chrono::minutes age) {
    return controlapi::ProbeLeg{.RelayID = "e1",
                                .RegionID = controlapi::RelayLegRegion("r1"),
                                .RTTMs = rtt,
                                .LossPct = loss,
                                .UpdatedAt = Time::At(kStart - age)};
  };
  const std::vector<LegCase> cases = {
      {"fresh leg", leg(30, 0, 1min), true, 40, 50, false},
      {"stale leg", leg(30, 0, 16min), true, std::nullopt, 50, true},
      {"no leg", std::nullopt, true, std::nullopt, 50, true},
      {"no tester", leg(30, 0, 1min), false, std::nullopt, 50, true},
      {"leg lost everything", leg(30, 100, 1min), true, std::nullopt, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(legsMu);
      legs.clear();
      if (c.leg) legs.push_back(*c.leg);
    }
    withTester = c.tester;
    Make();
    tcp.AnswerStats({.Sent = 5, .Received = 5, .P50 = 10, .LossPct = 50});
    LiveTestAccess::Start(*core, ThroughEntry());
    Steps(1);
    auto points = core->Live().Points;
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].RouteMs, c.routeMs);
    EXPECT_DOUBLE_EQ(points[0].LossPct, c.loss);
    EXPECT_EQ(points[0].NoLeg, c.noLeg);
    core.reset();
  }
  EXPECT_TRUE(udp.Calls().empty()) << "an entry is probed over TCP";
  ASSERT_FALSE(tcp.Calls().empty());
  EXPECT_EQ(tcp.Calls()[0].address, "10.9.9.9:7100");
}

TEST_F(LiveTest, StopWaitsForARunningProbeAndDropsItsSample) {
  Make();
  std::atomic<bool> probing{false};
  udp.Answer([&](const Context& ctx, const std::string&) -> Result<udpecho::Stats> {
    probing = true;
    ctx.Wait();  // a probe run is cut short by the cancellation
    return udpecho::Stats{.Sent = 5, .Received = 5, .P50 = 10};
  });
  LiveTestAccess::Start(*core, Direct());
  std::thread stepper([&] { ticks.Step(); });
  for (int i = 0; i < 2000 && !probing; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(probing);
  LiveTestAccess::Stop(*core);
  stepper.join();
  EXPECT_TRUE(ticks.Stopped());
  EXPECT_TRUE(core->Live().Points.empty());
}

TEST_F(LiveTest, RestartReplacesTheSamples) {
  Make();
  LiveTestAccess::Start(*core, Direct());
  Steps(2);
  ASSERT_EQ(core->Live().Points.size(), 2u);
  LiveTestAccess::Start(*core, Direct());
  EXPECT_TRUE(core->Live().Points.empty());
  Steps(1);
  EXPECT_EQ(core->Live().Points.size(), 1u);
  EXPECT_EQ(ticks.Periods().size(), 2u);
}

TEST(LivePeriodicTicker, TicksAndStops) {
  auto begin = Clock::now();  // before the ticker: its period counts from its creation
  auto ticker = PeriodicTicker(10ms);
  auto ctx = Context::Background();
  ASSERT_TRUE(ticker->Next(ctx));
  ASSERT_TRUE(ticker->Next(ctx));
  EXPECT_GE(Clock::now() - begin, 20ms);

  auto [cancelled, cancel] = WithCancel(ctx);
  cancel();
  EXPECT_FALSE(ticker->Next(cancelled));

  ticker->Stop();
  auto [short_, release] = WithTimeout(ctx, 50ms);
  EXPECT_FALSE(ticker->Next(short_)) << "a stopped ticker never ticks";
  release();
}

}  // namespace
}  // namespace velmora::core::testing
