#include "route/route.h"

#include <cmath>

namespace velmora::route {
namespace {

bool ValidTime(double x) { return std::isfinite(x) && x > 0; }
bool ValidLoss(double x) { return std::isfinite(x) && x >= 0; }

bool Usable(const Measurement& m) {
  return m.OK && ValidTime(m.DirectMs) && ValidTime(m.TunnelMs) && ValidLoss(m.DirectLoss) &&
         ValidLoss(m.TunnelLoss);
}

}  // namespace

Decision Decide(const Measurement& m, const catalog::Game& game, double minGainMs) {
  if (game.AlwaysTunnel) return Decision{true, 0, std::string(kAlwaysTunnel)};
  if (!Usable(m)) return Decision{false, 0, std::string(kNoData)};
  double threshold = minGainMs > 0 ? minGainMs : kDefaultMinGainMs;
  double gain = m.DirectMs - m.TunnelMs;
  if (gain >= threshold && m.DirectLoss >= m.TunnelLoss) {
    return Decision{true, gain, std::string(kTunnelFaster)};
  }
  return Decision{false, gain, std::string(kDirectFaster)};
}

}  // namespace velmora::route
