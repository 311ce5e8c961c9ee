/*
 * Checks how measurements taken during a connection are held against the tunnel-or-direct decision
 * made when it began. The first tests feed RegionTrack by hand and read back its stale mark,
 * verdict and session figures. The next ones drive a whole Core: ConnectGames connects, which
 * already takes one measurement per region, then a step of regionTicks runs a round through
 * FnMeasurer, and Live shows the result. The direct times sit in a map shared with the measuring
 * threads, so they are read and changed under directMu. The last test fixes the JSON of the live
 * view.
 */
#include <gtest/gtest.h>

#include <future>

#include "background.h"
#include "connect_fakes.h"
#include "core/region_watch.h"

namespace velmora::core::testing {
namespace {

using namespace std::chrono_literals;

const Time kSince = Time::At(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1});

// The result is marked OK whatever the numbers, so a case such as Figures(0, 30) shows that
// unusable values are refused by themselves, not because of the flag.
route::Measurement Figures(double directMs, double tunnelMs, double directLoss = 0,
                           double tunnelLoss = 0) {
  return {.DirectMs = directMs, .TunnelMs = tunnelMs, .DirectLoss = directLoss,
          .TunnelLoss = tunnelLoss, .OK = true};
}

// ---- The bookkeeping of one region ----

struct StaleCase {
  std::string name;
  DecisionView decision;
  bool always = false;  // the game always goes through the tunnel
  std::vector<route::Measurement> rounds;
  bool wantStale;
  std::string wantVerdict;  // after the last usable round
  int wantChanges;          // times the stale mark turned on or off
};

// The mark needs three usable rounds in a row that contradict the decision. A failed round neither
// counts nor breaks the run, while an agreeing one sets it back to zero.
TEST(RegionTrack, StaleOnlyAfterThreeDifferingMeasurementsInARow) {
  const DecisionView tunnelled{"g", "me", true, 70, "tunnel_faster"};
  const DecisionView direct{"g", "eu", false, 5, "direct_faster"};
  const DecisionView unmeasured{"g", "eu", false, 0, "no_data"};
  const auto directFaster = Figures(20, 30);
  const auto tunnelFaster = Figures(100, 30);
  const route::Measurement failed{};
  const std::vector<StaleCase> cases = {
      {"two are not enough", tunnelled, false, {directFaster, directFaster}, false, "direct", 0},
      {"three in a row", tunnelled, false, {directFaster, directFaster, directFaster}, true,
       "direct", 1},
      {"an agreeing one resets the run", tunnelled, false,
       {directFaster, directFaster, tunnelFaster, directFaster, directFaster}, false, "direct", 0},
      {"a failed one is no evidence either way", tunnelled, false,
       {directFaster, directFaster, failed, directFaster}, true, "direct", 1},
      {"stale clears once the decision holds again", tunnelled, false,
       {directFaster, directFaster, directFaster, tunnelFaster}, false, "tunnel", 2},
      // A tunnelled region turns only when direct is faster outright, not when
      // the gain merely fell under the decision's margin.
      {"tunnel still faster, under the margin", tunnelled, false,
       {Figures(35, 30), Figures(35, 30), Figures(35, 30)}, false, "tunnel", 0},
      {"equal times keep the tunnel", tunnelled, false,
       {Figures(30, 30), Figures(30, 30), Figures(30, 30)}, false, "tunnel", 0},
      // A direct region turns only when the decision rule would tunnel it.
      {"direct region, tunnel faster by the margin", direct, false,
       {Figures(40, 30), Figures(40, 30), Figures(40, 30)}, true, "tunnel", 1},
      {"direct region, tunnel faster under the margin", direct, false,
       {Figures(39, 30), Figures(39, 30), Figures(39, 30)}, false, "direct", 0},
      {"direct region, faster tunnel that loses more", direct, false,
       {Figures(90, 30, 0, 1), Figures(90, 30, 0, 1), Figures(90, 30, 0, 1)}, false, "direct", 0},
      {"unmeasured at connect, tunnel clearly faster now", unmeasured, false,
       {tunnelFaster, tunnelFaster, tunnelFaster}, true, "tunnel", 1},
      {"always through the tunnel", tunnelled, true,
       {directFaster, directFaster, directFaster}, false, "tunnel", 0},
      {"nothing usable", tunnelled, false,
       {failed, Figures(0, 30), Figures(std::nan(""), 30), Figures(20, -1)}, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    catalog::Game game{.ID = "g", .AlwaysTunnel = c.always};
    // The 10 is the margin in ms that a direct region needs before the tunnel counts as better: 40
    // - 30 = 10 reaches it, 39 - 30 = 9 does not. A new track for each case keeps the runs apart.
    RegionTrack track(c.decision, game, 10, kSince);
    int changes = 0;
    // Record returns true when the stale mark turned in either direction. For direct, direct,
    // direct, tunnel it is true on the third and fourth round, which makes 2.
    for (const auto& m : c.rounds) changes += track.Record(m, kSince) ? 1 : 0;
    EXPECT_EQ(track.Stale(), c.wantStale);
    EXPECT_EQ(track.View().Stale, c.wantStale);
    EXPECT_EQ(track.View().Verdict, c.wantVerdict);
    EXPECT_EQ(changes, c.wantChanges);
  }
}

TEST(RegionTrack, FiguresAndSessionSummary) {
  RegionTrack track({"arena", "me", true, 81, "tunnel_faster"}, catalog::Game{.ID = "arena"}, 5,
                    kSince);
  LiveRegionView empty = track.View();
  EXPECT_EQ(empty.GameID, "arena");
  EXPECT_EQ(empty.RegionID, "me");
  EXPECT_EQ(empty.Decision, "tunnel");
  EXPECT_EQ(empty.Verdict, "");
  EXPECT_EQ(empty.Samples, 0);
  EXPECT_EQ(empty.DirectMs, std::nullopt) << "no figure before a measurement, never a 0";
  EXPECT_EQ(empty.GainMs, std::nullopt);
  EXPECT_EQ(empty.MeanGainMs, std::nullopt);
  EXPECT_EQ(empty.At, std::nullopt);
  EXPECT_EQ(empty.Since, kSince);

  // Different times for the rounds make it visible which one At came from: the failed round at t3
  // must leave it at t2.
  const Time t1 = Time::At(kSince.utc() + 30s), t2 = Time::At(kSince.utc() + 60s),
             t3 = Time::At(kSince.utc() + 90s), t4 = Time::At(kSince.utc() + 120s);
  track.Record(Figures(110, 29, 0, 1.5), t1);  // gain 81
  track.Record(Figures(100, 30), t2);          // 70
  track.Record(route::Measurement{}, t3);      // failed: the figures of t2 stay
  LiveRegionView v = track.View();
  EXPECT_EQ(v.DirectMs, 100);
  EXPECT_EQ(v.TunnelMs, 30);
  EXPECT_EQ(v.GainMs, 70);
  EXPECT_EQ(v.At, t2);
  EXPECT_EQ(v.Samples, 2);
  EXPECT_EQ(v.MeanGainMs, 75.5);
  EXPECT_EQ(v.MedianGainMs, 75.5) << "an even count takes the middle two";

  track.Record(Figures(40, 30, 2, 0.5), t4);  // gain 10
  v = track.View();
  EXPECT_EQ(v.Samples, 3);
  // The gains are now 81, 70 and 10: the mean is 161 / 3, about 53.7, which needs a comparison
  // that allows for rounding, and the middle value is 70.
  EXPECT_DOUBLE_EQ(*v.MeanGainMs, 161.0 / 3);
  EXPECT_EQ(v.MedianGainMs, 70);
  EXPECT_EQ(v.DirectLoss, 2);
  EXPECT_EQ(v.TunnelLoss, 0.5);
  EXPECT_EQ(v.Verdict, "tunnel");
}

TEST(RegionTrack, TheMedianFollowsTheLatestWindow) {
  RegionTrack track({"g", "me", true, 50, "tunnel_faster"}, catalog::Game{.ID = "g"}, 10, kSince);
  for (size_t i = 0; i < kGainWindow; ++i) track.Record(Figures(130, 30), kSince);  // gain 100
  // Just over half a window of low gains is enough to make them the majority in it. With a window
  // of 20, for example, 11 gains of 10 push out 11 of the 100s and leave 9, so both middle values
  // are 10.
  for (size_t i = 0; i < kGainWindow / 2 + 1; ++i) track.Record(Figures(40, 30), kSince);  // 10
  LiveRegionView v = track.View();
  EXPECT_EQ(v.Samples, static_cast<int64_t>(kGainWindow + kGainWindow / 2 + 1));
  EXPECT_EQ(v.MedianGainMs, 10) << "the older half fell out of the window";
  EXPECT_GT(*v.MeanGainMs, 60) << "the mean covers the whole session";
}

// ---- The Core measuring the chosen regions while connected ----

// A measurer run by a function of the region key; it records the route
// figures it was handed.
class FnMeasurer : public Measurer {
 public:
  std::function<route::Measurement(const Context&, const std::string& key)> fn;

  route::Measurement Measure(const Context& ctx, const quality::Result& via, const catalog::Game& g,
                             const catalog::Region& reg) const override {
    {
      // The lock covers the bookkeeping alone. Held across fn it would make the regions run one
      // after another, and a blocked fn would block Calls and Vias too.
      std::lock_guard lock(mu_);
      vias_.push_back(via.Metrics);
      ++calls_;
    }
    return fn(ctx, g.ID + "/" + reg.ID);
  }
  int Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<quality::Metrics> Vias() const {
    std::lock_guard lock(mu_);
    return vias_;
  }

 private:
  mutable std::mutex mu_;
  mutable int calls_ = 0;
  mutable std::vector<quality::Metrics> vias_;
};

struct LiveRegionsTest : ConnectTest {
  std::shared_ptr<FnMeasurer> fn = std::make_shared<FnMeasurer>();
  std::mutex directMu;
  // Against the fake tunnel's 30 ms, eu at 20 is decided direct, while me at 110 gains 80 ms and
  // is tunnelled.
  std::map<std::string, double> directMs{{"g1/eu", 20}, {"g1/me", 110}, {"g2/us", 90}};

  void SetUp() override {
    ConnectTest::SetUp();
    fn->fn = [this](const Context&, const std::string& key) { return Tunnel30(key); };
  }
  route::Measurement Tunnel30(const std::string& key) {
    std::lock_guard lock(directMu);
    return Figures(directMs.at(key), 30);
  }
  void SetDirect(const std::string& key, double ms) {
    std::lock_guard lock(directMu);
    directMs[key] = ms;
  }
  // Sets up one relay with its port open and the chosen games, then connects. Tests that change
  // regionEvery do so before this call, since the Core is made here. A failed ASSERT leaves this
  // helper alone, not the calling test.
  void ConnectGames(std::string games) {
    State({RelayJSON("a", "10.0.0.1")}, std::move(games));
    open = {"10.0.0.1:443"};
    Make(fn);
    ASSERT_TRUE(Connect());
  }
  LiveRegionView Region(const std::string& key) {
    for (const auto& r : core->Live().Regions) {
      if (r.GameID + "/" + r.RegionID == key) return r;
    }
    ADD_FAILURE() << "no region " << key;
    return {};
  }
};

TEST_F(LiveRegionsTest, EveryPeriodEachRegionAgainOverTheLiveRouteFigure) {
  ConnectGames(R"(["g1"])");
  EXPECT_EQ(regionTicks.Periods(), std::vector<Duration>{30s}) << "the default period";
  EXPECT_EQ(fn->Calls(), 2) << "the connect's own measurements";

  // Seeded with the connect's figures, before any tick.
  auto regions = core->Live().Regions;
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].RegionID, "eu");
  EXPECT_EQ(regions[0].Decision, "direct");
  EXPECT_EQ(regions[1].RegionID, "me");
  EXPECT_EQ(regions[1].Decision, "tunnel");
  EXPECT_EQ(regions[1].DirectMs, 110);
  EXPECT_EQ(regions[1].GainMs, 80);
  EXPECT_EQ(regions[1].Samples, 1);
  // The connect's own measurement is the first sample and dates the session, so At and Since are
  // still equal; the first round below moves At on.
  EXPECT_EQ(regions[1].At, regions[1].Since);

  // Route samples alone measure no region.
  udp.AnswerStats({.Sent = 5, .Received = 5, .P50 = 25, .LossPct = 0});
  ASSERT_TRUE(ticks.Step());
  ASSERT_TRUE(ticks.Step());
  EXPECT_EQ(fn->Calls(), 2);

  SetDirect("g1/me", 100);
  ASSERT_TRUE(regionTicks.Step());
  EXPECT_EQ(fn->Calls(), 4) << "one measurement per region per period";
  auto vias = fn->Vias();
  ASSERT_EQ(vias.size(), 4u);
  // The two regions may be measured in either order, but entries 0 and 1 come from the connect, so
  // entry 3 belongs to this round whichever region it is.
  EXPECT_TRUE(vias[3].OK);
  EXPECT_EQ(vias[3].PingMs, 25) << "the tunnel is timed over the newest route sample";

  LiveRegionView me = Region("g1/me");
  EXPECT_EQ(me.DirectMs, 100);
  EXPECT_EQ(me.GainMs, 70);
  EXPECT_EQ(me.Samples, 2);
  EXPECT_EQ(me.MeanGainMs, 75);
  EXPECT_NE(me.At, me.Since);

  // A route that lost its last sample gives the regions no figure this round.
  udp.AnswerStats({.Sent = 5, .Received = 0, .LossPct = 100});
  // The route sample has to come first: the region round uses the newest one, and with all 5
  // packets lost there is no route figure to measure over, so the measurer is not even called.
  ASSERT_TRUE(ticks.Step());
  ASSERT_TRUE(regionTicks.Step());
  EXPECT_EQ(fn->Calls(), 4);
  EXPECT_EQ(Region("g1/me").Samples, 2);

  Json j = core->Live();
  ASSERT_TRUE(j["regions"].is_array());
  EXPECT_EQ(j["regions"][1]["gain_ms"], 70);
  EXPECT_EQ(j["regions"][1]["decision"], "tunnel");
  EXPECT_EQ(j["regions"][1]["verdict"], "tunnel");
  EXPECT_EQ(j["regions"][1]["stale"], false);
}

TEST_F(LiveRegionsTest, RegionsRunInParallelUnderADeadlineShorterThanThePeriod) {
  // Half of this period, 200 ms, is the time a round gives its measurements; it is short so that
  // the one waiting for its deadline ends soon.
  regionEvery = 400ms;
  ConnectGames(R"(["g1","g2"])");

  // me and us wait for each other, so they finish only when measured at once;
  // eu never finishes before its context ends.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::optional<Duration> euLeft;
  bool euEnded = false;
  fn->fn = [&](const Context& ctx, const std::string& key) {
    if (key == "g1/eu") {
      // Read on entry, before waiting, so it tells how much time the round granted; a moment has
      // passed already, hence the check for at most 200 ms rather than equality.
      auto left = *ctx.Deadline() - Clock::now();
      ctx.Wait();
      std::lock_guard lock(mu);
      euLeft = left;
      euEnded = true;
      cv.notify_all();
      return Figures(1, 1);  // too late to be used
    }
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // The first to arrive sleeps until the second does. Were they measured one after another, the
    // first would sit here until kWait ran out.
    cv.wait_for(lock, kWait, [&] { return arrived == 2; });
    lock.unlock();
    return Tunnel30(key);
  };
  SetDirect("g1/me", 105);
  SetDirect("g2/us", 95);
  ASSERT_TRUE(regionTicks.Step());

  EXPECT_EQ(Region("g1/me").DirectMs, 105);
  EXPECT_EQ(Region("g2/us").DirectMs, 95);
  LiveRegionView eu = Region("g1/eu");
  EXPECT_EQ(eu.Samples, 1) << "the late measurement is dropped";
  EXPECT_EQ(eu.DirectMs, 20) << "the connect's figures stay";
  std::unique_lock lock(mu);
  // The round may be over before eu has written its values, and eu writes to locals of this test,
  // so its end is awaited before they are read.
  ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return euEnded; })) << "its context never ended";
  ASSERT_TRUE(euLeft);
  EXPECT_LE(*euLeft, 200ms) << "half the period";
}

TEST_F(LiveRegionsTest, StaleAfterThreeRoundsInARowNotTwo) {
  CapturedLog logged;
  ConnectGames(R"(["g1"])");
  SetDirect("g1/me", 20);  // the far region's direct path got fast
  ASSERT_TRUE(regionTicks.Step());
  ASSERT_TRUE(regionTicks.Step());
  LiveRegionView me = Region("g1/me");
  EXPECT_EQ(me.Verdict, "direct");
  EXPECT_FALSE(me.Stale) << "two rounds are not enough";

  ASSERT_TRUE(regionTicks.Step());
  EXPECT_TRUE(Region("g1/me").Stale);
  // eu was decided direct at 20 ms against 30 ms and still measures so, which shows that the runs
  // are counted per region.
  EXPECT_FALSE(Region("g1/eu").Stale);
  auto lines = logged.Messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "live: g1/me: the other path was better 3 times in a row (direct 20 ms, "
                      "tunnel 30 ms); a reconnect would decide again"),
            lines.end());
  EXPECT_EQ(core->Status().Decisions[1].UseTunnel, true) << "never re-routed by itself";
  EXPECT_EQ(engine.Events(), std::vector<std::string>{"start"});
}

TEST_F(LiveRegionsTest, DisconnectWaitsForNoMeasurementAndNothingRunsAfterwards) {
  // With half the period as its deadline the held round has 30 s, so that deadline does not
  // interfere with the disconnect under test.
  regionEvery = 60s;
  ConnectGames(R"(["g1"])");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered, left;
  std::atomic<bool> once{false}, finished{false};
  fn->fn = [&, released](const Context&, const std::string& key) {
    // One measurement that ignores its cancellation until the test lets it go.
    if (key == "g1/me" && !once.exchange(true)) {
      // A promise can be set once and a second set_value throws, so the exchange lets a single
      // call into this branch; later ones measure normally.
      entered.set_value();
      released.wait();
      finished = true;
      left.set_value();
    }
    return Tunnel30(key);
  };
  auto step = velmora::testing::Async([&] { return regionTicks.Step(); });
  ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);

  auto disconnect = velmora::testing::Async([&] { return core->Disconnect(); });
  // The outcome is kept in a variable and checked without leaving the test: an early return here
  // would skip the release below while the measurement is still held.
  bool prompt = disconnect.wait_for(kWait) == std::future_status::ready;
  EXPECT_TRUE(prompt) << "disconnect waited for a running measurement";
  EXPECT_FALSE(finished);
  release.set_value();
  // The held measurement writes to this test's locals: it must be done before they go.
  ASSERT_EQ(left.get_future().wait_for(kWait), std::future_status::ready);
  ASSERT_TRUE(disconnect.get());
  EXPECT_TRUE(step.get());
  EXPECT_TRUE(regionTicks.Stopped());
  EXPECT_TRUE(core->Live().Regions.empty());

  int calls = fn->Calls();
  EXPECT_TRUE(regionTicks.Step()) << "a stopped ticker";
  EXPECT_EQ(fn->Calls(), calls) << "nothing measured while disconnected";
  EXPECT_TRUE(core->Live().Regions.empty());
}

TEST_F(LiveRegionsTest, NothingWhileTheEngineIsNotRunning) {
  ConnectGames(R"(["g1"])");
  engine.SetPhase(engine::kStarting);
  // A starting engine skips the round but keeps the ticker alive; a failed one stops it. The 2
  // calls are those of the connect in both cases.
  ASSERT_TRUE(regionTicks.Step());
  EXPECT_EQ(fn->Calls(), 2);
  engine.SetPhase(engine::kFailed);
  ASSERT_TRUE(regionTicks.Step());
  EXPECT_TRUE(regionTicks.WaitStopped()) << "a failed engine ends the measuring";
  EXPECT_EQ(fn->Calls(), 2);
}

// ---- The wire form ----

TEST(LiveRegionsJSON, AddedBesideTheOldKeys) {
  LiveRegionView r{.GameID = "arena", .RegionID = "me", .DirectMs = 110, .DirectLoss = 0,
                   .TunnelMs = 29, .TunnelLoss = 0.5, .GainMs = 81, .Decision = "tunnel",
                   .Verdict = "tunnel", .At = Time::At(kSince.utc() + 30s), .Since = kSince,
                   .MeanGainMs = 80.5, .MedianGainMs = 81, .Samples = 2, .Stale = false};
  // The second region has no measurement: its figures and its time must be written as null, not
  // left out and not as 0.
  LiveView view{.Regions = {r, LiveRegionView{.GameID = "arena", .RegionID = "eu",
                                              .Decision = "direct", .Since = kSince}}};
  Json j = view;
  EXPECT_EQ(json::Dump(j),
            R"({"points":[],"route_name":"","decisions":[],"regions":[)"
            R"({"game_id":"arena","region_id":"me","direct_ms":110.0,"direct_loss":0.0,)"
            R"("tunnel_ms":29.0,"tunnel_loss":0.5,"gain_ms":81.0,"decision":"tunnel",)"
            R"("verdict":"tunnel","at":"2026-03-01T00:00:30Z","since":"2026-03-01T00:00:00Z",)"
            R"("mean_gain_ms":80.5,"median_gain_ms":81.0,"samples":2,"stale":false},)"
            R"({"game_id":"arena","region_id":"eu","direct_ms":null,"direct_loss":null,)"
            R"("tunnel_ms":null,"tunnel_loss":null,"gain_ms":null,"decision":"direct",)"
            R"("verdict":"","at":null,"since":"2026-03-01T00:00:00Z","mean_gain_ms":null,)"
            R"("median_gain_ms":null,"samples":0,"stale":false}]})");

  // What a client reads and writes again is what the service wrote.
  LiveView back = j.get<LiveView>();
  EXPECT_EQ(back.Regions, view.Regions);
  Json again = back;
  EXPECT_EQ(json::Dump(again), json::Dump(j));

  // A service that predates the field still reads as no regions.
  LiveView old =
      json::ParseValue(R"({"points":[],"route_name":"r","decisions":[]})").value().get<LiveView>();
  EXPECT_TRUE(old.Regions.empty());
}

}  // namespace
}  // namespace velmora::core::testing
