#pragma once
// Whether one game region's traffic goes through the tunnel or directly.

#include <string>

#include "pkg/catalog/catalog.h"

namespace velmora::route {

// Direct and tunnelled figures for one game region; the empty record means
// "not measured".
struct Measurement {
  double DirectMs = 0;
  double TunnelMs = 0;
  double DirectLoss = 0;
  double TunnelLoss = 0;
  bool OK = false;
  bool operator==(const Measurement&) const = default;
};

// Why a region goes where it goes.
inline constexpr std::string_view kAlwaysTunnel = "always_tunnel";
inline constexpr std::string_view kTunnelFaster = "tunnel_faster";
inline constexpr std::string_view kDirectFaster = "direct_faster";
inline constexpr std::string_view kNoData = "no_data";

struct Decision {
  bool UseTunnel = false;
  double GainMs = 0;  // DirectMs - TunnelMs when usable (negative: direct is faster)
  std::string Reason;
  bool operator==(const Decision&) const = default;
};

inline constexpr double kDefaultMinGainMs = 10;

// The tunnel only when the game demands it, or when it is faster by at least
// `minGainMs` (10 when not positive) and loses no more than the direct path.
Decision Decide(const Measurement& m, const catalog::Game& game, double minGainMs);

}  // namespace velmora::route
