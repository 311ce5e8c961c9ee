#include "core/core.h"

#include <algorithm>
#include <cctype>
#include <future>

#include "base/log.h"
#include "core/routes.h"
#include "base/text.h"
#include "quality/quality.h"

namespace velmora::core {

Core::Core(Options o)
    : o_(std::move(o)),
      api_(controlapi::Client::Options{.Bases = o_.Bases, .HTTP = o_.HTTP}),
      regions_(RegionWatch::Settings{.measurer = o_.Measurer,
                                     .every = o_.RegionEvery,
                                     .ticker = o_.RegionTicker,
                                     .now = o_.Now,
                                     .engine = o_.Engine,
                                     .pool = &measurePool_}) {}

std::unique_ptr<Core> Core::New(Options o) {
  if (!o.Now) o.Now = [] { return std::chrono::system_clock::now(); };
  if (!o.Steady) o.Steady = [] { return Clock::now(); };
  if (!o.Dial) o.Dial = ReachByTCP(o.Lookup);
  if (o.Tester && !o.Tester->Probe) o.Tester->Probe = udpecho::ProbeVia(o.Lookup);
  if (o.Tester && !o.Tester->StreamProbe) o.Tester->StreamProbe = udpecho::ProbeStreamVia(o.Lookup);
  fillLiveDefaults(o);
  std::unique_ptr<Core> c(new Core(std::move(o)));
  auto loaded = c->o_.Store->Load();
  c->data_ = std::move(loaded.data);
  c->loadErr_ = std::move(loaded.err);
  if (c->data_.Catalog) c->cat_ = c->data_.Catalog;
  if (c->o_.Tester && !c->o_.Tester->Legs) {
    c->o_.Tester->Legs = [core = c.get()] { return core->Legs(); };
  }
  c->api_.setToken(c->data_.DeviceToken);
  return c;
}

velmora::Error Core::setErr(const core::Error& err) {
  std::lock_guard lock(mu_);
  lastErr_ = err;
  return velmora::Error::Of(err);
}

Result<void> Core::save() {
  // Every change of the stored record comes through here, with mu_ held
  // throughout, so a rollback after a failed save is counted too.
  ++viewsGen_;
  if (loadErr_) return Fail(newError("state_corrupt"));
  if (auto saved = o_.Store->Save(data_); !saved) {
    log::Print(Cat("state: ", saved.error().Message()));
    return Fail(newError("state_corrupt", saved.error()));
  }
  return {};
}

std::optional<UpdateView> Core::updateFor(const controlapi::VersionDoc& latest) const {
  UpdateView view{.Installed = o_.Version, .Latest = latest.Version, .URL = latest.URL};
  if (auto [order, ok] = controlapi::CompareVersions(o_.Version, latest.Version); ok && order < 0) {
    view.Available = true;
  }
  if (!latest.MinVersion.empty()) {
    if (auto [order, ok] = controlapi::CompareVersions(o_.Version, latest.MinVersion);
        ok && order < 0) {
      view.Required = true;
      view.Available = true;
    }
  }
  if (!view.Available) return std::nullopt;
  return view;
}

const Core::RouteViews& Core::routeViewsNow() {
  if (routeViews_ && routeViews_->gen == viewsGen_) return *routeViews_;
  RouteViews v{.gen = viewsGen_};
  auto routes = quality::Routes(data_.Config);
  bool choiceKnown = std::any_of(routes.begin(), routes.end(), [&](const quality::Route& r) {
    return r.ID == data_.RouteChoice;
  });
  if (choiceKnown) v.choice = data_.RouteChoice;
  v.views = routeViews(known(results_, routes), v.choice, selectedGames(), Legs());
  routeViews_ = std::move(v);
  return *routeViews_;
}

bool Core::updateRequired() {
  std::lock_guard lock(mu_);
  auto notice = update();
  return notice && notice->Required;
}

core::Status Core::Status() { return *SharedStatus(); }

std::shared_ptr<const core::Status> Core::SharedStatus() {
  std::lock_guard lock(mu_);
  const RouteViews& views = routeViewsNow();
  core::Status head = statusHead(views.choice);
  if (lastStatus_ && lastStatus_->viewsGen == views.gen &&
      lastStatus_->decisionsChanges == decisions_.Changes() && lastStatus_->head == head) {
    return lastStatus_->whole;
  }
  auto whole = std::make_shared<core::Status>(head);
  whole->Routes = views.views;
  whole->Decisions = decisions_.Get();
  lastStatus_ = LastStatus{.head = std::move(head),
                           .viewsGen = views.gen,
                           .decisionsChanges = decisions_.Changes(),
                           .whole = whole};
  return whole;
}

core::Status Core::statusHead(const std::string& routeChoice) {
  core::Status st;
  st.RouteChoice = routeChoice;
  st.Games = data_.Games;
  st.CatalogVersion = data_.CatalogVersion;
  st.AccountEmail = data_.AccountEmail;
  st.OwnGames = ownGamesOpen();
  st.Update = update();
  engine::State eng = o_.Engine->State();
  st.Engine = eng.Phase;
  if (loadErr_) {
    st.State = "error";
    st.ErrorCode = "state_corrupt";
    st.ErrorFA = msgFA("state_corrupt");
  } else if (data_.DeviceToken.empty()) {
    st.State = "needs_activation";
  } else if (eng.Phase == engine::kRunning) {
    st.State = "connected";
    st.Relay = relay_;
    st.RouteID = routeID_;
    st.Route = routeName_;
  } else if (eng.Phase == engine::kFailed) {
    st.State = "error";
    st.ErrorCode = "engine_failed";
    st.ErrorFA = msgFA("engine_failed");
  } else {
    st.State = "disconnected";
  }
  if (st.ErrorCode.empty() && lastErr_) {
    st.ErrorCode = lastErr_->Code;
    st.ErrorFA = lastErr_->MessageFA;
  }
  st.Auto = autoView(st.State);
  return st;
}

void Core::CheckVersion(const Context& ctx) {
  auto doc = api_.Version(ctx, o_.Platform);
  if (!doc) return;
  auto notice = updateFor(*doc);
  std::lock_guard lock(mu_);
  update_ = std::move(notice);
}

Result<void> Core::Login(const Context& ctx, const std::string& email,
                         const std::string& password) {
  std::string deviceID;
  bool corrupt = false;
  {
    std::lock_guard lock(mu_);
    deviceID = data_.DeviceID;
    corrupt = loadErr_.has_value();
  }
  if (corrupt) return Fail(setErr({"state_corrupt", msgFA("state_corrupt")}));
  if (updateRequired()) return Fail(setErr({"update_required", msgFA("update_required")}));

  std::string trimmed(TrimSpace(email));
  auto answer = api_.Login(ctx, trimmed, password, deviceID, o_.Platform);
  if (!answer) {
    core::Error err = wrapAPI(answer.error());
    err.MessageFA = loginMessage(err.Code, err.MessageFA);
    setErr(err);
    log::Print(Cat("sign-in failed: ", err.Code, ": ", answer.error().Message()));
    return Fail(velmora::Error::Of(err, answer.error()));
  }
  std::string account =
      answer->AccountEmail.empty() ? ToLowerASCII(trimmed) : answer->AccountEmail;

  std::lock_guard lock(mu_);
  store::Data previous = data_;
  data_.DeviceToken = answer->DeviceToken;
  data_.Config = answer->Config;
  data_.AccountEmail = account;
  lastErr_.reset();
  if (auto saved = save(); !saved) {
    data_ = std::move(previous);
    api_.setToken(data_.DeviceToken);
    return saved;
  }
  log::Print(Cat("signed in: ", account));
  return {};
}

Result<void> Core::Logout() {
  (void)disconnect();
  std::lock_guard lock(mu_);
  if (loadErr_) return Fail(newError("state_corrupt"));
  store::Data previous = data_;
  data_.DeviceToken.clear();
  data_.AccountEmail.clear();
  if (auto saved = save(); !saved) {
    data_ = std::move(previous);
    return saved;
  }
  api_.setToken("");
  lastErr_.reset();
  log::Print("signed out");
  return {};
}

Result<void> Core::Sync(const Context& ctx) {
  bool signedOut = false;
  auto synced = syncOnce(ctx, signedOut);
  // The device may no longer use the tunnel, and the sign-in screen would hide it.
  if (signedOut) (void)disconnect();
  return synced;
}

Result<void> Core::syncOnce(const Context& ctx, bool& signedOut) {
  std::string token;
  {
    std::lock_guard lock(mu_);
    token = data_.DeviceToken;
  }
  if (token.empty()) {
    CheckVersion(ctx);
    return Fail(newError("not_activated"));
  }
  // The version check runs beside the fetches; every way out waits for it.
  auto versionCheck = std::async(std::launch::async, [this, &ctx] { CheckVersion(ctx); });
  struct Join {
    std::future<void>& f;
    ~Join() { f.wait(); }
  } join{versionCheck};

  auto failed = [&](const velmora::Error& cause) -> Result<void> {
    core::Error err = wrapAPI(cause);
    log::Print(Cat("sync: ", err.Code, ": ", cause.Message()));
    std::lock_guard lock(mu_);
    // Only the token this sync was sent with is refused; a sign-in that came
    // meanwhile stays.
    if (err.Code == "bad_token" && data_.DeviceToken == token) {
      data_.DeviceToken.clear();
      api_.clearToken(token);
      (void)save();
      signedOut = true;
      if (!data_.AccountEmail.empty()) err.MessageFA = "دوباره وارد شو.";
    }
    lastErr_ = err;
    return Fail(velmora::Error::Of(err, cause));
  };

  auto config = api_.Config(ctx);
  if (!config) return failed(config.error());
  auto cat = api_.Catalog(ctx);
  if (!cat) return failed(cat.error());
  if (auto probes = api_.Probes(ctx)) {
    {
      std::lock_guard lock(legsMu_);
      legs_ = std::move(probes->Legs);
    }
    std::lock_guard lock(mu_);
    ++viewsGen_;
  }

  std::lock_guard lock(mu_);
  data_.Config = std::move(*config);
  data_.CatalogVersion = cat->Version;
  data_.Catalog = *cat;
  log::Print(Cat("synced: catalog version ", cat->Version, ", ", cat->Games.size(), " game(s), ",
                 data_.Config.Relays.size(), " relay(s), ", Legs().size(), " leg(s)"));
  cat_ = std::move(*cat);
  lastErr_.reset();
  return save();
}

std::vector<controlapi::ProbeLeg> Core::Legs() {
  std::lock_guard lock(legsMu_);
  return legs_;
}

}  // namespace velmora::core
