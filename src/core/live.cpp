// Live sampling: while the tunnel runs, one short echo run to the route's
// first hop every two seconds, kept as a five-minute window for the chart.

#include <atomic>

#include "core/core.h"
#include "platform/platform.h"

namespace velmora::core {

namespace {

constexpr Duration kLivePeriod = std::chrono::seconds(2);
constexpr int64_t kLiveProbes = 5;
constexpr Duration kLiveSpacing = std::chrono::milliseconds(20);
constexpr Duration kDefaultRegionEvery = std::chrono::seconds(30);

class SteadyTicker final : public Ticker {
 public:
  explicit SteadyTicker(Duration period) : period_(period), next_(Clock::now() + period) {}

  bool Next(const Context& ctx) override {
    if (stopped_) {
      ctx.Wait();
      return false;
    }
    if (!ctx.WaitFor(next_ - Clock::now())) return false;
    // A slow reader gets the next tick on the period's grid, not a burst.
    auto now = Clock::now();
    while (next_ <= now) next_ += period_;
    return !stopped_;
  }
  void Stop() override { stopped_ = true; }

 private:
  const Duration period_;
  Clock::time_point next_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<Ticker> PeriodicTicker(Duration period) {
  return std::make_unique<SteadyTicker>(period);
}

void Core::fillLiveDefaults(Options& o) {
  if (!o.LiveProbe) o.LiveProbe = udpecho::ProbeVia(o.Lookup);
  if (!o.LiveStreamProbe) o.LiveStreamProbe = udpecho::ProbeStreamVia(o.Lookup);
  if (!o.LiveTicker) o.LiveTicker = PeriodicTicker;
  if (o.RegionEvery <= Duration::zero()) o.RegionEvery = kDefaultRegionEvery;
  if (!o.RegionTicker) o.RegionTicker = PeriodicTicker;
}

Core::~Core() {
  StopWatch();
  stopLive();
}

void Core::startLive(const quality::Route& route) {
  stopLive();
  auto echoAddr = quality::EchoAddr(route);
  if (!echoAddr) return;

  // Sampling outlives the request that connected, so it hangs off the background.
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto sampler = std::make_unique<Sampler>();
  sampler->cancel = cancel;
  std::shared_ptr<Ticker> ticks = o_.LiveTicker(kLivePeriod);
  Sampler* self = sampler.get();
  {
    std::lock_guard lock(mu_);
    live_ = std::move(sampler);
  }
  // Callers hold connMu_, so no stopLive can take the sampler before the task is set.
  self->task = std::jthread([this, ctx = ctx, self, addr = *echoAddr, ticks, route] {
    runLive(ctx, self, addr, *ticks, route);
  });
}

void Core::stopLive() {
  regions_.Stop();
  std::unique_ptr<Sampler> sampler;
  {
    std::lock_guard lock(mu_);
    sampler = std::move(live_);
    points_.clear();
  }
  if (!sampler) return;
  sampler->cancel();
  if (sampler->task.joinable()) sampler->task.join();
}

void Core::runLive(const Context& ctx, const Sampler* self, const std::string& echoAddr,
                   Ticker& ticks, const quality::Route& route) {
  const udpecho::ProbeFunc& probe =
      quality::FirstHopTCP(route) ? o_.LiveStreamProbe : o_.LiveProbe;
  while (ticks.Next(ctx)) {
    std::string phase = o_.Engine->State().Phase;
    if (phase == engine::kStarting) continue;
    if (phase != engine::kRunning) break;

    TimePoint now = o_.Now();
    auto stats = probe(ctx, echoAddr, kLiveProbes, kLiveSpacing);
    if (ctx.Done()) break;
    if (!stats || stats->Sent == 0) continue;
    LivePoint point = livePoint(now, *stats, route);

    std::lock_guard lock(mu_);
    if (live_.get() != self) continue;  // replaced or stopped meanwhile
    if (points_.size() >= kLiveWindow) points_.erase(points_.begin());
    points_.push_back(std::move(point));
  }
  ticks.Stop();
}

LivePoint Core::livePoint(TimePoint now, const udpecho::Stats& stats,
                          const quality::Route& route) const {
  LivePoint point{.T = LocalTime(now)};
  // Without a tester no leg can be found, which only a direct route can do without.
  quality::LegLookup lookup =
      o_.Tester ? o_.Tester->Leg(route) : quality::LegLookup{std::nullopt, !route.Entry};
  if (route.Entry && !lookup.OK) {
    point.LossPct = stats.LossPct;
    point.NoLeg = true;
    return point;
  }
  quality::Metrics whole = quality::Compose(stats, lookup.Leg);
  if (!whole.OK) {
    point.LossPct = 100;
    return point;
  }
  point.RouteMs = whole.PingMs;
  point.LossPct = whole.LossPct;
  return point;
}

std::optional<quality::Result> Core::liveVia(const quality::Route& route) const {
  quality::Result via{.Route = route, .Grade = std::string(quality::kUnknown)};
  std::lock_guard lock(mu_);
  if (points_.empty()) return via;
  const LivePoint& newest = points_.back();
  if (!newest.RouteMs) return std::nullopt;  // the route gives no figure now
  via.Metrics = quality::Metrics{.OK = true, .PingMs = *newest.RouteMs, .LossPct = newest.LossPct};
  return via;
}

LiveView Core::Live() {
  std::lock_guard lock(mu_);
  LiveView view{.Points = points_, .Decisions = decisions_.Get(), .Regions = regions_.Views()};
  if (o_.Engine->State().Phase == engine::kRunning) view.RouteName = routeName_;
  return view;
}

}  // namespace velmora::core
