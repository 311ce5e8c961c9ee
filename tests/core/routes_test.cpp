/*
 * Checks how a route is picked from test results and how a Core tests routes, lists them and
 * reuses a test when it selects one for a connect. The first tests call the choosing and list
 * functions with results built by hand. The rest run on RoutesFixture, which replaces probes,
 * dialling and both clocks: typically a test signs in, makes a Core, syncs a configuration, fills
 * echoes and then calls TestRoutes or routeFor. Probes run on several threads, so the fixture's
 * maps, counters and clocks are kept under mu. The number of probe runs tells whether a selection
 * reused earlier results or tested again.
 */
#include <condition_variable>
#include <set>

#include "background.h"
#include "core/routes.h"
#include "fixture.h"

namespace velmora::core::testing {
namespace {

using RouteResult = quality::Result;

// ---- choosing among results ----

RouteResult R(std::string id, double ping, double loss = 0, double p95 = 0, bool ok = true) {
  RouteResult r;
  r.Route.ID = id;
  r.Route.Name = "name " + id;
  // The relay is what follows the '>': "e>a" goes through entry e to relay a, while a plain "a" is
  // its own relay. Legs are matched by this id.
  r.Route.Relay.ID = id.substr(id.find('>') == std::string::npos ? 0 : id.find('>') + 1);
  // A p95 of 0 means the same as the ping. With ok false the metrics keep their defaults and the
  // ping given is dropped.
  if (ok) r.Metrics = {.OK = true, .PingMs = ping, .P95Ms = p95 ? p95 : ping, .LossPct = loss};
  r.Grade = ok ? "good" : "unknown";
  return r;
}

controlapi::ProbeLeg L(std::string relay, std::string region, double rtt, double loss = 0) {
  return {.RelayID = std::move(relay), .RegionID = std::move(region), .RTTMs = rtt, .LossPct = loss};
}

TEST(AutoPick, ScoresCandidatesWithinTheLossTolerance) {
  // A score sums over these two regions the ping plus the region's leg, 1000 for a missing one. In
  // "legs count" a gets 50 + 20 + 50 + 20 = 140 and b 30 + 20 + 30 + 1000 = 1060, so a wins
  // although b is nearer.
  const std::vector<catalog::Game> oneGame = {G("g", {"eu", "as"})};
  struct Case {
    std::string name;
    std::vector<RouteResult> results;
    std::vector<catalog::Game> games;
    std::vector<controlapi::ProbeLeg> legs;
    std::string want;  // empty: none
  } cases[] = {
      {"nothing OK", {R("a", 10, 0, 0, false)}, oneGame, {}, ""},
      {"no games: the best result", {R("a", 50, 0, 60), R("b", 20, 0, 90)}, {}, {}, "a"},
      // No legs: every candidate scores 2 x (ping + 1000); the lowest ping among
      // those within 0.5 loss points of the best wins.
      {"no legs", {R("a", 50, 0, 60), R("b", 30, 0.5, 90), R("c", 10, 1.0, 20)}, oneGame, {}, "b"},
      {"much faster with a point more loss", {R("a", 80), R("c", 5, 1.0)}, oneGame, {}, "a"},
      {"legs count",
       {R("a", 50), R("b", 30)},
       oneGame,
       {L("a", "eu", 20), L("a", "as", 20), L("b", "eu", 20)},
       "a"},
      {"a leg that lost everything counts as 1000",
       {R("a", 50), R("b", 60)},
       oneGame,
       {L("a", "eu", 20, 100), L("a", "as", 20), L("b", "eu", 20), L("b", "as", 20)},
       "b"},
      {"only the first matching leg counts",
       {R("a", 50), R("b", 60)},
       oneGame,
       {L("a", "eu", 500), L("a", "eu", 1), L("a", "as", 1), L("b", "eu", 1), L("b", "as", 1)},
       "b"},
      {"equal scores: Better decides", {R("a", 40, 0, 90), R("b", 40, 0, 50)}, oneGame, {}, "b"},
      {"complete tie: the earlier stays", {R("a", 40), R("b", 40)}, oneGame, {}, "a"},
  };
  for (const auto& c : cases) {
    // In the case of the repeated leg, the first one of 500 gives a the sum 50 + 500 + 50 + 1 =
    // 601 against 122 for b. Taking the later leg of 1 would give 102 and turn the choice to a.
    auto got = autoPick(c.results, c.games, c.legs);
    EXPECT_EQ(got ? got->Route.ID : "", c.want) << c.name;
  }
}

TEST(Pick, HonoursAChoiceThatMeasuredOK) {
  std::vector<RouteResult> results = {R("a", 10), R("b", 90, 0, 0), R("c", 0, 0, 0, false)};
  std::vector<catalog::Game> games = {G("g", {"eu"})};
  // b is far slower than a, yet a choice that measured OK is taken as it is; the three calls below
  // fall back to the automatic pick.
  EXPECT_EQ(pick(results, "b", games, {})->Route.ID, "b");
  EXPECT_EQ(pick(results, "c", games, {})->Route.ID, "a");     // measured unknown
  EXPECT_EQ(pick(results, "gone", games, {})->Route.ID, "a");  // no longer listed
  EXPECT_EQ(pick(results, "", games, {})->Route.ID, "a");

  // The chosen mark shows the route that would be used, not the stored wish: c measured unknown,
  // so the mark is on a.
  auto views = routeViews(results, "c", games, {});
  ASSERT_EQ(views.size(), 3u);
  EXPECT_TRUE(views[0].Chosen);
  EXPECT_FALSE(views[1].Chosen);
  EXPECT_FALSE(views[2].Chosen);
  EXPECT_EQ(views[1], (RouteView{.ID = "b", .Name = "name b", .PingMs = 90, .Grade = "good"}));
  EXPECT_EQ(views[2].Grade, "unknown");
  EXPECT_TRUE(routeViews({}, "a", games, {}).empty());
  // Nothing measured: no view is chosen.
  for (const auto& v : routeViews({R("a", 0, 0, 0, false)}, "", games, {})) EXPECT_FALSE(v.Chosen);
}

TEST(RouteLists, CurrentKnownAndWithout) {
  // The results below carry the name "name a", so the new name can come from the list of routes
  // alone.
  quality::Route a{.ID = "a", .Name = "Alpha renamed"}, b{.ID = "b", .Name = "Beta"};
  std::vector<RouteResult> results = {R("b", 20), R("gone", 5), R("a", 10), R("b", 30)};

  // current gives one result per listed route in the order of the list, and nothing at all when
  // one of them has no result; known below keeps the order and the duplicates of the results and
  // just drops what is not listed.
  auto lined = current(results, {a, b});
  ASSERT_TRUE(lined);
  ASSERT_EQ(lined->size(), 2u);
  EXPECT_EQ((*lined)[0].Route.Name, "Alpha renamed");
  EXPECT_EQ((*lined)[1].Metrics.PingMs, 20);  // the first result of the route
  EXPECT_FALSE(current(results, {a, b, {.ID = "new"}}));

  auto kept = known(results, {a, b});
  std::vector<std::string> ids;
  for (const auto& r : kept) ids.push_back(r.Route.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(kept[1].Route.Name, "Alpha renamed");

  auto rest = without(results, "b");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].Route.ID, "gone");
  EXPECT_EQ(rest[1].Route.ID, "a");
  EXPECT_TRUE(hasRoute({a, b}, "b"));
  EXPECT_FALSE(hasRoute({a, b}, "B"));
}

TEST(ProxyHop, NamesTheEndpointThatMustAnswer) {
  // An IPv6 address needs the brackets, or its last group could not be told from the port.
  quality::Route direct{.ID = "r", .Relay = {.Addr = "2001:db8::1", .Port = 8388, .Protocol = "shadowsocks"}};
  EXPECT_EQ(proxyHop(direct), "[2001:db8::1]:8388");
  // hysteria2 runs over UDP, so there is no TCP endpoint whose answer would tell anything;
  // proxyHop returns none for it.
  quality::Route hy{.ID = "h", .Relay = {.Addr = "h.example", .Port = 443, .Protocol = "hysteria2"}};
  EXPECT_FALSE(proxyHop(hy));
  // With an entry the device connects to that first, so the entry's endpoint is the one to check,
  // not the relay's.
  quality::Route viaEntry = direct;
  viaEntry.Entry = controlapi::Entry{.Addr = "e.example", .Port = 443};
  EXPECT_EQ(proxyHop(viaEntry), "e.example:443");
}

// ---- the Core's route tests and route selection ----

// Relays a, b (shadowsocks) and h (hysteria2), entry e: routes a, b, h, e>a, e>b.
constexpr const char* kRelays = R"([
  {"id":"a","name":"Alpha","addr":"127.0.0.1","port":8388,"protocol":"shadowsocks","echo_port":9001},
  {"id":"b","name":"Beta","addr":"127.0.0.2","port":8388,"protocol":"shadowsocks","echo_port":9002},
  {"id":"h","name":"Hyst","addr":"127.0.0.3","port":443,"protocol":"hysteria2","echo_port":9003}])";
constexpr const char* kEntries =
    R"([{"id":"e","name":"Edge","addr":"127.0.1.1","port":443,"protocol":"shadowsocks","echo_port":9100}])";
// Stamped in the future, so the tester counts them fresh whatever today is.
constexpr const char* kLegs = R"([
  {"relay_id":"e","region_id":"relay:a","rtt_ms":5,"updated_at":"2200-01-01T00:00:00Z"},
  {"relay_id":"e","region_id":"relay:b","rtt_ms":5,"updated_at":"2200-01-01T00:00:00Z"}])";
constexpr const char* kTwoRegionCatalog = R"({"version":2,"games":[
  {"id":"g1","name":"G1","platforms":["windows"],"regions":[{"id":"eu"},{"id":"as"}]}]})";

// The entry is always included, so a configuration with relay a alone still offers two routes, a
// and e>a.
std::string ConfigJSON(std::string relays = kRelays) {
  return Cat(R"({"relays":)", relays, R"(,"entries":)", kEntries, "}");
}

const std::string kAlpha = "127.0.0.1:9001", kBeta = "127.0.0.2:9002", kHyst = "127.0.0.3:9003",
                  kEdge = "127.0.1.1:9100";

udpecho::Stats Echo(double p50, double loss = 0) {
  return {.Sent = 50, .Received = 50, .P50 = p50, .Avg = p50, .P95 = p50 + 5, .Jitter = 1,
          .LossPct = loss};
}

struct RoutesFixture : CoreFixture {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, udpecho::Stats> echoes;  // mu: by probe address; others fail
  std::vector<int64_t> counts;                   // mu: probe counts asked for
  bool hold = false;                             // mu: probes wait for their context
  int held = 0;                                  // mu
  std::function<void()> onProbe;                 // set before a test starts
  std::set<std::string> refused;                 // mu
  std::vector<std::string> dialled;              // mu
  // Two clocks, because the age of a result must not follow corrections of the wall clock. This
  // one starts well above zero so that a test can set it back.
  TimePoint now = TimePoint{} + std::chrono::hours(500000);  // mu
  Clock::time_point steady = Clock::time_point{} + std::chrono::hours(1);  // mu

  udpecho::ProbeFunc Probe() {
    return [this](const Context& ctx, const std::string& addr, int64_t count,
                  Duration) -> velmora::Result<udpecho::Stats> {
      // The hook runs without mu: one that syncs the Core can lead to calls of Now or Steady,
      // which lock mu themselves.
      if (onProbe) onProbe();
      std::unique_lock lock(mu);
      counts.push_back(count);
      if (hold) {
        ++held;
        cv.notify_all();
        // mu is released during the wait, or the other probes could not get in and held would stay
        // at 1. It is taken again before echoes is read, so a held probe sees the map as it is
        // after the wait.
        lock.unlock();
        ctx.Wait();
        lock.lock();
      }
      auto it = echoes.find(addr);
      if (it == echoes.end()) return Fail("no echo");
      return it->second;
    };
  }

  std::unique_ptr<Core> NewRoutesCore() {
    // Both kinds of probe share one fake and one list of counts. The function objects point to
    // this fixture, so a Core must not outlive it.
    quality::Tester tester{.Probe = Probe(), .StreamProbe = Probe()};
    return Core::New(Options{.Store = st.get(),
                             .Bases = {"https://control.test"},
                             .HTTP = http,
                             .Engine = &eng,
                             .Tester = tester,
                             .Platform = "windows",
                             .Version = "0.4.0",
                             .Now = [this] { std::lock_guard lock(mu); return now; },
                             .Steady = [this] { std::lock_guard lock(mu); return steady; },
                             .Dial = [this](const Context&, const std::string& addr) {
                               std::lock_guard lock(mu);
                               dialled.push_back(addr);
                               return !refused.contains(addr);
                             }});
  }

  void SignIn() {
    ASSERT_TRUE(st->Save(store::Data{.DeviceID = "dev1", .DeviceToken = "tok", .Games = {"g1"}}));
  }
  void SyncTo(Core& c, const std::string& config) {
    http->answers["GET /v1/config"] = {200, config};
    http->answers["GET /v1/catalog"] = {200, kTwoRegionCatalog};
    http->answers["GET /v1/probes"] = {200, Cat(R"({"legs":)", kLegs, "}")};
    ASSERT_TRUE(c.Sync(Context::Background()));
  }
  void AllEcho() {
    std::lock_guard lock(mu);
    // Assigning the whole map also brings back addresses that a test erased. With the 5 ms legs
    // from the entry, e>a and e>b come to 10 + 5 = 15 ms.
    echoes = {{kAlpha, Echo(40)}, {kBeta, Echo(30)}, {kHyst, Echo(60)}, {kEdge, Echo(10)}};
  }
  void Advance(Duration d) {
    std::lock_guard lock(mu);
    now += std::chrono::duration_cast<TimePoint::duration>(d);
    steady += d;
  }
  size_t ProbeRuns() {
    std::lock_guard lock(mu);
    return counts.size();
  }
  std::vector<catalog::Game> Games() { return {G("g1", {"eu", "as"})}; }
};

std::vector<std::string> IDs(const std::vector<RouteView>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(v.ID + (v.Chosen ? "*" : ""));
  return out;
}

std::string CodeOf(const velmora::Error& err) {
  const auto* e = As<Error>(err);
  return e ? e->Code : "plain";
}

TEST_F(RoutesFixture, SetRouteAcceptsListedRoutesAndAutomatic) {
  SignIn();
  auto c = NewRoutesCore();
  EXPECT_TRUE(c->SetRoute(""));  // empty configuration: automatic is still fine
  ASSERT_FALSE(c->SetRoute("a"));
  EXPECT_EQ(CodeOf(c->SetRoute("a").error()), "unknown_route");

  SyncTo(*c, ConfigJSON());
  ASSERT_TRUE(c->SetRoute("e>b"));
  EXPECT_EQ(st->Load().data.RouteChoice, "e>b");
  EXPECT_EQ(c->Status().RouteChoice, "e>b");
  EXPECT_EQ(CodeOf(c->SetRoute("E>B").error()), "unknown_route");
  EXPECT_EQ(c->Status().RouteChoice, "e>b");

  // A failed save keeps the previous choice.
  std::filesystem::remove(dir / "state.json");
  // With a directory where the state file should be, the save cannot succeed; unlike file
  // permissions, this also holds when the test runs as root.
  std::filesystem::create_directory(dir / "state.json");
  auto failed = c->SetRoute("a");
  ASSERT_FALSE(failed);
  EXPECT_NE(CodeOf(failed.error()), "unknown_route");
  EXPECT_EQ(c->Status().RouteChoice, "e>b");
}

TEST_F(RoutesFixture, SetRouteRefusesARemovedRoute) {
  SignIn();
  auto c = NewRoutesCore();
  SyncTo(*c, ConfigJSON());
  ASSERT_TRUE(c->SetRoute("b"));
  SyncTo(*c, ConfigJSON(R"([{"id":"a","name":"Alpha","addr":"127.0.0.1","port":8388}])"));
  EXPECT_EQ(c->Status().RouteChoice, "");  // stored, but no longer offered
  EXPECT_EQ(st->Load().data.RouteChoice, "b");
  EXPECT_EQ(CodeOf(c->SetRoute("b").error()), "unknown_route");
}

TEST_F(RoutesFixture, TestRoutesNeedsASignedInDevice) {
  // With and without a tester the answer is the same, so the sign-in is checked first; a missing
  // tester alone gives an empty success, as the next test shows.
  for (bool withTester : {false, true}) {
    auto c = withTester ? NewRoutesCore() : NewCore();
    auto r = c->TestRoutes(Context::Background(), false);
    ASSERT_FALSE(r) << withTester;
    EXPECT_EQ(CodeOf(r.error()), "not_activated");
    EXPECT_EQ(c->Status().ErrorCode, "");  // the last error is left alone
  }
  EXPECT_EQ(ProbeRuns(), 0u);
}

TEST_F(RoutesFixture, TestRoutesWithoutTesterGivesNoRoutes) {
  SignIn();
  auto c = NewCore();
  auto r = c->TestRoutes(Context::Background(), true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST_F(RoutesFixture, TestRoutesGradesEveryRouteAndMarksTheChoice) {
  SignIn();
  auto c = NewRoutesCore();
  SyncTo(*c, ConfigJSON());
  AllEcho();
  {
    std::lock_guard lock(mu);
    echoes[kHyst] = Echo(60, 10);  // bad
    echoes.erase(kBeta);           // b does not answer
  }
  auto quick = c->TestRoutes(Context::Background(), false);
  ASSERT_TRUE(quick);
  // e>a: 10 ms to the entry + 5 ms leg, the lowest score.
  EXPECT_EQ(IDs(*quick), (std::vector<std::string>{"a", "b", "h", "e>a*", "e>b"}));
  EXPECT_EQ((*quick)[0], (RouteView{.ID = "a", .Name = "Alpha", .PingMs = 40, .JitterMs = 1,
                                    .LossPct = 0, .Grade = "good"}));
  EXPECT_EQ((*quick)[1].Grade, "unknown");
  EXPECT_EQ((*quick)[2].Grade, "bad");
  EXPECT_EQ((*quick)[4].Name, "Edge > Beta");
  // 10 ms to the entry plus the 5 ms leg to relay b. e>a has the same 15 ms and so the same score;
  // the earlier one keeps the mark.
  EXPECT_EQ((*quick)[4].PingMs, 15);
  EXPECT_EQ(c->Status().Routes, *quick);

  ASSERT_TRUE(c->SetRoute("a"));
  auto full = c->TestRoutes(Context::Background(), true);
  ASSERT_TRUE(full);
  EXPECT_EQ(IDs(*full), (std::vector<std::string>{"a*", "b", "h", "e>a", "e>b"}));
  ASSERT_TRUE(c->SetRoute("b"));  // measured unknown: the automatic choice shows
  EXPECT_EQ(IDs(c->Status().Routes), (std::vector<std::string>{"a", "b", "h", "e>a*", "e>b"}));

  std::lock_guard lock(mu);
  // One run per distinct first hop: three relays and the entry, twice.
  EXPECT_EQ(counts, (std::vector<int64_t>{50, 50, 50, 50, 1500, 1500, 1500, 1500}));
}

// Each test, whatever its end, leaves one line in the service log: how it
// ended and, when a route answered, the best one.
TEST_F(RoutesFixture, TestRoutesLeaveOneLogLineEach) {
  CapturedLog log;
  ASSERT_FALSE(NewRoutesCore()->TestRoutes(Context::Background(), false));
  SignIn();
  auto c = NewRoutesCore();
  SyncTo(*c, ConfigJSON());
  ASSERT_TRUE(c->TestRoutes(Context::Background(), true));  // nothing answers
  AllEcho();
  ASSERT_TRUE(c->TestRoutes(Context::Background(), false));
  {
    std::lock_guard lock(mu);
    // Without an answer from b one route of five is lost: e>b is still measured through the entry,
    // hence 4 measured in the line below.
    echoes.erase(kBeta);
  }
  ASSERT_TRUE(c->TestRoutes(Context::Background(), true));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  ASSERT_FALSE(c->TestRoutes(ctx, false));
  std::vector<std::string> lines;
  for (const auto& m : log.Messages()) {
    if (m.starts_with("route test ")) lines.push_back(m);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "route test quick: not_activated",
                       "route test full: 5 routes, none measured",
                       "route test quick: 5 routes, 5 measured, best Edge > Alpha (15.0 ms, 0% loss)",
                       "route test full: 5 routes, 4 measured, best Edge > Alpha (15.0 ms, 0% loss)",
                       "route test quick: cancelled",
                   }));
}

TEST_F(RoutesFixture, RoutesChangedDuringATestShowAsTheyAreNow) {
  SignIn();
  auto c = NewRoutesCore();
  SyncTo(*c, ConfigJSON());
  AllEcho();
  // Just the server's answer is changed here; the Core goes on with the old configuration until
  // the hook syncs in the middle of the test.
  http->answers["GET /v1/config"] = {
      200, ConfigJSON(R"([{"id":"a","name":"Alpha 2","addr":"127.0.0.1","port":8388,
                            "protocol":"shadowsocks","echo_port":9001}])")};
  std::once_flag once;
  // Each probe runs the hook, from several threads; call_once makes one sync of it, and callers
  // that arrive meanwhile wait until it is done.
  onProbe = [&] { std::call_once(once, [&] { ASSERT_TRUE(c->Sync(Context::Background())); }); };
  auto views = c->TestRoutes(Context::Background(), false);
  ASSERT_TRUE(views);
  // b, h and e>b were measured but are no longer in the configuration, so their results are
  // dropped; a keeps its figure and takes the new name.
  EXPECT_EQ(IDs(*views), (std::vector<std::string>{"a", "e>a*"}));
  EXPECT_EQ((*views)[0].Name, "Alpha 2");
  EXPECT_EQ(c->Status().Routes, *views);
}

TEST_F(RoutesFixture, DisconnectCancelsRunningTestsAndKeepsEarlierResults) {
  SignIn();
  auto c = NewRoutesCore();
  SyncTo(*c, ConfigJSON());
  AllEcho();
  ASSERT_TRUE(c->TestRoutes(Context::Background(), false));
  auto before = c->Status().Routes;

  Advance(std::chrono::minutes(8));
  {
    std::lock_guard lock(mu);
    hold = true;
    echoes.clear();  // a test that finished would change every route
  }
  auto running = velmora::testing::Async([&] { return c->TestRoutes(Context::Background(), true); });
  {
    std::unique_lock lock(mu);
    // All four first hops have to be probing before the disconnect; otherwise it could come before
    // the test started and cancel nothing.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held == 4; }));
  }
  ASSERT_TRUE(c->Disconnect());
  auto cancelled = running.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(CodeOf(cancelled.error()), "cancelled");
  EXPECT_EQ(c->Status().Routes, before);

  // The earlier test's time stands: at 11 minutes it is stale and tested again.
  {
    std::lock_guard lock(mu);
    hold = false;
  }
  AllEcho();
  // 8 + 3 = 11 minutes since the clean test. Had the cancelled one left its time behind, the
  // results would look 3 minutes old and be reused, and the 4 new runs below would be missing.
  Advance(std::chrono::minutes(3));
  size_t runs = ProbeRuns();
  auto config = *json::Parse<controlapi::ConfigDoc>(ConfigJSON());
  ASSERT_TRUE(c->routeFor(Context::Background(), Games(), config));
  EXPECT_EQ(ProbeRuns(), runs + 4);

  // A test after the disconnect gets a fresh abort context; so does a caller's
  // own cancellation.
  EXPECT_TRUE(c->TestRoutes(Context::Background(), false));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto own = c->TestRoutes(ctx, false);
  ASSERT_FALSE(own);
  EXPECT_EQ(CodeOf(own.error()), "cancelled");
}

TEST_F(RoutesFixture, RouteSelectionReusesOnlyFreshCleanResults) {
  struct Case {
    std::string name;
    std::string_view phaseAtStart;
    std::string_view phaseDuringTest;  // empty: unchanged
    bool anyEcho;
    // Results of exactly 10 minutes are still reused, those of 11 are not.
    std::chrono::minutes age;
    bool gainsRoute;
    bool reused;
    std::chrono::hours wallClockSet{0};  // the user corrects the clock meanwhile
  } cases[] = {
      {"clean and fresh", engine::kStopped, "", true, std::chrono::minutes(10), false, true},
      {"11 minutes old", engine::kStopped, "", true, std::chrono::minutes(11), false, false},
      {"engine running", engine::kRunning, "", true, std::chrono::minutes(1), false, false},
      {"engine started meanwhile", engine::kStopped, engine::kStarting, true,
       std::chrono::minutes(1), false, false},
      {"no route OK", engine::kStopped, "", false, std::chrono::minutes(1), false, false},
      {"configuration gained a route", engine::kStopped, "", true, std::chrono::minutes(1), true,
       false},
      {"11 minutes old, clock set back", engine::kStopped, "", true, std::chrono::minutes(11),
       false, false, std::chrono::hours(-3)},
      {"fresh, clock set ahead", engine::kStopped, "", true, std::chrono::minutes(2), false, true,
       std::chrono::hours(26)},
  };
  // Cuts the closing bracket off the relay list, appends relay n and closes it again. n has no
  // echo; what matters is that the old results do not cover it.
  auto bigger = ConfigJSON(Cat(std::string(kRelays).substr(0, std::string(kRelays).size() - 1),
                               R"(,{"id":"n","name":"New","addr":"127.0.0.4","port":1,"echo_port":9004}])"));
  for (const auto& c : cases) {
    SignIn();
    auto core = NewRoutesCore();
    SyncTo(*core, ConfigJSON());
    if (c.anyEcho) AllEcho();
    eng.SetPhase(c.phaseAtStart);
    onProbe = [&] {
      if (!c.phaseDuringTest.empty()) eng.SetPhase(c.phaseDuringTest);
    };
    ASSERT_TRUE(core->TestRoutes(Context::Background(), false)) << c.name;
    // From here the hook is gone and the engine stopped, so nothing about the selection itself
    // forces a new test; the reasons lie in the first test, its age or the configuration.
    onProbe = nullptr;
    eng.SetPhase(engine::kStopped);
    Advance(c.age);
    {
      std::lock_guard lock(mu);
      // Moves the wall clock alone. Set back 3 hours, a test of 11 minutes would lie in the future
      // by that clock, and set ahead 26 hours, one of 2 minutes would look a day old; both are
      // judged by the steady clock.
      now += c.wallClockSet;
    }
    std::string config = ConfigJSON();
    if (c.gainsRoute) {
      config = bigger;
      SyncTo(*core, config);
    }
    size_t runs = ProbeRuns();
    auto got = core->routeFor(Context::Background(), Games(), *json::Parse<controlapi::ConfigDoc>(config));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(ProbeRuns() == runs, c.reused) << c.name;
    std::lock_guard lock(mu);
    echoes.clear();
  }
}

// The route views of the status are made again when what they are made of
// changes, here the legs of a sync, without a new route test.
TEST_F(RoutesFixture, TheStatusFollowsNewLegsWithoutANewTest) {
  SignIn();
  auto c = NewRoutesCore();
  SyncTo(*c, ConfigJSON());
  AllEcho();
  ASSERT_TRUE(c->TestRoutes(Context::Background(), false));
  auto chosen = [&] {
    for (const auto& r : c->Status().Routes) {
      if (r.Chosen) return r.ID;
    }
    return std::string();
  };
  EXPECT_EQ(chosen(), "e>a");
  EXPECT_EQ(chosen(), "e>a");  // asked again, unchanged

  // Relay b now reaches both regions in 1 ms: the routes to it score lowest,
  // the one through the nearer entry first.
  http->answers["GET /v1/probes"] = {200, Cat(R"({"legs":[)",
      R"({"relay_id":"b","region_id":"eu","rtt_ms":1,"updated_at":"2200-01-01T00:00:00Z"},)",
      R"({"relay_id":"b","region_id":"as","rtt_ms":1,"updated_at":"2200-01-01T00:00:00Z"}]})")};
  // With the pings measured before, e>b sums 15 + 1 + 15 + 1 = 32 and b 30 + 1 + 30 + 1 = 62,
  // while e>a still has no leg to a region. Counted before the sync, runs also shows that the sync
  // probes nothing.
  size_t runs = ProbeRuns();
  ASSERT_TRUE(c->Sync(Context::Background()));
  EXPECT_EQ(chosen(), "e>b");
  EXPECT_EQ(ProbeRuns(), runs);
}

// A test run while connected is shown, never reused, and does not throw away
// an earlier clean test that is still fresh: the connect after it reuses that.
TEST_F(RoutesFixture, TestWhileConnectedKeepsTheCleanOneForSelection) {
  struct Case {
    std::string name;
    std::chrono::minutes cleanAge;  // at the connect, since the clean test
    bool reused;
  } cases[] = {
      {"clean test still fresh", std::chrono::minutes(9), true},
      {"clean test stale", std::chrono::minutes(11), false},
  };
  for (const auto& c : cases) {
    SignIn();
    auto core = NewRoutesCore();
    SyncTo(*core, ConfigJSON());
    AllEcho();
    ASSERT_TRUE(core->TestRoutes(Context::Background(), false)) << c.name;
    auto cleanViews = core->Status().Routes;

    Advance(std::chrono::minutes(1));
    {
      std::lock_guard lock(mu);
      echoes.clear();  // the test while connected measures nothing
    }
    eng.SetPhase(engine::kRunning);
    ASSERT_TRUE(core->TestRoutes(Context::Background(), false)) << c.name;
    eng.SetPhase(engine::kStopped);
    EXPECT_NE(core->Status().Routes, cleanViews) << c.name << ": the newest test is the one shown";

    // One minute has passed already, so 9 means 8 more. The test while connected is then 8 minutes
    // old and fresh too, but it measured nothing; reusing it would give no route, which the
    // has_value check would show.
    Advance(c.cleanAge - std::chrono::minutes(1));
    AllEcho();
    size_t runs = ProbeRuns();
    auto config = *json::Parse<controlapi::ConfigDoc>(ConfigJSON());
    auto got = core->routeFor(Context::Background(), Games(), config);
    ASSERT_TRUE(got) << c.name;
    EXPECT_TRUE(got->has_value()) << c.name;
    EXPECT_EQ(ProbeRuns() == runs, c.reused) << c.name;
  }
}

TEST_F(RoutesFixture, RouteSelectionSkipsUnreachableProxyEndpoints) {
  struct Case {
    std::string name;
    std::string choice;
    bool hystEchoes;
    std::set<std::string> refused;
    std::string want;  // empty: not found
    std::vector<std::string> dialled;
  } cases[] = {
      {"chosen route answers", "b", true, {}, "b", {"127.0.0.2:8388"}},
      {"automatic choice answers", "", true, {}, "e>a", {"127.0.1.1:443"}},
      // e>b shares the refused entry and is dropped without a second attempt.
      {"chosen entry refuses", "e>b", true, {"127.0.1.1:443"}, "b",
       {"127.0.1.1:443", "127.0.0.2:8388"}},
      {"hysteria2 needs no check", "", true,
       {"127.0.1.1:443", "127.0.0.1:8388", "127.0.0.2:8388"}, "h",
       {"127.0.1.1:443", "127.0.0.2:8388", "127.0.0.1:8388"}},
      {"every endpoint refuses", "a", false,
       {"127.0.1.1:443", "127.0.0.1:8388", "127.0.0.2:8388"}, "",
       {"127.0.0.1:8388", "127.0.1.1:443", "127.0.0.2:8388"}},
  };
  SignIn();
  auto core = NewRoutesCore();
  SyncTo(*core, ConfigJSON());
  auto config = *json::Parse<controlapi::ConfigDoc>(ConfigJSON());
  // Without legs to the regions the candidates rank by ping: the entry routes at 15 ms, then b at
  // 30, a at 40 and h at 60. The dialled lists follow this order, after the chosen route if there
  // is one.
  for (const auto& c : cases) {
    AllEcho();
    {
      std::lock_guard lock(mu);
      // h needs no dial, so it would be taken as the last resort; it has to fail its probe for the
      // case in which no route is left.
      if (!c.hystEchoes) echoes.erase(kHyst);
      refused = c.refused;
      dialled.clear();
    }
    ASSERT_TRUE(core->SetRoute(c.choice));
    Advance(std::chrono::hours(1));  // every case runs its own quick test
    auto got = core->routeFor(Context::Background(), Games(), config);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got ? (*got)->Route.ID : "", c.want) << c.name;
    std::lock_guard lock(mu);
    EXPECT_EQ(dialled, c.dialled) << c.name;
  }
}

TEST_F(RoutesFixture, RouteSelectionWithoutTesterRoutesOrTime) {
  SignIn();
  auto config = *json::Parse<controlapi::ConfigDoc>(ConfigJSON());
  // No tester and no routes both count as success with an empty result, so a caller has to tell no
  // route from an error.
  auto plain = NewCore();
  auto none = plain->routeFor(Context::Background(), Games(), config);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto c = NewRoutesCore();
  auto empty = c->routeFor(Context::Background(), Games(), {});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  EXPECT_EQ(ProbeRuns(), 0u);

  AllEcho();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // A cancelled context gives an error instead of an empty result, although every route would
  // answer.
  auto cancelled = c->routeFor(ctx, Games(), config);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(CodeOf(cancelled.error()), "cancelled");
  EXPECT_TRUE(c->Status().Routes.empty());  // a cancelled test keeps nothing
}

}  // namespace
}  // namespace velmora::core::testing
