#include <gtest/gtest.h>

#include "connect_fakes.h"

namespace velmora::core::testing {
namespace {

// One region never finishes: the measuring budget ends it, and the same budget
// leaves nothing for the relays tried after it.
TEST_F(ConnectTest, MeasuringBudgetCoversEveryRelayTrial) {
  State({RelayJSON("a", "10.0.0.1"), RelayJSON("b", "10.0.0.2")});
  open = {"10.0.0.1:443", "10.0.0.2:443"};
  measurer->tunnelMs = {{"a", 40}, {"b", 10}};
  measurer->hook = [](const Context& ctx, const std::string& relay, const std::string& key) {
    if (relay == "a" && key == "g1/me") ctx.Wait();
  };
  Make();
  ASSERT_TRUE(Connect()) << CodeOf(Connect());
  auto st = core->Status();
  // a scores 40 + 1000 + 40; b, never measured, 3000.
  EXPECT_EQ(st.Relay, "Relay a");
  EXPECT_EQ(measurer->Count("with b "), 0);
  EXPECT_EQ(st.Decisions, (std::vector<DecisionView>{{"g1", "eu", true, 60, "tunnel_faster"},
                                                    {"g1", "me", false, 0, "no_data"},
                                                    {"g2", "us", true, 60, "tunnel_faster"}}));
}

}  // namespace
}  // namespace velmora::core::testing
