#pragma once
// Fakes for connecting: an engine that starts and fails on request, and a
// measurer that answers per relay and records what it was asked.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/core.h"
#include "fixture.h"
#include "live_fakes.h"

namespace velmora::core::testing {

class ScriptedEngine : public engine::Engine {
 public:
  Result<void> Start(std::string_view config) override {
    std::lock_guard lock(mu_);
    events_.push_back("start");
    if (startError_) return Fail(*startError_);
    config_ = std::string(config);
    phase_ = engine::kRunning;
    return {};
  }
  engine::State State() const override {
    std::lock_guard lock(mu_);
    engine::State st;
    st.Phase = phase_;
    return st;
  }
  Result<void> Stop() override {
    std::lock_guard lock(mu_);
    events_.push_back("stop");
    phase_ = engine::kStopped;
    return {};
  }
  // An empty text: starts succeed again.
  void FailStarts(std::string why) {
    if (why.empty()) {
      std::lock_guard lock(mu_);
      startError_.reset();
      return;
    }
    FailStarts(velmora::Error(std::move(why)));
  }
  void FailStarts(velmora::Error err) {
    std::lock_guard lock(mu_);
    startError_ = std::move(err);
  }
  void SetPhase(std::string_view phase) {
    std::lock_guard lock(mu_);
    phase_ = phase;
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::string Config() const {
    std::lock_guard lock(mu_);
    return config_;
  }
  // The configuration read back; throws (failing the test) when it is not JSON.
  Json ConfigJson() const { return json::ParseValue(Config()).value(); }

 private:
  mutable std::mutex mu_;
  std::string phase_{engine::kStopped};
  std::optional<velmora::Error> startError_;
  std::vector<std::string> events_;
  std::string config_;
};

// Tunnel times per relay id; a relay without an entry measures nothing usable.
// Every direct path takes kDirectMs.
class ScriptedMeasurer : public Measurer, public DirectMeasurer {
 public:
  static constexpr double kDirectMs = 100;

  std::map<std::string, double> tunnelMs;  // set before connecting
  std::set<std::string> unusable;          // region keys that never measure
  // Called at the start of every measurement; may block on the context.
  std::function<void(const Context&, const std::string& relayID, const std::string& key)> hook;

  route::Measurement Measure(const Context& ctx, const quality::Result& via,
                             const catalog::Game& g, const catalog::Region& reg) const override {
    record("measure " + via.Route.ID + " " + g.ID + "/" + reg.ID);
    return tunnel(ctx, via, g, reg);
  }
  DirectResult MeasureDirect(const Context& ctx, const catalog::Game& g,
                             const catalog::Region& reg) const override {
    record("direct " + g.ID + "/" + reg.ID);
    if (hook) hook(ctx, "", g.ID + "/" + reg.ID);
    return DirectResult{.Ms = kDirectMs, .OK = true};
  }
  route::Measurement MeasureWith(const Context& ctx, const quality::Result& via,
                                 const catalog::Game& g, const catalog::Region& reg,
                                 const DirectResult& direct) const override {
    record("with " + via.Route.ID + " " + g.ID + "/" + reg.ID);
    if (!direct.OK) return {};
    return tunnel(ctx, via, g, reg);
  }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int Count(std::string_view prefix) const {
    int n = 0;
    for (const auto& c : Calls()) n += c.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  route::Measurement tunnel(const Context& ctx, const quality::Result& via, const catalog::Game& g,
                            const catalog::Region& reg) const {
    if (hook) hook(ctx, via.Route.Relay.ID, g.ID + "/" + reg.ID);
    auto it = tunnelMs.find(via.Route.Relay.ID);
    if (it == tunnelMs.end() || unusable.contains(g.ID + "/" + reg.ID) || ctx.Done()) return {};
    return route::Measurement{.DirectMs = kDirectMs, .TunnelMs = it->second, .OK = true};
  }
  void record(std::string call) const {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

// A measurer that can only measure a whole pair at once.
class PlainMeasurer : public Measurer {
 public:
  route::Measurement Measure(const Context&, const quality::Result& via, const catalog::Game&,
                             const catalog::Region&) const override {
    std::lock_guard lock(mu);
    ++calls;
    if (via.Route.Relay.ID != "fast") return {};
    return route::Measurement{.DirectMs = 100, .TunnelMs = 20, .OK = true};
  }
  mutable std::mutex mu;
  mutable int calls = 0;
};

// Shadowsocks relays by default; every relay has an echo port so that sampling starts.
inline std::string RelayJSON(std::string id, std::string addr,
                             std::string protocol = "shadowsocks") {
  return Cat(R"({"id":")", id, R"(","name":"Relay )", id, R"(","addr":")", addr,
             R"(","port":443,"protocol":")", protocol,
             R"(","params":{"method":"2022-blake3-aes-128-gcm","sni":"relay.test"},"echo_port":7000})");
}

// Two games: g1 with regions eu and me, g2 with us.
inline constexpr const char* kCatalogJSON =
    R"({"version":4,"games":[)"
    R"({"id":"g1","name":"Game 1","platforms":["windows"],"windows_processes":["g1.exe"],)"
    R"("regions":[{"id":"eu","name":"EU","ranges":["10.1.0.0/16"],"ports":[{"proto":"udp","from":27000,"to":27100}]},{"id":"me","name":"ME","ranges":["10.2.0.0/16"],"ports":[{"proto":"udp","from":27000,"to":27100}]}]},)"
    R"({"id":"g2","name":"Game 2","platforms":["windows"],"windows_processes":["g2.exe"],)"
    R"("regions":[{"id":"us","name":"US","ranges":["10.3.0.0/16"]}]},)"
    R"({"id":"bare","name":"No processes","platforms":["windows"],"regions":[{"id":"eu"}]}]})";

// A Core with scripted engine, measurer, dialler, probes and ticker.
struct ConnectTest : CoreFixture {
  ScriptedEngine engine;
  std::shared_ptr<ScriptedMeasurer> measurer = std::make_shared<ScriptedMeasurer>();
  ManualTicks ticks;
  ManualTicks regionTicks;  // the live region measurements' own ticker
  Duration regionEvery{0};  // the Core's default when not positive
  ScriptedProbe udp, tcp;
  std::mutex dialMu;
  std::vector<std::string> dialed;
  std::set<std::string> open;  // addresses that accept TCP connections
  std::optional<quality::Tester> tester;
  // When set, the Core's own dialler runs with this resolver instead of the script.
  LookupFunc lookup;
  // Runs in the scripted dialler before it answers.
  std::function<void(const Context&, const std::string& addr)> onDial;
  // The automatic connect's watch that StartWatch creates, when set.
  decltype(Options::NewWatch) newWatch;
  std::unique_ptr<Core> core;

  void TearDown() override {
    core.reset();
    CoreFixture::TearDown();
  }

  // A signed-in state with the catalog, the given relays and game choice.
  void State(std::vector<std::string> relays, std::string games = R"(["g1","g2"])",
             std::string token = "t", bool withCatalog = true) {
    std::string list;
    for (const auto& r : relays) list += (list.empty() ? "" : ",") + r;
    WriteState(Cat(R"({"device_id":"d","device_token":")", token, R"(","config":{"relays":[)", list,
                   R"(],"tunnel_secret":"c2VjcmV0c2VjcmV0MTIzNA==","min_gain_ms":10},"games":)",
                   games, withCatalog ? Cat(R"(,"catalog_version":4,"catalog":)", kCatalogJSON) : "",
                   "}"));
  }
  void Make(std::shared_ptr<Measurer> m = nullptr) {
    Options o{.Store = st.get(),
              .Bases = {"https://control.test"},
              .HTTP = http,
              .Engine = &engine,
              .Measurer = m ? m : measurer,
              .Tester = tester,
              .Platform = "windows",
              .Version = "0.4.0"};
    o.Dial = [this](const Context& ctx, const std::string& addr) {
      if (onDial) onDial(ctx, addr);
      std::lock_guard lock(dialMu);
      dialed.push_back(addr);
      return open.count(addr) > 0;
    };
    if (lookup) {
      o.Lookup = lookup;
      o.Dial = nullptr;
    }
    o.LiveProbe = udp.Func();
    o.LiveStreamProbe = tcp.Func();
    o.LiveTicker = ticks.Func();
    o.RegionTicker = regionTicks.Func();
    o.RegionEvery = regionEvery;
    o.NewWatch = newWatch;
    core = Core::New(std::move(o));
  }
  std::vector<std::string> Dialed() {
    std::lock_guard lock(dialMu);
    return dialed;
  }
  Result<void> Connect() { return core->Connect(Context::Background()); }
};

inline std::string CodeOf(const Result<void>& r) {
  return r ? "" : CoreErr(r) ? CoreErr(r)->Code : "?";
}

}  // namespace velmora::core::testing
