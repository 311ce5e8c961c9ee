#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../base/stuck_lookup.h"
#include "background.h"
#include "core/core.h"
#include "core/measure.h"
#include "fixture.h"
#include "loopback.h"

namespace velmora::core::testing {
namespace {

using namespace std::chrono_literals;

// A dialler that answers from a script, in call order, and records what it saw.
struct ScriptedDial {
  struct Outcome {
    bool ok;
    std::chrono::milliseconds delay{0};
  };
  std::mutex mu;
  std::vector<Outcome> script;
  std::vector<std::string> addresses;
  std::vector<std::optional<Clock::time_point>> deadlines;

  DialFunc Func() {
    return [this](const Context& ctx, const std::string& network,
                  const std::string& addr) -> Result<void> {
      Outcome next{false};
      {
        std::lock_guard lock(mu);
        EXPECT_EQ(network, "tcp");
        addresses.push_back(addr);
        deadlines.push_back(ctx.Deadline());
        if (addresses.size() <= script.size()) next = script[addresses.size() - 1];
      }
      std::this_thread::sleep_for(next.delay);
      if (!next.ok) return Fail("refused");
      return {};
    };
  }
};

TEST(Rtts, MedianOfSuccessesAndLossOfAttempts) {
  using O = ScriptedDial::Outcome;
  struct Case {
    std::string name;
    std::vector<std::string> addresses;
    int64_t samples;
    std::vector<O> script;
    bool ok;
    double loss;
    double atLeastMs;  // the median is at least this
    double belowMs;    // and below this
    size_t dials;
  } cases[] = {
      {"no addresses", {}, 3, {}, false, 100, 0, 0.001, 0},
      {"nothing answers", {"x:1"}, 3, {}, false, 100, 0, 0.001, 3},
      // The two successes take about 1 and 60 ms: the upper middle one is taken.
      {"one of three fails", {"x:1"}, 3, {O{false}, O{true, 1ms}, O{true, 60ms}}, true, 100.0 / 3,
       60, 1000, 3},
      {"odd successes: the middle one", {"x:1"}, 3, {O{true, 1ms}, O{true, 300ms}, O{true, 60ms}},
       true, 0, 60, 300, 3},
      {"samples per address", {"x:1", "y:2"}, 2, {O{true}, O{true}, O{true}, O{false}}, true, 25, 0,
       30, 4},
      {"samples default to 3", {"x:1"}, 0, {O{true}, O{true}, O{true}}, true, 0, 0, 30, 3},
  };
  for (const auto& c : cases) {
    ScriptedDial dial;
    dial.script = c.script;
    NetMeasurer m;
    m.Samples = c.samples;
    m.Dial = dial.Func();
    auto got = m.rtts(Context::Background(), c.addresses);
    EXPECT_EQ(got.OK, c.ok) << c.name;
    EXPECT_NEAR(got.Loss, c.loss, 1e-9) << c.name;
    EXPECT_GE(got.Ms, c.atLeastMs) << c.name;
    EXPECT_LT(got.Ms, c.belowMs) << c.name;
    EXPECT_EQ(dial.addresses.size(), c.dials) << c.name;
  }
}

TEST(Rtts, EachAttemptHasItsOwnTimeoutAndStopsWithTheContext) {
  ScriptedDial dial;
  dial.script = {{true}, {true}};
  NetMeasurer m;
  m.Samples = 2;
  m.Dial = dial.Func();
  auto before = Clock::now();
  ASSERT_TRUE(m.rtts(Context::Background(), {"x:1"}).OK);
  for (const auto& d : dial.deadlines) {  // 1 s by default
    ASSERT_TRUE(d);
    EXPECT_GT(*d, before + 900ms);
    EXPECT_LT(*d, before + 30s);
  }
  m.Timeout = 250ms;
  dial.deadlines.clear();
  dial.addresses.clear();
  before = Clock::now();
  ASSERT_TRUE(m.rtts(Context::Background(), {"x:1"}).OK);
  ASSERT_TRUE(dial.deadlines.at(0));
  EXPECT_LT(*dial.deadlines[0], before + 1s);

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  dial.addresses.clear();
  auto got = m.rtts(ctx, {"x:1"});
  EXPECT_EQ(got, (DirectResult{.Ms = 0, .Loss = 100, .OK = false}));
  EXPECT_TRUE(dial.addresses.empty());
}

quality::Result Via(double ping, double loss, bool ok) {
  quality::Result r;
  r.Route.ID = "r";
  r.Route.Relay = {.ID = "r", .Addr = "::1", .Port = 8388};
  if (ok) r.Metrics = {.OK = true, .PingMs = ping, .P95Ms = ping, .LossPct = loss};
  return r;
}

TEST(MeasureWith, AddsTheRelayLegToTheRoute) {
  const catalog::Game g{.ID = "g"};
  const catalog::Region eu{.ID = "eu"};
  const DirectResult direct{.Ms = 100, .Loss = 0.5, .OK = true};
  const std::vector<controlapi::ProbeLeg> legs = {
      {.RelayID = "other", .RegionID = "eu", .RTTMs = 1},
      {.RelayID = "r", .RegionID = "as", .RTTMs = 2},
      {.RelayID = "r", .RegionID = "eu", .RTTMs = 30, .LossPct = 2},
      {.RelayID = "r", .RegionID = "eu", .RTTMs = 3}};
  struct Case {
    std::string name;
    std::vector<controlapi::ProbeLeg> legs;
    quality::Result via;
    DirectResult direct;
    route::Measurement want;
  } cases[] = {
      {"route, leg and direct", legs, Via(20, 1, true), direct,
       {.DirectMs = 100, .TunnelMs = 50, .DirectLoss = 0.5, .TunnelLoss = 3, .OK = true}},
      {"no leg to the region", {legs[0], legs[1]}, Via(20, 1, true), direct, {}},
      {"no legs at all", {}, Via(20, 1, true), direct, {}},
      {"direct path failed", legs, Via(20, 1, true), {.Ms = 0, .Loss = 100, .OK = false}, {}},
      // A leg that lost everything is still used; the decision sees the loss.
      {"lossy leg", {{.RelayID = "r", .RegionID = "eu", .RTTMs = 30, .LossPct = 100}},
       Via(20, 1, true), direct,
       {.DirectMs = 100, .TunnelMs = 50, .DirectLoss = 0.5, .TunnelLoss = 101, .OK = true}},
  };
  for (const auto& c : cases) {
    ScriptedDial dial;
    NetMeasurer m;
    m.Dial = dial.Func();
    m.Legs = [legs = c.legs] { return legs; };
    EXPECT_EQ(m.MeasureWith(Context::Background(), c.via, g, eu, c.direct), c.want) << c.name;
    EXPECT_TRUE(dial.addresses.empty()) << c.name;  // a measured route is not timed again
  }

  // An unmeasured route is timed now, by its relay's address.
  ScriptedDial dial;
  dial.script = {{true}, {false}, {true}};
  NetMeasurer m;
  m.Dial = dial.Func();
  m.Legs = [&] { return legs; };
  auto got = m.MeasureWith(Context::Background(), Via(0, 0, false), g, eu, direct);
  EXPECT_TRUE(got.OK);
  EXPECT_GE(got.TunnelMs, 30);
  EXPECT_NEAR(got.TunnelLoss, 100.0 / 3 + 2, 1e-9);
  EXPECT_EQ(dial.addresses, (std::vector<std::string>{"[::1]:8388", "[::1]:8388", "[::1]:8388"}));
  // Without any legs the measurer cannot estimate a tunnel.
  m.Legs = nullptr;
  EXPECT_FALSE(m.MeasureWith(Context::Background(), Via(20, 1, true), g, eu, direct).OK);
}

using Listener = velmora::testing::LoopbackListener;
using velmora::testing::ClosedLoopbackAddr;

TEST(NetMeasurer, TimesLoopbackPaths) {
  Listener relay, region;
  catalog::Game g{.ID = "g"};
  catalog::Region eu{.ID = "eu", .RefPoints = {region.Addr()}};
  quality::Result via;
  via.Route.Relay = {.ID = "r", .Addr = "127.0.0.1", .Port = relay.Port()};
  NetMeasurer m;
  m.Legs = [] { return std::vector<controlapi::ProbeLeg>{{.RelayID = "r", .RegionID = "eu", .RTTMs = 10}}; };

  auto direct = m.MeasureDirect(Context::Background(), g, eu);
  EXPECT_TRUE(direct.OK);
  EXPECT_EQ(direct.Loss, 0);
  EXPECT_GT(direct.Ms, 0);

  auto both = m.Measure(Context::Background(), via, g, eu);
  EXPECT_TRUE(both.OK);
  EXPECT_EQ(both.DirectLoss, 0);
  EXPECT_EQ(both.TunnelLoss, 0);
  EXPECT_GT(both.TunnelMs, 10);

  // A refused reference point counts as loss; the direct path is then unusable.
  eu.RefPoints = {ClosedLoopbackAddr()};
  EXPECT_EQ(m.MeasureDirect(Context::Background(), g, eu),
            (DirectResult{.Ms = 0, .Loss = 100, .OK = false}));
  EXPECT_FALSE(m.Measure(Context::Background(), via, g, eu).OK);
  eu.RefPoints = {ClosedLoopbackAddr(), region.Addr()};
  auto half = m.MeasureDirect(Context::Background(), g, eu);
  EXPECT_TRUE(half.OK);
  EXPECT_EQ(half.Loss, 50);
}

TEST(DialContext, GivesUpWhenTheContextEnds) {
  // With a backlog of one and one connection waiting, further connects hang.
  Listener full(0);
  full.ConnectClient();

  auto [timed, cancelTimed] = WithTimeout(Context::Background(), 300ms);
  auto late = DialContext(timed, "tcp", full.Addr());
  cancelTimed();
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), DeadlineExceeded())) << late.error().Message();

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto stopped = DialContext(ctx, "tcp", full.Addr());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(Is(stopped.error(), Canceled())) << stopped.error().Message();

  EXPECT_TRUE(DialContext(Context::Background(), "tcp", Listener().Addr()));
  EXPECT_FALSE(DialContext(Context::Background(), "tcp", ClosedLoopbackAddr()));
  EXPECT_FALSE(DialContext(Context::Background(), "tcp", "no-port"));
  EXPECT_FALSE(DialContext(Context::Background(), "udp", full.Addr()));
}

// A resolver that hangs holds neither a dial nor a measurement past its
// deadline (else this test would hang: the resolver never answers).
TEST(DialWithLookup, NameLookupsEndWithTheContext) {
  velmora::testing::StuckLookup stuck;
  auto [timed, cancelTimed] = WithTimeout(Context::Background(), 100ms);
  auto late = DialWithLookup(timed, "tcp", "relay.test:443", stuck.Func());
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), DeadlineExceeded())) << late.error().Message();

  NetMeasurer m;
  m.Lookup = stuck.Func();
  m.Samples = 2;
  m.Timeout = 50ms;
  catalog::Region named{.ID = "eu", .RefPoints = {"ref.test:443", "ref2.test:443"}};
  EXPECT_FALSE(m.MeasureDirect(Context::Background(), catalog::Game{.ID = "g"}, named).OK);
  EXPECT_TRUE(stuck.WaitEntered(1));

  // Looked-up names are dialled like literals.
  Listener open;
  LookupFunc toLoopback = [](const std::string&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  EXPECT_TRUE(DialWithLookup(Context::Background(), "tcp", Cat("open.test:", open.Port()),
                             toLoopback));
}

// A UDP-only relay has nothing that accepts a TCP connection: its echo port times it.
TEST(MeasureWith, TimesAUdpOnlyRelayByItsEchoPort) {
  const catalog::Game g{.ID = "g"};
  const catalog::Region eu{.ID = "eu"};
  const DirectResult direct{.Ms = 100, .Loss = 0, .OK = true};
  quality::Result via;
  via.Route.Relay = {.ID = "h", .Addr = "192.0.2.7", .Port = 443, .Protocol = "hysteria2",
                     .EchoPort = 7000};
  struct Case {
    std::string name;
    int64_t echoPort;
    Result<udpecho::Stats> echo;
    route::Measurement want;
    std::vector<std::string> probed;
  } cases[] = {
      {"echoes", 7000, udpecho::Stats{.Sent = 3, .Received = 2, .P50 = 12, .LossPct = 100.0 / 3},
       {.DirectMs = 100, .TunnelMs = 42, .DirectLoss = 0, .TunnelLoss = 100.0 / 3 + 1, .OK = true},
       {"192.0.2.7:7000"}},
      {"no echo", 7000, udpecho::Stats{.Sent = 3, .Received = 0, .LossPct = 100}, {}, {"192.0.2.7:7000"}},
      {"probe failed", 7000, Fail("udpecho: resolve"), {}, {"192.0.2.7:7000"}},
      {"no echo port", 0, udpecho::Stats{}, {}, {}},
  };
  for (const auto& c : cases) {
    ScriptedDial dial;
    std::vector<std::string> probed;
    NetMeasurer m;
    m.Dial = dial.Func();
    m.Echo = [&](const Context& ctx, const std::string& addr, int64_t count, Duration) {
      EXPECT_TRUE(ctx.Deadline().has_value());
      EXPECT_EQ(count, 3);
      probed.push_back(addr);
      return c.echo;
    };
    m.Legs = [] {
      return std::vector<controlapi::ProbeLeg>{{.RelayID = "h", .RegionID = "eu", .RTTMs = 30, .LossPct = 1}};
    };
    via.Route.Relay.EchoPort = c.echoPort;
    EXPECT_EQ(m.MeasureWith(Context::Background(), via, g, eu, direct), c.want) << c.name;
    EXPECT_EQ(probed, c.probed) << c.name;
    EXPECT_TRUE(dial.addresses.empty()) << c.name << ": no TCP connect to a UDP-only relay";
  }
}

TEST(EachPair, MeasuresEveryRegionOnce) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto measure = [calls](const Context&, const catalog::Game& g, const catalog::Region& r) {
    ++*calls;
    return g.ID + ":" + r.ID;
  };
  WorkerPool threads;
  EXPECT_TRUE(eachPair(Context::Background(), threads, {G("a", {}), G("b", {})}, measure).empty());
  EXPECT_TRUE(eachPair(Context::Background(), threads, {}, measure).empty());
  EXPECT_EQ(*calls, 0);

  auto got = eachPair(Context::Background(), threads,
                      {G("g1", {"eu", "as"}), G("g2", {"eu"}), G("g1", {"eu"})}, measure);
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"g1/as", "g1:as"}, {"g1/eu", "g1:eu"}, {"g2/eu", "g2:eu"}}));
  EXPECT_EQ(*calls, 3);
}

TEST(EachPair, GivesEveryMeasurementOneSixSecondDeadline) {
  WorkerPool threads;
  auto start = Clock::now();
  auto got = eachPair(Context::Background(), threads, {G("g", {"a", "b"})},
                      [](const Context& ctx, const catalog::Game&, const catalog::Region&) {
                        return ctx.Deadline();
                      });
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got["g/a"]);
  EXPECT_EQ(*got["g/a"], *got["g/b"]);
  EXPECT_GE(*got["g/a"] - start, 6s);
  EXPECT_LT(*got["g/a"] - start, 8s);
}

TEST(EachPair, DropsWhatIsNotDoneByTheDeadline) {
  struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> lateStoreTried{false};
  };
  auto gate = std::make_shared<Gate>();
  auto measure = [gate](const Context& ctx, const catalog::Game&, const catalog::Region& r) {
    if (r.ID == "slow") {
      gate->opened.wait();  // ignores the context on purpose
      gate->lateStoreTried = true;
      return route::Measurement{.DirectMs = 1, .TunnelMs = 1, .OK = true};
    }
    if (r.ID == "patient") ctx.Wait();  // gives up with its context
    return route::Measurement{.DirectMs = 9, .TunnelMs = 5, .OK = true};
  };
  auto threads = std::make_unique<WorkerPool>();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  auto got = eachPair(ctx, *threads, {G("g", {"fast", "slow", "patient"})}, measure);
  cancel();
  EXPECT_TRUE(got["g/fast"].OK);
  EXPECT_EQ(got["g/slow"], route::Measurement{});
  EXPECT_EQ(got["g/patient"], route::Measurement{});
  EXPECT_EQ(got.size(), 3u);
  EXPECT_FALSE(gate->lateStoreTried);
  gate->open.set_value();  // the abandoned measurement ends on its own
  threads.reset();         // and its thread is joined
  EXPECT_TRUE(gate->lateStoreTried);
}

TEST(EachPair, RunsAtMostEightAtOnce) {
  struct Load {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0, most = 0;
    bool open = false;
  };
  auto load = std::make_shared<Load>();
  auto measure = [load](const Context&, const catalog::Game&, const catalog::Region& r) {
    std::unique_lock lock(load->mu);
    load->most = std::max(load->most, ++load->running);
    load->cv.notify_all();
    load->cv.wait(lock, [&] { return load->open; });
    --load->running;
    return r.ID;
  };
  WorkerPool threads;
  std::vector<std::string> regions;
  for (int i = 0; i < 20; ++i) regions.push_back("r" + std::to_string(i));
  auto run = velmora::testing::Async([&] {
    return eachPair(Context::Background(), threads, {G("g", regions)}, measure);
  });
  {
    std::unique_lock lock(load->mu);
    ASSERT_TRUE(load->cv.wait_for(lock, 5s, [&] { return load->running == 8; }));
  }
  std::this_thread::sleep_for(100ms);  // room for a ninth to start, if it could
  {
    std::lock_guard lock(load->mu);
    EXPECT_EQ(load->most, 8);
    load->open = true;
  }
  load->cv.notify_all();
  auto got = run.get();
  ASSERT_EQ(got.size(), 20u);
  for (const auto& [key, value] : got) EXPECT_EQ(key, "g/" + value);
}

}  // namespace
}  // namespace velmora::core::testing
