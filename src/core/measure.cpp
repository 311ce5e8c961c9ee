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

int64_t NetMeasurer::sampleCount() const { return Samples > 0 ? Samples : kDefaultSamples; }

Duration NetMeasurer::attemptTimeout() const {
  return Timeout > Duration::zero() ? Timeout : kDefaultConnectTimeout;
}

DirectResult NetMeasurer::rtts(const Context& ctx, const std::vector<std::string>& addresses) const {
  const int64_t samples = sampleCount();
  const Duration timeout = attemptTimeout();
  const DialFunc dial = Dial ? Dial : [this](const Context& c, const std::string& network,
                                              const std::string& address) {
    return DialWithLookup(c, network, address, Lookup);
  };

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
  DirectResult relay{.Ms = via.Metrics.PingMs, .Loss = via.Metrics.LossPct, .OK = true};
  if (!via.Metrics.OK) relay = toRelay(ctx, via.Route.Relay);
  auto legs = Legs ? Legs() : std::vector<controlapi::ProbeLeg>{};
  const auto* leg = FindLeg(legs, via.Route.Relay.ID, reg.ID);
  if (!direct.OK || !relay.OK || leg == nullptr) return {};
  // The losses are added: a deliberately pessimistic estimate of the whole path.
  return route::Measurement{.DirectMs = direct.Ms,
                            .TunnelMs = relay.Ms + leg->RTTMs,
                            .DirectLoss = direct.Loss,
                            .TunnelLoss = relay.Loss + leg->LossPct,
                            .OK = true};
}

DirectResult NetMeasurer::toRelay(const Context& ctx, const controlapi::Relay& relay) const {
  if (relay.Protocol != "hysteria2") return rtts(ctx, {JoinHostPort(relay.Addr, relay.Port)});
  // Nothing listens for TCP there; the relay's echo port answers over UDP.
  if (relay.EchoPort <= 0) return kNothing;
  auto [probeCtx, cancel] = WithTimeout(ctx, attemptTimeout());
  auto echo = Echo ? Echo : udpecho::ProbeVia(Lookup);
  auto stats = echo(probeCtx, JoinHostPort(relay.Addr, relay.EchoPort), sampleCount(),
                    quality::kProbeInterval);
  cancel();
  if (ctx.Done() || !stats || stats->Received == 0) return kNothing;
  return DirectResult{.Ms = stats->P50, .Loss = stats->LossPct, .OK = true};
}

}  // namespace velmora::core
