#pragma once
// The service's central object: account, configuration, catalog, game choice,
// connection and the status that clients poll.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "controlapi/controlapi.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/views.h"
#include "engine/engine.h"
#include "pkg/catalog/catalog.h"
#include "pkg/controlapi/controlapi.h"
#include "store/store.h"

namespace velmora::core {

using TimePoint = std::chrono::system_clock::time_point;

struct Options {
  store::Store* Store = nullptr;                        // required
  std::vector<std::string> Bases;                       // control server bases, preferred first
  std::shared_ptr<platform::HttpClient> HTTP;           // optional; the client's own default
  engine::Engine* Engine = nullptr;                     // required
  std::string Platform;                                 // "windows" or "android"
  std::string Version;                                  // this program's version
  std::function<TimePoint()> Now;                       // default: the system clock
  std::function<std::vector<std::string>()> Adapters;   // optional: adapters that are up
  std::function<bool(const std::string& addr)> Dial;    // default: TCP connect, 3 s
};

// What the local API calls; the Core implements it, tests fake it.
class API {
 public:
  virtual ~API() = default;
  virtual core::Status Status() = 0;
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
};

class Core final : public API {
 public:
  // Never fails: a state file that cannot be loaded shows in the status.
  static std::unique_ptr<Core> New(Options o);

  core::Status Status() override;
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

  // Records `err` as the last error and returns it.
  velmora::Error setErr(const core::Error& err);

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

  std::optional<UpdateView> update() const;  // with mu_ held
  bool updateRequired();
  Result<void> save();                       // with mu_ held
  // Reports an operation whose feature this build does not have yet.
  velmora::Error notBuilt(std::string_view operation) const;

  Options o_;
  controlapi::Client api_;

  // Lock order: connMu_, then mu_, then legsMu_ or the store's lock or the
  // engine's state lock. mu_ is never held across network work.
  std::mutex connMu_;  // serialises Connect and Disconnect
  mutable std::mutex mu_;
  store::Data data_;                             // mu_
  std::optional<catalog::Catalog> cat_;          // mu_
  std::vector<DecisionView> decisions_;          // mu_
  std::string relay_, routeID_, routeName_;      // mu_
  std::optional<core::Error> lastErr_;           // mu_
  std::optional<controlapi::VersionDoc> ver_;    // mu_
  std::optional<velmora::Error> loadErr_;        // set once at construction

  std::mutex legsMu_;
  std::vector<controlapi::ProbeLeg> legs_;  // legsMu_
};

}  // namespace velmora::core
