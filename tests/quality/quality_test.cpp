/*
 * Checks how routes are listed, probed, graded and ranked, with no network and no real clock.
 * Small builders make relays, entries, routes and entry-to-relay legs, and the first tests feed
 * these to one free function each. The later tests drive Tester, whose Legs, Now, Probe and
 * StreamProbe functions are replaced here: Leg picks the stored leg for a route, and Test joins it
 * with a probe of the first hop. FakeProbes answers those probes from a table that has to be
 * filled before Test starts its runs.
 */
#include "quality/quality.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace velmora::quality {
namespace {

using namespace std::chrono_literals;
using controlapi::Entry;
using controlapi::ProbeLeg;
using controlapi::Relay;
using udpecho::Stats;
using SysTime = std::chrono::system_clock::time_point;

Relay MakeRelay(std::string id, std::string protocol, std::string addr = "198.51.100.1",
                int64_t echoPort = 7000) {
  Relay r;
  r.ID = id;
  r.Name = "Relay " + id;
  r.Addr = std::move(addr);
  r.Protocol = std::move(protocol);
  r.EchoPort = echoPort;
  return r;
}

Entry MakeEntry(std::string id, std::string addr = "203.0.113.5", int64_t echoPort = 9000) {
  Entry e;
  e.ID = id;
  e.Name = "Entry " + id;
  e.Addr = std::move(addr);
  e.EchoPort = echoPort;
  return e;
}

Route Direct(const Relay& r) { return Route{r.ID, r.Name, std::nullopt, r}; }
// Joins IDs with ">" and names with " > ", the form Routes is expected to produce: entry E and
// relay B give "E>B" and "Entry E > Relay B".
Route Through(const Entry& e, const Relay& r) {
  return Route{e.ID + ">" + r.ID, e.Name + " > " + r.Name, e, r};
}

// Leg stamps are counted back from this fixed instant and the test clocks start at it, so ages are
// exact and do not depend on when the tests run.
const SysTime kNow = SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + 12h;

// A leg belongs to a route when its entry ID and the region text built from the relay ID both
// match. The stamp is kNow minus age, so a negative age lies in the future: -1h is stamped one
// hour after kNow. The cast is explicit because chrono does not convert to a coarser tick on its
// own.
ProbeLeg LegFor(const Entry& e, const Relay& r, Duration age, double rtt = 30, double loss = 0,
                double jitter = 2) {
  return ProbeLeg{e.ID, controlapi::RelayLegRegion(r.ID), rtt, loss, jitter,
                  Time::At(std::chrono::time_point_cast<Time::Instant::duration>(kNow - age))};
}

std::vector<std::string> Ids(const std::vector<Route>& routes) {
  std::vector<std::string> ids;
  for (const auto& r : routes) ids.push_back(r.ID);
  return ids;
}

TEST(Routes, RelaysFirstThenEntriesToShadowsocksRelays) {
  controlapi::ConfigDoc config;
  // D differs from B and C only by its capital letter. It is still listed as a direct route but
  // gets no route through E or F, so the protocol is compared with case. That makes 4 direct
  // routes plus 2 entries times 2 relays, 8 in all.
  config.Relays = {MakeRelay("A", "hysteria2"), MakeRelay("B", "shadowsocks"), MakeRelay("C", "shadowsocks"),
                   MakeRelay("D", "Shadowsocks")};
  config.Entries = {MakeEntry("E"), MakeEntry("F")};
  auto routes = Routes(config);
  EXPECT_EQ(Ids(routes), (std::vector<std::string>{"A", "B", "C", "D", "E>B", "E>C", "F>B", "F>C"}));
  EXPECT_EQ(routes[4].Name, "Entry E > Relay B");
  EXPECT_EQ(routes[4].Entry, config.Entries[0]);
  EXPECT_EQ(routes[4].Relay, config.Relays[1]);
  EXPECT_EQ(routes[0].Name, "Relay A");
  EXPECT_FALSE(routes[0].Entry.has_value());
}

TEST(Routes, EmptyConfiguration) { EXPECT_TRUE(Routes(controlapi::ConfigDoc{}).empty()); }

// The address is that of the entry if the route has one, else of the relay, and echo port 0 gives
// no address. An IPv6 literal is bracketed so that its colons cannot be confused with the one
// before the port.
TEST(EchoAddr, FirstHopAddress) {
  struct Case {
    Route route;
    std::optional<std::string> want;
  };
  Relay relay = MakeRelay("R", "shadowsocks", "198.51.100.1", 7000);
  std::vector<Case> cases{
      {Direct(relay), "198.51.100.1:7000"},
      {Direct(MakeRelay("N", "shadowsocks", "relay.example", 7)), "relay.example:7"},
      {Direct(MakeRelay("Z", "shadowsocks", "198.51.100.1", 0)), std::nullopt},
      {Through(MakeEntry("E", "2001:db8::1", 9000), relay), "[2001:db8::1]:9000"},
      {Through(MakeEntry("E", "203.0.113.5", 9000), relay), "203.0.113.5:9000"},
      // The entry's echo port decides, not the relay's.
      {Through(MakeEntry("E", "203.0.113.5", 0), relay), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(EchoAddr(c.route), c.want) << c.route.ID;
}

// The same relay is used both times, so the answer can depend only on whether the route has an
// entry.
TEST(FirstHopTCP, EntriesOverTCPRelaysOverUDP) {
  Relay relay = MakeRelay("R", "shadowsocks");
  EXPECT_FALSE(FirstHopTCP(Direct(relay)));
  EXPECT_TRUE(FirstHopTCP(Through(MakeEntry("E"), relay)));
}

TEST(Compose, Cases) {
  // The run has ping 20, P95 40, jitter 3 and loss 10; the leg adds 30 ms, loss 10 and jitter 2.
  // Times and jitter are summed: 20+30=50, 40+30=70, 3+2=5. Losses combine through what survives
  // both hops: 0.9*0.9=0.81 arrives, so 19 percent is lost, not 20.
  Stats run{50, 45, 20, 21, 40, 3, 10};
  ProbeLeg leg{"E", "relay:R", 30, 10, 2, {}};
  // A leg that loses 100 percent or more gives empty metrics with OK false, the same as a run
  // without echoes, and not a measured loss of 100.
  ProbeLeg deadLeg{"E", "relay:R", 30, 100, 2, {}};
  ProbeLeg overLeg{"E", "relay:R", 30, 120, 2, {}};
  struct Case {
    const char* name;
    Stats st;
    std::optional<ProbeLeg> leg;
    Metrics want;
  };
  std::vector<Case> cases{
      {"direct", run, std::nullopt, {true, 20, 40, 3, 10}},
      {"with leg", run, leg, {true, 50, 70, 5, 19}},
      {"nothing echoed", Stats{50, 0, 0, 0, 0, 0, 100}, std::nullopt, {}},
      {"nothing echoed with leg", Stats{50, 0, 0, 0, 0, 0, 100}, leg, {}},
      {"leg lost everything", run, deadLeg, {}},
      {"leg above 100", run, overLeg, {}},
  };
  for (const auto& c : cases) {
    Metrics got = Compose(c.st, c.leg);
    EXPECT_EQ(got.OK, c.want.OK) << c.name;
    EXPECT_DOUBLE_EQ(got.PingMs, c.want.PingMs) << c.name;
    EXPECT_DOUBLE_EQ(got.P95Ms, c.want.P95Ms) << c.name;
    EXPECT_DOUBLE_EQ(got.JitterMs, c.want.JitterMs) << c.name;
    // Loss comes from multiplying fractions, which binary floating point cannot hold exactly, so
    // it gets a tolerance. The other values are sums of small whole numbers and are compared as
    // doubles.
    EXPECT_NEAR(got.LossPct, c.want.LossPct, 1e-9) << c.name;
  }
}

// Good needs loss below 1 and jitter below 15; loss from 5 or jitter from 40 is bad; what lies
// between is poor. The worse of the two decides: loss 0 with jitter 40 is bad.
TEST(GradeOf, Boundaries) {
  struct Case {
    double loss;
    double jitter;
    std::string want;
  };
  std::vector<Case> cases{
      {0, 0, "good"},       {0.99, 14.99, "good"}, {1, 0, "poor"},     {0.5, 15, "poor"},
      {4.9, 39.9, "poor"},  {0, 39.99, "poor"},    {5, 0, "bad"},      {0, 40, "bad"},
      {4.99, 40, "bad"},    {100, 0, "bad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GradeOf(Metrics{true, 50, 60, c.jitter, c.loss}), c.want)
        << "loss " << c.loss << " jitter " << c.jitter;
  }
  // Default metrics have zero loss and jitter, which would pass as good; OK being false has to be
  // looked at first.
  EXPECT_EQ(GradeOf(Metrics{}), "unknown");
}

// With ok false the given numbers are dropped and the metrics stay at their defaults. Jitter is
// fixed at 1, under the limit for good, so the grade follows from loss alone.
Result R(std::string id, double loss, double p95, double ping = 10, bool ok = true) {
  Result r;
  r.Route.ID = std::move(id);
  r.Metrics = ok ? Metrics{true, ping, p95, 1, loss} : Metrics{};
  r.Grade = GradeOf(r.Metrics);
  return r;
}

// Better asks whether a ranks strictly above b. A result with OK beats one without; then loss
// decides if it differs by more than 0.5, then lower P95, then lower ping. A complete tie is
// false, which is how Best comes to keep the earlier result.
TEST(Better, Cases) {
  struct Case {
    const char* name;
    Result a, b;
    bool want;
  };
  // 1.5 and 1.0 are exact in binary, so their difference is exactly 0.5 and these rows test the
  // edge of the tolerance without rounding noise.
  std::vector<Case> cases{
      {"clearly less loss", R("a", 0, 90), R("b", 0.6, 10), true},
      {"clearly more loss", R("a", 0.6, 10), R("b", 0, 90), false},
      {"a 0.5 lossier counts as equal: P95 decides", R("a", 1.5, 60), R("b", 1.0, 80), true},
      {"a 0.5 less lossy counts as equal: P95 decides", R("a", 1.0, 80), R("b", 1.5, 60), false},
      {"lower P95 within tolerance", R("a", 1.4, 60), R("b", 1.0, 80), true},
      {"higher P95 within tolerance", R("a", 1.0, 80), R("b", 1.4, 60), false},
      {"equal P95: lower ping", R("a", 0, 60, 20), R("b", 0, 60, 25), true},
      {"equal P95: higher ping", R("a", 0, 60, 25), R("b", 0, 60, 20), false},
      {"complete tie", R("a", 0, 60, 20), R("b", 0, 60, 20), false},
      {"only a has OK", R("a", 0, 0, 0, true), R("b", 0, 0, 0, false), true},
      {"only b has OK", R("a", 0, 0, 0, false), R("b", 0, 0, 0, true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Better(c.a, c.b), c.want) << c.name;
}

TEST(Best, Cases) {
  struct Case {
    const char* name;
    std::vector<Result> results;
    std::optional<std::string> want;
  };
  // For order c a b: a replaces c because 0.8 less loss is beyond the tolerance, then b replaces a
  // because 0.4 is within it and P95 40 is below 50. Since the relation can run in a circle,
  // Better is no valid ordering for std::sort, and replacing the single pass by a sort would
  // change these answers.
  std::vector<Case> cases{
      {"empty", {}, std::nullopt},
      {"nothing OK", {R("a", 0, 0, 0, false), R("b", 0, 0, 0, false)}, std::nullopt},
      {"losses within 0.5: lower P95 wins", {R("a", 1.0, 80), R("b", 1.4, 60)}, "b"},
      {"loss clearly higher loses", {R("a", 1.0, 80), R("b", 2.0, 60)}, "a"},
      {"tie keeps the earlier", {R("a", 0, 60, 20), R("b", 0, 60, 20)}, "a"},
      {"skips results without OK", {R("x", 0, 1, 1, false), R("a", 3, 80)}, "a"},
      // Within the tolerance b beats a and c beats b, yet a beats c by loss:
      // the single pass in list order decides.
      {"order a b c", {R("a", 0, 50), R("b", 0.4, 40), R("c", 0.8, 30)}, "c"},
      {"order c a b", {R("c", 0.8, 30), R("a", 0, 50), R("b", 0.4, 40)}, "b"},
      {"order b c a", {R("b", 0.4, 40), R("c", 0.8, 30), R("a", 0, 50)}, "a"},
  };
  for (const auto& c : cases) {
    auto got = Best(c.results);
    // Stops the test on a mismatch, so that c.want is known to hold a value when it is
    // dereferenced below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->Route.ID, *c.want) << c.name;
    }
  }
}

// Gives a Tester that is ready for Leg; a test that calls Test sets the probe functions itself.
// The legs are captured by value because the function outlives this parameter. A maxAge of zero
// selects the built-in limit of 15 minutes.
Tester TesterWithLegs(std::vector<ProbeLeg> legs, Duration maxAge = Duration(0)) {
  Tester t;
  t.Legs = [legs] { return legs; };
  t.Now = [] { return kNow; };
  t.MaxLegAge = maxAge;
  return t;
}

TEST(TesterLeg, Freshness) {
  Entry e = MakeEntry("E");
  Relay r = MakeRelay("R", "shadowsocks");
  Relay other = MakeRelay("S", "shadowsocks");
  ProbeLeg stale = LegFor(e, r, 16min);
  ProbeLeg zeroTime = LegFor(e, r, 0s);
  // Only the stamp is cleared; entry and region still match, so the refusal can come from nothing
  // but the missing time.
  zeroTime.UpdatedAt = Time{};
  struct Case {
    const char* name;
    std::vector<ProbeLeg> legs;
    Duration maxAge;
    bool want;
  };
  // The limit is inclusive: 15 minutes passes, 15 minutes and 1 second does not. A future stamp
  // has a negative age and so is under the limit. The search ends at the first leg that matches
  // entry and relay, so a leg of 16 minutes hides a fresh one behind it.
  std::vector<Case> cases{
      {"exactly 15 minutes old", {LegFor(e, r, 15min)}, Duration(0), true},
      {"one second older", {LegFor(e, r, 15min + 1s)}, Duration(0), false},
      {"stamped in the future", {LegFor(e, r, -1h)}, Duration(0), true},
      {"zero time", {zeroTime}, Duration(0), false},
      {"negative maximum acts as 15 minutes", {LegFor(e, r, 14min)}, Duration(-1s), true},
      {"own maximum age", {LegFor(e, r, 61s)}, Duration(1min), false},
      {"none for this relay", {LegFor(e, other, 1s)}, Duration(0), false},
      {"none from this entry", {LegFor(MakeEntry("F"), r, 1s)}, Duration(0), false},
      {"first match decides even when stale", {stale, LegFor(e, r, 1s)}, Duration(0), false},
      {"no legs", {}, Duration(0), false},
  };
  for (const auto& c : cases) {
    auto got = TesterWithLegs(c.legs, c.maxAge).Leg(Through(e, r));
    EXPECT_EQ(got.OK, c.want) << c.name;
    EXPECT_EQ(got.Leg.has_value(), c.want) << c.name;
  }
}

TEST(TesterLeg, DirectRouteNeedsNoLeg) {
  // OK without a leg means that none is needed. A route through an entry whose leg is missing or
  // stale returns OK false instead, so callers have to look at OK and not just at whether Leg is
  // set.
  auto got = TesterWithLegs({}).Leg(Direct(MakeRelay("R", "hysteria2")));
  EXPECT_TRUE(got.OK);
  EXPECT_FALSE(got.Leg.has_value());
}

TEST(TesterLeg, FetchesLegsAndTimeOnEveryCall) {
  Entry e = MakeEntry("E");
  Relay r = MakeRelay("R", "shadowsocks");
  SysTime now = kNow;
  Tester t;
  // Both functions capture by reference, so moving now forward reaches the Tester. The leg keeps
  // its stamp of kNow and is 16 minutes old at the second call, over the limit; a cached clock
  // reading would still accept it.
  t.Legs = [&] { return std::vector<ProbeLeg>{LegFor(e, r, 0s)}; };
  t.Now = [&] { return now; };
  EXPECT_TRUE(t.Leg(Through(e, r)).OK);
  now += 16min;
  EXPECT_FALSE(t.Leg(Through(e, r)).OK);
}

// A probe double: records each call, answers from a table by address, and
// can hold every run until `parties` runs have started.
class FakeProbes {
 public:
  struct Call {
    std::string transport, address;
    int64_t count;
    Duration interval;
  };

  // The transport is fixed here because a probe function is not told it; that lets UDP and TCP
  // runs to one address have separate answers. The returned function keeps a pointer to this
  // object, which must therefore outlive its use.
  udpecho::ProbeFunc For(std::string transport) {
    return [this, transport](const Context&, const std::string& address, int64_t count,
                             Duration interval) -> velmora::Result<Stats> {
      std::unique_lock lock(mu_);
      calls_.push_back({transport, address, count, interval});
      // Wakes the runs already held, since this call may be the one that completes the number.
      // Waiting releases the mutex, so further runs can get in and record themselves.
      cv_.notify_all();
      // If runs were started one after another, the first would wait for others that cannot come;
      // after 5 seconds it fails instead of hanging. With parties_ at 0 the condition holds at
      // once and nothing is held.
      if (!cv_.wait_for(lock, 5s, [&] { return calls_.size() >= parties_; })) {
        return std::unexpected(Error("runs were not started in parallel"));
      }
      auto it = answers_.find(transport + " " + address);
      // An address without an answer acts as a failed probe, so a test makes a relay dead by
      // leaving it out of the table.
      if (it == answers_.end()) return std::unexpected(Error("connection refused"));
      return it->second;
    };
  }

  void Answer(std::string key, Stats st) { answers_[std::move(key)] = st; }
  void WaitForParties(size_t n) { parties_ = n; }
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::map<std::string, Stats> answers_;
  size_t parties_ = 0;
};

TEST(TesterTest, ProbesEachFirstHopOnceAndGradesEveryRoute) {
  Relay a = MakeRelay("A", "hysteria2", "198.51.100.1", 7000);
  Relay b = MakeRelay("B", "shadowsocks", "198.51.100.2", 7000);
  Relay noEcho = MakeRelay("N", "shadowsocks", "198.51.100.3", 0);
  Relay dead = MakeRelay("D", "shadowsocks", "198.51.100.4", 7000);
  // The entry shares its address and port with relay A, but is probed over TCP.
  Entry e = MakeEntry("E", "198.51.100.1", 7000);
  // Seven routes need four runs: UDP to A, B and D, and one TCP run to E that its three routes
  // share. N has echo port 0 and gets none.
  std::vector<Route> routes{Direct(a), Direct(b), Direct(noEcho), Direct(dead),
                            Through(e, a), Through(e, b), Through(e, dead)};

  FakeProbes probes;
  probes.Answer("udp 198.51.100.1:7000", Stats{50, 50, 20, 21, 30, 2, 0});
  probes.Answer("udp 198.51.100.2:7000", Stats{50, 49, 25, 26, 40, 20, 2});
  probes.Answer("tcp 198.51.100.1:7000", Stats{50, 45, 10, 11, 12, 1, 10});
  probes.WaitForParties(4);  // udp A, udp B, udp D, tcp E: all at once

  // The leg to B is 20 minutes old but has the better numbers, so using it by mistake would give
  // route E>B a grade. D has no leg here.
  Tester t = TesterWithLegs({LegFor(e, a, 1min, 30, 10, 2), LegFor(e, b, 20min, 5, 0, 0)});
  t.Probe = probes.For("udp");
  t.StreamProbe = probes.For("tcp");
  auto results = t.Test(Context::Background(), routes, 50);

  auto calls = probes.Calls();
  ASSERT_EQ(calls.size(), 4u);
  // Parallel runs are recorded in varying order, so they are compared without order; a multiset
  // still shows a repeated run.
  std::multiset<std::string> keys;
  for (const auto& c : calls) {
    keys.insert(c.transport + " " + c.address);
    EXPECT_EQ(c.count, 50);
    // Test is given only the number of packets; the spacing of 40 ms is its own choice.
    EXPECT_EQ(c.interval, 40ms);
  }
  EXPECT_EQ(keys, (std::multiset<std::string>{"udp 198.51.100.1:7000", "udp 198.51.100.2:7000",
                                              "udp 198.51.100.4:7000", "tcp 198.51.100.1:7000"}));

  // Results come one per route in the order given, whichever run ends first. The assertion also
  // keeps the indexing below within bounds.
  ASSERT_EQ(results.size(), routes.size());
  for (size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(results[i].Route, routes[i]);

  EXPECT_EQ(results[0].Metrics, (Metrics{true, 20, 30, 2, 0}));
  EXPECT_EQ(results[0].Grade, "good");
  EXPECT_EQ(results[1].Grade, "poor");       // loss 2, jitter 20
  EXPECT_EQ(results[2].Grade, "unknown");    // no echo port: not probed
  EXPECT_EQ(results[3].Grade, "unknown");    // its probe failed
  EXPECT_EQ(results[3].Metrics, Metrics{});
  // Through E to A: the TCP run plus a fresh leg.
  EXPECT_TRUE(results[4].Metrics.OK);
  // Ping is 10+30, P95 12+30 and jitter 1+2. Each hop loses 10 percent, so 19 percent is lost in
  // total, which is over the 5 that makes a route bad.
  EXPECT_DOUBLE_EQ(results[4].Metrics.PingMs, 40);
  EXPECT_DOUBLE_EQ(results[4].Metrics.P95Ms, 42);
  EXPECT_DOUBLE_EQ(results[4].Metrics.JitterMs, 3);
  EXPECT_NEAR(results[4].Metrics.LossPct, 19, 1e-9);
  EXPECT_EQ(results[4].Grade, "bad");
  // Through E to B: the entry answers, but its leg is 20 minutes old.
  EXPECT_EQ(results[5].Metrics, Metrics{});
  EXPECT_EQ(results[5].Grade, "unknown");
  // Through E to D: no leg at all.
  EXPECT_EQ(results[6].Grade, "unknown");
}

TEST(TesterTest, TwoRoutesThroughOneEntryShareOneRunWithTheirOwnLegs) {
  Entry e = MakeEntry("E", "203.0.113.5", 9000);
  Relay b = MakeRelay("B", "shadowsocks");
  Relay c = MakeRelay("C", "shadowsocks");
  FakeProbes probes;
  probes.Answer("tcp 203.0.113.5:9000", Stats{50, 50, 10, 10, 12, 1, 0});
  Tester t = TesterWithLegs({LegFor(e, b, 1min, 30), LegFor(e, c, 1min, 70)});
  t.Probe = probes.For("udp");
  t.StreamProbe = probes.For("tcp");
  // The one run of 10 ms is joined with a different leg for each route: 10+30=40 and 10+70=80. The
  // count of 1500 has to reach the probe unchanged.
  auto results = t.Test(Context::Background(), {Through(e, b), Through(e, c)}, 1500);
  ASSERT_EQ(probes.Calls().size(), 1u);
  EXPECT_EQ(probes.Calls()[0].count, 1500);
  EXPECT_DOUBLE_EQ(results[0].Metrics.PingMs, 40);
  EXPECT_DOUBLE_EQ(results[1].Metrics.PingMs, 80);
}

TEST(TesterTest, NoRoutesNoProbes) {
  FakeProbes probes;
  Tester t;
  t.Probe = probes.For("udp");
  EXPECT_TRUE(t.Test(Context::Background(), {}, 50).empty());
  EXPECT_TRUE(probes.Calls().empty());
}

}  // namespace
}  // namespace velmora::quality
