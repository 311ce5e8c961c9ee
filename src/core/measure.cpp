// The service's measurer: TCP connect times to game regions and relays.

#include <algorithm>
#include <chrono>

#include "core/core.h"
#include "core/routes.h"

namespace velmora::core {

namespace {

constexpr int64_t kDefaultSamples = 3;
constexpr Duration kDefaultConnectTimeout = std::chrono::seconds(1);

const DirectResult kNothing{.Ms = 0, .Loss = 100, .OK = false};

const controlapi::ProbeLeg* FindLeg(const std::vector<controlapi::ProbeLeg>& legs,
                                    std::string_view relayID, std::string_view regionID) {
  auto it = std::find_if(legs.begin(), legs.end(), [&](const controlapi::ProbeLeg& l) {
    return l.RelayID == relayID && l.RegionID == regionID;
  });
  return it == legs.end() ? nullptr : &*it;
}

}  // namespace

DirectResult NetMeasurer::rtts(const Context& ctx, const std::vector<std::string>& addresses) const {
  const int64_t samples = Samples > 0 ? Samples : kDefaultSamples;
  const Duration timeout = Timeout > Duration::zero() ? Timeout : kDefaultConnectTimeout;
  const DialFunc& dial = Dial ? Dial : DialFunc(DialContext);

  std::vector<double> times;
  int64_t attempts = 0;
  for (const auto& addr : addresses) {
    for (int64_t i = 0; i < samples; ++i) {
      if (ctx.Done()) return kNothing;
      auto [tryCtx, cancel] = WithTimeout(ctx, timeout);
      auto start = Clock::now();
      auto opened = dial(tryCtx, "tcp", addr);
      auto elapsed = Clock::now() - start;
      cancel();
      ++attempts;
      if (!opened) continue;
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
      times.push_back(static_cast<double>(us) / 1000);
    }
  }
  if (ctx.Done() || attempts == 0 || times.empty()) return kNothing;
  std::sort(times.begin(), times.end());
  double failed = static_cast<double>(attempts - static_cast<int64_t>(times.size()));
  return DirectResult{.Ms = times[times.size() / 2],
                      .Loss = 100 * failed / static_cast<double>(attempts),
                      .OK = true};
}

DirectResult NetMeasurer::MeasureDirect(const Context& ctx, const catalog::Game&,
                                        const catalog::Region& reg) const {
  return rtts(ctx, reg.RefPoints);
}

route::Measurement NetMeasurer::Measure(const Context& ctx, const quality::Result& via,
                                        const catalog::Game& g,
                                        const catalog::Region& reg) const {
  return MeasureWith(ctx, via, g, reg, MeasureDirect(ctx, g, reg));
}

route::Measurement NetMeasurer::MeasureWith(const Context& ctx, const quality::Result& via,
                                            const catalog::Game&, const catalog::Region& reg,
                                            const DirectResult& direct) const {
  DirectResult toRelay{.Ms = via.Metrics.PingMs, .Loss = via.Metrics.LossPct, .OK = true};
  if (!via.Metrics.OK) {
    toRelay = rtts(ctx, {JoinHostPort(via.Route.Relay.Addr, via.Route.Relay.Port)});
  }
  auto legs = Legs ? Legs() : std::vector<controlapi::ProbeLeg>{};
  const auto* leg = FindLeg(legs, via.Route.Relay.ID, reg.ID);
  if (!direct.OK || !toRelay.OK || leg == nullptr) return {};
  // The losses are added: a deliberately pessimistic estimate of the whole path.
  return route::Measurement{.DirectMs = direct.Ms,
                            .TunnelMs = toRelay.Ms + leg->RTTMs,
                            .DirectLoss = direct.Loss,
                            .TunnelLoss = toRelay.Loss + leg->LossPct,
                            .OK = true};
}

}  // namespace velmora::core
