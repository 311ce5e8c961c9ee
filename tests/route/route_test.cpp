/*
 * Checks the choice between a direct connection and the tunnel with one table of measurements.
 * Each row goes through Decide and is compared as a whole: the choice, the gain in milliseconds
 * and the reason text. The rows share no state, so they can be reordered or extended freely.
 */
#include "route/route.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::route {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets the final flag that marks the values as measured; the "not measured" row builds its
// Measurement by hand to leave it false.
Measurement M(double direct, double tunnel, double directLoss = 0, double tunnelLoss = 0) {
  return Measurement{direct, tunnel, directLoss, tunnelLoss, true};
}

TEST(Decide, Cases) {
  // Case holds a reference to its game, so both games have to outlive the table.
  catalog::Game plain;
  catalog::Game always;
  always.AlwaysTunnel = true;
  struct Case {
    const char* name;
    Measurement m;
    const catalog::Game& game;
    double minGain;
    Decision want;
  };
  // A game that always tunnels is decided first, even without data, and reports gain 0. Next,
  // times must be finite and above 0 and losses finite and not negative, else the reason is
  // no_data. Gain is direct minus tunnel and the minimum is inclusive: 80-70=10 passes, 80-71=9
  // does not. More loss in the tunnel refuses even a gain of 40, still under the reason
  // direct_faster.
  std::vector<Case> cases{
      {"always tunnel without data", Measurement{}, always, 10, {true, 0, "always_tunnel"}},
      {"always tunnel although direct is faster", M(20, 90), always, 10, {true, 0, "always_tunnel"}},
      {"gain equal to the minimum", M(80, 70), plain, 10, {true, 10, "tunnel_faster"}},
      {"gain just under", M(80, 71), plain, 10, {false, 9, "direct_faster"}},
      {"faster but lossier", M(80, 40, 1, 1.5), plain, 10, {false, 40, "direct_faster"}},
      {"faster with equal loss", M(80, 40, 1, 1), plain, 10, {true, 40, "tunnel_faster"}},
      {"faster and less loss", M(80, 40, 3, 0), plain, 10, {true, 40, "tunnel_faster"}},
      {"direct faster", M(50, 90), plain, 10, {false, -40, "direct_faster"}},
      {"own minimum", M(80, 60), plain, 25, {false, 20, "direct_faster"}},
      {"zero minimum acts as 10", M(80, 71), plain, 0, {false, 9, "direct_faster"}},
      {"negative minimum acts as 10", M(80, 70), plain, -5, {true, 10, "tunnel_faster"}},
      {"NaN minimum acts as 10", M(80, 71), plain, kNaN, {false, 9, "direct_faster"}},
      {"not measured", Measurement{80, 40, 0, 0, false}, plain, 10, {false, 0, "no_data"}},
      {"direct 0", M(0, 40), plain, 10, {false, 0, "no_data"}},
      {"tunnel negative", M(80, -1), plain, 10, {false, 0, "no_data"}},
      {"negative loss", M(80, 40, -0.1, 0), plain, 10, {false, 0, "no_data"}},
      {"NaN time", M(kNaN, 40), plain, 10, {false, 0, "no_data"}},
      {"infinite time", M(80, kInf), plain, 10, {false, 0, "no_data"}},
      {"NaN loss", M(80, 40, 0, kNaN), plain, 10, {false, 0, "no_data"}},
      {"infinite loss", M(80, 40, kInf, 0), plain, 10, {false, 0, "no_data"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decide(c.m, c.game, c.minGain), c.want) << c.name;
}

}  // namespace
}  // namespace velmora::route
