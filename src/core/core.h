#pragma once
// The service's central object: account, configuration, catalog, game choice,
// connection and the status that clients poll.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "autoconnect/autoconnect.h"
#include "base/context.h"
#include "base/error.h"
#include "base/lookup.h"
#include "base/worker_pool.h"
#include "controlapi/controlapi.h"
#include "core/errors.h"
#include "core/region_watch.h"
#include "core/ticker.h"
#include "core/messages.h"
#include "core/views.h"
#include "engine/engine.h"
#include "pkg/catalog/catalog.h"
#include "pkg/controlapi/controlapi.h"
#include "pkg/udpecho/udpecho.h"
#include "quality/quality.h"
#include "route/route.h"
#include "store/store.h"

namespace velmora::core {

using TimePoint = std::chrono::system_clock::time_point;

// ---- Route tests and measurement: the measurer settings ----

// The direct path to one game region.
struct DirectResult {
  double Ms = 0;    // median connect time
  double Loss = 0;  // percent of failed connects
  bool OK = false;
  bool operator==(const DirectResult&) const = default;
};

// Times the direct and the tunnelled path to one game region.
class Measurer {
 public:
  virtual ~Measurer() = default;
  virtual route::Measurement Measure(const Context& ctx, const quality::Result& via,
                                     const catalog::Game& g, const catalog::Region& reg) const = 0;
};

// Offered by a measurer that can time the direct path on its own, so that one
// direct figure serves several candidate routes.
class DirectMeasurer {
 public:
  virtual ~DirectMeasurer() = default;
  virtual DirectResult MeasureDirect(const Context& ctx, const catalog::Game& g,
                                     const catalog::Region& reg) const = 0;
  virtual route::Measurement MeasureWith(const Context& ctx, const quality::Result& via,
                                         const catalog::Game& g, const catalog::Region& reg,
                                         const DirectResult& direct) const = 0;
};

// Opens a connection and closes it at once; fails when it cannot be opened
// before the context ends.
using DialFunc = std::function<Result<void>(const Context& ctx, const std::string& network,
                                            const std::string& address)>;

// A TCP connect to "host:port" ("[v6host]:port") that gives up when `ctx`
// ends, name lookup included; names go through `lookup` (SystemLookup when empty).
Result<void> DialWithLookup(const Context& ctx, const std::string& network,
                            const std::string& address, const LookupFunc& lookup);
// DialWithLookup with the system's resolver.
Result<void> DialContext(const Context& ctx, const std::string& network,
                         const std::string& address);

// Whether "host:port" accepts a connection before `ctx` ends.
using ReachFunc = std::function<bool(const Context& ctx, const std::string& addr)>;
// Limit of one reachability attempt.
inline constexpr std::chrono::seconds kReachTimeout{3};
// A TCP connect limited to kReachTimeout, closed at once.
ReachFunc ReachByTCP(LookupFunc lookup);

// The service's measurer: TCP connect times to a region's reference points
// (direct) and to the route's relay plus the control server's relay-to-region
// leg (tunnelled). It keeps no mutable state and may be shared.
class NetMeasurer final : public Measurer, public DirectMeasurer {
 public:
  int64_t Samples = 0;   // connect attempts per address; 3 when not positive
  Duration Timeout{0};   // per attempt; 1 s when not positive
  std::function<std::vector<controlapi::ProbeLeg>()> Legs;  // no legs when unset
  DialFunc Dial;         // DialWithLookup through Lookup when unset
  LookupFunc Lookup;     // name lookups; SystemLookup when unset
  // Times a relay that speaks only UDP through its echo port; udpecho::Probe
  // through Lookup when unset.
  udpecho::ProbeFunc Echo;

  route::Measurement Measure(const Context& ctx, const quality::Result& via,
                             const catalog::Game& g, const catalog::Region& reg) const override;
  DirectResult MeasureDirect(const Context& ctx, const catalog::Game& g,
                             const catalog::Region& reg) const override;
  route::Measurement MeasureWith(const Context& ctx, const quality::Result& via,
                                 const catalog::Game& g, const catalog::Region& reg,
                                 const DirectResult& direct) const override;

  // Sequential connects, Samples per address: the median time of the successes
  // (the upper middle one for an even count) and the percent of failures.
  // Nothing usable (OK false, loss 100) without a success or once `ctx` ends.
  DirectResult rtts(const Context& ctx, const std::vector<std::string>& addresses) const;
  // Samples and the per-attempt limit, with their defaults when not set.
  int64_t sampleCount() const;
  Duration attemptTimeout() const;
  // The time to `relay` when no route test measured it: connects for relays
  // that take TCP, echo probes for one that speaks only UDP.
  DirectResult toRelay(const Context& ctx, const controlapi::Relay& relay) const;
};

// ---- end of the measurer settings ----

// --- connection, live sampling and diagnosis: shared types ---
// "addr:port" of a relay, an IPv6 address in brackets.
std::string relayAddr(const controlapi::Relay& relay);
// Lower-case words that mark another VPN or tunnel adapter, in search order.
const std::vector<std::string_view>& vpnAdapterWords();
// Direct results of one connect, by region key.
using DirectResults = std::map<std::string, DirectResult>;
// --- end connection, live sampling and diagnosis ---

struct Options {
  store::Store* Store = nullptr;                        // required
  std::vector<std::string> Bases;                       // control server bases, preferred first
  std::shared_ptr<platform::HttpClient> HTTP;           // optional; the client's own default
  engine::Engine* Engine = nullptr;                     // required
  std::shared_ptr<core::Measurer> Measurer;             // required for connecting
  // Grades routes; without it route tests return nothing. Its unset Legs
  // becomes the Core's own Legs.
  std::optional<quality::Tester> Tester;
  std::string Platform;                                 // "windows" or "android"
  std::string Version;                                  // this program's version
  std::function<TimePoint()> Now;                       // default: the system clock
  // For ages, which a corrected wall clock must not change; default: Clock::now.
  std::function<Clock::time_point()> Steady;
  std::function<std::vector<std::string>()> Adapters;   // optional: adapters that are up
  // Set when the service's previous run did not stop cleanly: the local time
  // of that run's last log line ("" when unknown).
  std::optional<std::string> UncleanStop;
  LookupFunc Lookup;                                    // name lookups; default SystemLookup
  ReachFunc Dial;                                       // default: ReachByTCP(Lookup)
  // --- connection, live sampling and diagnosis ---
  udpecho::ProbeFunc LiveProbe;           // default: udpecho::Probe (UDP)
  udpecho::ProbeFunc LiveStreamProbe;     // default: udpecho::ProbeStream (TCP)
  TickerFunc LiveTicker;                  // default: PeriodicTicker
  // While connected, every chosen region is measured again this often (all
  // regions at once, under a deadline shorter than the period); default 30 s.
  Duration RegionEvery{0};
  TickerFunc RegionTicker;                // default: PeriodicTicker
  // --- end connection, live sampling and diagnosis ---
  // The automatic connect: its look settings, and the watch StartWatch
  // creates (default: autoconnect::Start with them).
  autoconnect::Options AutoConnect;
  std::function<std::unique_ptr<autoconnect::Watch>(autoconnect::Host&, autoconnect::Options)>
      NewWatch;
};

// What the local API calls; the Core implements it, tests fake it.
class API {
 public:
  virtual ~API() = default;
  virtual core::Status Status() = 0;
  // The same status, shared: one that has not changed since the last call
  // may come back as the very same object, so a poll need not compare it.
  virtual std::shared_ptr<const core::Status> SharedStatus() {
    return std::make_shared<const core::Status>(Status());
  }
  virtual std::vector<Finding> Diagnose(const Context& ctx) = 0;
  virtual Result<void> Login(const Context& ctx, const std::string& email,
                             const std::string& password) = 0;
  virtual Result<void> Sync(const Context& ctx) = 0;
  virtual Result<void> SetGames(const std::vector<std::string>& games) = 0;
  virtual Result<void> SetOwnGame(const std::string& exe, bool add) = 0;
  virtual Result<void> Connect(const Context& ctx) = 0;
  virtual Result<void> Disconnect() = 0;
  virtual Result<void> Logout() = 0;
  virtual Result<std::vector<RouteView>> TestRoutes(const Context& ctx, bool full) = 0;
  virtual std::vector<GameView> Games() = 0;
  virtual LiveView Live() = 0;
  virtual Result<void> SetRoute(const std::string& id) = 0;
  virtual AutoSetting Auto() = 0;
  virtual Result<void> SetAuto(const AutoChange& change) = 0;
};

class Core final : public API, private autoconnect::Host {
 public:
  // Never fails: a state file that cannot be loaded shows in the status.
  static std::unique_ptr<Core> New(Options o);
  ~Core() override;

  core::Status Status() override;
  std::shared_ptr<const core::Status> SharedStatus() override;
  std::vector<Finding> Diagnose(const Context& ctx) override;
  Result<void> Login(const Context& ctx, const std::string& email,
                     const std::string& password) override;
  Result<void> Logout() override;
  Result<void> Sync(const Context& ctx) override;
  void CheckVersion(const Context& ctx);
  std::vector<GameView> Games() override;
  Result<void> SetGames(const std::vector<std::string>& games) override;
  Result<void> SetOwnGame(const std::string& exe, bool add) override;
  Result<void> Connect(const Context& ctx) override;
  Result<void> Disconnect() override;
  Result<void> SetRoute(const std::string& id) override;
  Result<std::vector<RouteView>> TestRoutes(const Context& ctx, bool full) override;
  std::vector<controlapi::ProbeLeg> Legs();
  LiveView Live() override;
  AutoSetting Auto() override;
  Result<void> SetAuto(const AutoChange& change) override;
  // Starts and stops the automatic connect's watch; the destructor stops it too.
  void StartWatch();
  void StopWatch();

  // Records `err` as the last error and returns it.
  velmora::Error setErr(const core::Error& err);

  // ---- Route tests and route selection (routes.cpp) ----
  // The route for a connection over `config` and its test result: a fresh
  // clean test is reused, else a quick one runs; routes whose proxy endpoint
  // does not answer are skipped. nullopt: no usable route. Fails only with
  // "cancelled".
  Result<std::optional<quality::Result>> routeFor(const Context& ctx,
                                                  const std::vector<catalog::Game>& games,
                                                  const controlapi::ConfigDoc& config);
  // One quality test of `routes`; remembers its results unless cancelled.
  Result<std::vector<quality::Result>> runTest(const Context& ctx,
                                               const std::vector<quality::Route>& routes,
                                               int64_t count);
  // The games of the stored choice that resolve, in stored order. With mu_ held.
  std::vector<catalog::Game> selectedGames() const;
  // Whether the catalog allows open-UDP mode; takes mu_.
  bool openEnabled() const;
  // ---- end of route tests and route selection ----

 private:
  explicit Core(Options o);

  // ---- Game selection (games.cpp) ----
  // The game a stored identifier names: a catalog game, or an own game while
  // open-UDP mode is on. With mu_ held; the record is a copy, safe to keep.
  std::pair<catalog::Game, bool> game(std::string_view id) const;
  // Whether own games may be added and listed here.
  bool ownGamesOpen() const;  // with mu_ held
  // Whether `g` is offered on this service's platform.
  bool offeredHere(const catalog::Game& g) const;
  // ---- end of game selection ----

  // ---- The automatic connect (auto.cpp) ----
  autoconnect::Look Observe() override;
  Result<void> AutoConnect(const Context& ctx) override;
  Result<void> AutoDisconnect() override;
  AutoView autoView(std::string_view state) const;  // with mu_ held
  // Tells the watch about a connect or disconnect the player made; the
  // player's first connect also opens the offer of the setting.
  void userConnected();
  void userDisconnected();
  // The connect and disconnect that both the player and the watch make.
  Result<void> connect(const Context& ctx);
  Result<void> disconnect();
  // Calls `event` on the watch, if one runs. watchMu_ is taken after mu_;
  // the watch never calls the Core while holding a lock of its own.
  void notifyWatch(void (autoconnect::Watch::*event)());
  mutable std::mutex watchMu_;
  std::unique_ptr<autoconnect::Watch> watch_;  // watchMu_
  int routeTests_ = 0;  // mu_: route tests running
  // ---- end of the automatic connect ----

  // One sync; `signedOut` tells whether the server refused the device token.
  Result<void> syncOnce(const Context& ctx, bool& signedOut);
  // The update notice for the latest version the server named, if any.
  std::optional<UpdateView> updateFor(const controlapi::VersionDoc& latest) const;
  const std::optional<UpdateView>& update() const { return update_; }  // with mu_ held
  // The route views of the status and the known route choice they were made
  // with, made again only after what they are made of changed: the stored
  // record (every change is saved), the test results or the legs.
  struct RouteViews {
    uint64_t gen = 0;
    std::string choice;
    std::vector<RouteView> views;
  };
  const RouteViews& routeViewsNow();  // with mu_ held
  // A value and a count of its changes, for what is made from it again only
  // after it changed.
  template <class T>
  class Counted {
   public:
    const T& Get() const { return value_; }
    uint64_t Changes() const { return changes_; }
    void Set(T value) {
      value_ = std::move(value);
      ++changes_;
    }

   private:
    T value_{};
    uint64_t changes_ = 0;
  };
  // Every member of the status but its two long lists (routes, decisions).
  core::Status statusHead(const std::string& routeChoice);  // with mu_ held
  // The last status made and what its lists were made from: a status whose
  // head and lists are unchanged is the same object again.
  struct LastStatus {
    core::Status head;
    uint64_t viewsGen = 0;
    uint64_t decisionsChanges = 0;
    std::shared_ptr<const core::Status> whole;
  };
  bool updateRequired();
  Result<void> save();                       // with mu_ held

  Options o_;
  controlapi::Client api_;

  // Lock order: connMu_, then mu_, then legsMu_ or the store's lock or the
  // engine's state lock. mu_ is never held across network work.
  std::mutex connMu_;  // serialises Connect and Disconnect
  mutable std::mutex mu_;
  store::Data data_;                             // mu_
  std::optional<catalog::Catalog> cat_;          // mu_
  Counted<std::vector<DecisionView>> decisions_;  // mu_
  std::string relay_, routeID_, routeName_;      // mu_
  std::optional<core::Error> lastErr_;           // mu_
  std::optional<UpdateView> update_;             // mu_: from the last version check
  std::optional<velmora::Error> loadErr_;        // set once at construction
  uint64_t viewsGen_ = 0;                        // mu_: counts changes of what routeViews_ is made of
  std::optional<RouteViews> routeViews_;         // mu_
  std::optional<LastStatus> lastStatus_;         // mu_

  // ---- Route tests (routes.cpp) ----
  // Cancels every running route test and forgets the cancel operation.
  void abortRouteTests();
  std::vector<quality::Result> results_;  // mu_: last completed test, route list order
  // mu_: the last test that route selection may reuse (clean, some route
  // measured OK), kept apart so that a later test run while connected, which
  // is shown but never reused, does not throw a fresh clean one away.
  std::vector<quality::Result> clean_;
  Clock::time_point cleanAt_{};  // mu_: when it completed, by o_.Steady
  std::optional<CancelFunc> abortTests_;  // mu_: created lazily, cleared by Disconnect
  std::optional<Context> abortCtx_;       // mu_: the context abortTests_ cancels
  // ---- end of route tests ----

  std::mutex legsMu_;
  std::vector<controlapi::ProbeLeg> legs_;  // legsMu_

  // --- connection, live sampling and diagnosis ---
  friend struct LiveTestAccess;  // tests start and stop sampling without a connect

  // One sampling run; its task ends once `cancel` is called.
  struct Sampler {
    CancelFunc cancel;
    std::jthread task;
  };
  inline static constexpr size_t kLiveWindow = 150;  // five minutes at one sample per 2 s
  // Longer than the region rounds' period, so that their threads stay.
  inline static constexpr Duration kMeasureIdleExit = std::chrono::minutes(5);

  static void fillLiveDefaults(Options& o);
  // A hysteria2 relay counts as reachable untried; others when Dial opens.
  bool reachable(const Context& ctx, const controlapi::Relay& relay) const;

  // What a connect works from, read under mu_.
  struct ConnectInput {
    bool signedIn = false;
    bool hasCatalog = false;
    controlapi::ConfigDoc config;
    std::vector<catalog::Game> games;  // the selected games that resolve
  };
  // A route to connect over with its region measurements.
  struct Trial {
    quality::Route route;
    Measurements measured;
    double score = 0;  // relay trials: summed tunnel time, lower is better
  };
  ConnectInput connectInput() const;
  // Records the error of `code` as the last error and returns it.
  Result<void> connectFailed(std::string_view code, std::optional<velmora::Error> cause = {});
  // Every region of `games` over `via`, reusing `direct` results when given.
  Measurements measureRoute(const Context& ctx, const quality::Result& via,
                            const std::vector<catalog::Game>& games,
                            std::shared_ptr<const DirectResults> direct) const;
  // Without a tested route: the reachable relay with the best score, if any.
  Result<std::optional<Trial>> tryRelays(const Context& ctx, const ConnectInput& in);
  // The relays of `relays` that are reachable, all tried at once within kReachTimeout.
  std::vector<controlapi::Relay> reachableRelays(const Context& ctx,
                                                 const std::vector<controlapi::Relay>& relays) const;
  void clearConnection();  // with mu_ held
  // Stops live sampling and the engine and forgets the connection; needs connMu_.
  Result<void> stopConnection();
  std::optional<CancelFunc> cancelConn_;  // mu_: cancels the Connect in progress
  // Starts sampling `route` (stopping any earlier run); needs connMu_, not mu_.
  void startLive(const quality::Route& route);
  // Stops sampling, waits for the task and clears the samples; never with mu_ held.
  void stopLive();
  void runLive(const Context& ctx, const Sampler* self, const std::string& echoAddr,
               Ticker& ticks, const quality::Route& route);
  LivePoint livePoint(TimePoint now, const udpecho::Stats& stats,
                      const quality::Route& route) const;

  // The route as the region rounds see it: its newest live sample when
  // there is one (nullopt when that sample has no figure), else untimed, so
  // that the measurer times the relay itself.
  std::optional<quality::Result> liveVia(const quality::Route& route) const;

  std::unique_ptr<Sampler> live_;  // mu_
  std::vector<LivePoint> points_;  // mu_; oldest first, at most kLiveWindow
  // The chosen regions measured again while connected; stopLive stops it.
  RegionWatch regions_;
  // Measurement threads, kept between rounds (a round every 30 s must not
  // start threads of its own); last, so that it is destroyed first and waits
  // for measurements abandoned at a deadline.
  mutable WorkerPool measurePool_{kMeasureIdleExit};
  // --- end connection, live sampling and diagnosis ---
};

}  // namespace velmora::core
