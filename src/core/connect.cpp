// Connection: from the game choice to a running tunnel, and back.

#include <future>

#include "base/log.h"
#include "boxcfg/boxcfg.h"
#include "core/connect_log.h"
#include "core/core.h"
#include "core/measure.h"
#include "core/routes.h"

namespace velmora::core {

namespace {

// The score of a pair whose tunnel could not be measured.
constexpr double kUnmeasuredScoreMs = 1000;
// Longest cause text in a connect failure's log line.
constexpr size_t kCauseLogMax = 600;

double scoreOf(const Measurements& measured, const std::vector<catalog::Game>& games) {
  double score = 0;
  for (const auto& p : pairsOf(games)) {
    auto it = measured.find(p.key);
    score += it != measured.end() && it->second.OK ? it->second.TunnelMs : kUnmeasuredScoreMs;
  }
  return score;
}

// A route of one relay reached directly, not measured yet.
quality::Result relayAlone(const controlapi::Relay& relay) {
  return quality::Result{.Route = {.ID = relay.ID, .Name = relay.Name, .Relay = relay},
                         .Grade = std::string(quality::kUnknown)};
}

// Logs how long each step of a connect took, for whoever reads svc.log to
// see where a slow connect spent its time.
class StepTimes {
 public:
  void Done(std::string_view step) {
    auto now = Clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
    log::Print(Cat("connect step ", step, ": ", ms, " ms"));
    last_ = now;
  }

 private:
  Clock::time_point last_ = Clock::now();
};

}  // namespace

std::string relayAddr(const controlapi::Relay& relay) {
  return JoinHostPort(relay.Addr, relay.Port);
}

bool Core::reachable(const Context& ctx, const controlapi::Relay& relay) const {
  if (relay.Protocol == "hysteria2") return true;  // UDP only: nothing to connect to
  return o_.Dial(ctx, relayAddr(relay));
}

std::vector<controlapi::Relay> Core::reachableRelays(
    const Context& ctx, const std::vector<controlapi::Relay>& relays) const {
  // At once rather than one after another: slow relays must not add up.
  auto [trialCtx, cancel] = WithTimeout(ctx, kReachTimeout);
  std::vector<std::future<bool>> tries;
  for (const auto& relay : relays) {
    tries.push_back(std::async(std::launch::async, [this, &relay, trialCtx = trialCtx] {
      return reachable(trialCtx, relay);
    }));
  }
  std::vector<controlapi::Relay> out;
  for (size_t i = 0; i < relays.size(); ++i) {
    if (tries[i].get()) {
      out.push_back(relays[i]);
    } else {
      log::Print(Cat("relay trial ", relays[i].Name, " (", relayAddr(relays[i]), "): unreachable"));
    }
  }
  cancel();
  return out;
}

Core::ConnectInput Core::connectInput() const {
  std::lock_guard lock(mu_);
  return ConnectInput{.signedIn = !data_.DeviceToken.empty(),
                      .hasCatalog = cat_.has_value(),
                      .config = data_.Config,
                      .games = selectedGames()};
}

Result<void> Core::connectFailed(std::string_view code, std::optional<velmora::Error> cause) {
  core::Error err{std::string(code), msgFA(code)};
  if (cause && Is(*cause, engine::ExeMissing())) err.Finding = "engine_missing";
  setErr(err);
  log::Print(cause ? Cat("connect failed: ", code, ": ", oneLine(cause->Message(), kCauseLogMax))
                   : Cat("connect failed: ", code));
  if (cause) return Fail(velmora::Error::Of(err, std::move(*cause)));
  return Fail(velmora::Error::Of(err));
}

Measurements Core::measureRoute(const Context& ctx, const quality::Result& via,
                                      const std::vector<catalog::Game>& games,
                                      std::shared_ptr<const DirectResults> direct) const {
  if (!o_.Measurer) return {};
  // eachPair may outlive this call, so the work holds its own references.
  if (direct) {
    auto measurer = std::dynamic_pointer_cast<DirectMeasurer>(o_.Measurer);
    return eachPair(ctx, measurePool_, games,
                    [measurer, via, direct](const Context& c, const catalog::Game& g,
                                            const catalog::Region& reg) {
                      auto it = direct->find(regionKey(g, reg));
                      DirectResult d = it == direct->end() ? DirectResult{} : it->second;
                      return measurer->MeasureWith(c, via, g, reg, d);
                    });
  }
  return eachPair(ctx, measurePool_, games,
                  [measurer = o_.Measurer, via](const Context& c, const catalog::Game& g,
                                                const catalog::Region& reg) {
                    return measurer->Measure(c, via, g, reg);
                  });
}

Result<std::optional<Core::Trial>> Core::tryRelays(const Context& ctx, const ConnectInput& in) {
  std::vector<controlapi::Relay> relays = reachableRelays(ctx, in.config.Relays);
  if (ctx.Done()) return Fail(newError("cancelled", *ctx.Err()));

  // The measuring budget starts here, after the reachability trials.
  auto [measureCtx, endMeasuring] = WithTimeout(ctx, kMeasureDeadline);
  struct EndMeasuring {
    CancelFunc cancel;
    ~EndMeasuring() { cancel(); }
  } endM{endMeasuring};

  std::shared_ptr<const DirectResults> direct;
  if (auto measurer = std::dynamic_pointer_cast<DirectMeasurer>(o_.Measurer)) {
    direct = std::make_shared<const DirectResults>(eachPair(
        measureCtx, measurePool_, in.games,
        [measurer](const Context& c, const catalog::Game& g, const catalog::Region& reg) {
          return measurer->MeasureDirect(c, g, reg);
        }));
  }
  std::optional<Trial> best;
  for (const auto& relay : relays) {
    if (ctx.Done()) return Fail(newError("cancelled", *ctx.Err()));
    quality::Result via = relayAlone(relay);
    Measurements measured = measureRoute(measureCtx, via, in.games, direct);
    double score = scoreOf(measured, in.games);
    log::Print(Cat("relay trial ", relay.Name, " (", relayAddr(relay), "): score ",
                   static_cast<int64_t>(score), " ms"));
    // Ties keep the relay listed first.
    if (!best || score < best->score) best = Trial{via.Route, std::move(measured), score};
  }
  return best;
}

Result<void> Core::connect(const Context& parent) {
  std::lock_guard conn(connMu_);
  StepTimes steps;
  auto [ctx, cancel] = WithCancel(parent);
  struct EndConnect {
    Core& core;
    CancelFunc cancel;
    ~EndConnect() {
      cancel();
      std::lock_guard lock(core.mu_);
      core.cancelConn_.reset();
    }
  } end{*this, cancel};

  {
    std::lock_guard lock(mu_);
    cancelConn_ = cancel;
  }
  ConnectInput in = connectInput();
  if (!in.signedIn) {
    log::Print("connect failed: not_activated");
    return Fail(newError("not_activated"));
  }
  if (updateRequired()) return connectFailed("update_required");
  if (!in.hasCatalog) {
    bool signedOut = false;
    if (auto synced = syncOnce(ctx, signedOut); !synced) {
      if (signedOut) (void)stopConnection();
      return synced;
    }
    in = connectInput();
    if (!in.hasCatalog) return connectFailed("no_catalog");
  }
  if (in.games.empty()) return connectFailed("no_games");
  steps.Done("checks");

  if (o_.Engine->State().Phase != engine::kStopped) {
    stopLive();
    (void)o_.Engine->Stop();
    std::lock_guard lock(mu_);
    clearConnection();
  }

  auto found = routeFor(ctx, in.games, in.config);
  if (!found) return connectFailed("cancelled", found.error());
  steps.Done(*found ? "route" : "route (none tested)");

  std::optional<Trial> chosen;
  if (*found) {
    auto [measureCtx, endMeasuring] = WithTimeout(ctx, kMeasureDeadline);
    chosen = Trial{(*found)->Route, measureRoute(measureCtx, **found, in.games, nullptr), 0};
    endMeasuring();
  } else {
    auto tried = tryRelays(ctx, in);
    if (!tried) return connectFailed("cancelled", tried.error());
    chosen = std::move(*tried);
  }
  if (ctx.Done()) return connectFailed("cancelled", *ctx.Err());
  steps.Done("measure regions");
  if (!chosen) {
    bool offline = false;
    {
      std::lock_guard lock(mu_);
      offline = lastErr_ && lastErr_->Code == "network";
    }
    return connectFailed(offline ? "network" : "relay_down",
                         velmora::Error(Cat("none of ", in.config.Relays.size(),
                                            " relay(s) reachable and no tested route")));
  }

  std::vector<DecisionView> views;
  std::map<std::string, route::Decision> decisions;
  for (const auto& g : in.games) {
    for (const auto& reg : g.Regions) {
      std::string key = regionKey(g, reg);
      auto it = chosen->measured.find(key);
      route::Measurement m = it == chosen->measured.end() ? route::Measurement{} : it->second;
      route::Decision d = route::Decide(m, g, in.config.MinGainMs);
      views.push_back({g.ID, reg.ID, d.UseTunnel, d.GainMs, d.Reason});
      decisions[key] = std::move(d);
    }
  }

  const quality::Route& via = chosen->route;
  logChoice(via, views, chosen->measured);
  auto config = boxcfg::Build(boxcfg::Input{.Platform = o_.Platform,
                                            .Relay = via.Relay,
                                            .TunnelSecret = in.config.TunnelSecret,
                                            .Entry = via.Entry,
                                            .Games = in.games,
                                            .Decisions = std::move(decisions),
                                            .OpenUDP = openEnabled()});
  if (!config) return connectFailed("engine_failed", config.error());
  if (ctx.Done()) return connectFailed("cancelled", *ctx.Err());
  if (auto started = o_.Engine->Start(*config); !started) {
    return connectFailed("engine_failed", started.error());
  }
  steps.Done("engine start");
  log::Print(Cat("connected: route ", via.Name));

  RegionStart regions{.route = via,
                      .games = in.games,
                      .decisions = views,
                      .measured = std::move(chosen->measured),
                      .minGainMs = in.config.MinGainMs};
  {
    std::lock_guard lock(mu_);
    decisions_.Set(std::move(views));
    relay_ = via.Relay.Name;
    routeID_ = via.ID;
    routeName_ = via.Name;
    lastErr_.reset();
  }
  startLive(via);
  regions_.Start(std::move(regions), [this, route = via] { return liveVia(route); });
  return {};
}

void Core::clearConnection() {
  decisions_.Set({});
  relay_.clear();
  routeID_.clear();
  routeName_.clear();
}

Result<void> Core::disconnect() {
  abortRouteTests();
  std::optional<CancelFunc> connecting;
  {
    std::lock_guard lock(mu_);
    connecting = cancelConn_;
  }
  if (connecting) (*connecting)();  // a running Connect stops at its next check

  std::lock_guard conn(connMu_);
  return stopConnection();
}

Result<void> Core::stopConnection() {
  stopLive();
  bool wasConnected = false;
  {
    std::lock_guard lock(mu_);
    wasConnected = !relay_.empty();
    clearConnection();
  }
  auto stopped = o_.Engine->Stop();
  if (wasConnected) log::Print("disconnected");
  return stopped;
}

}  // namespace velmora::core
