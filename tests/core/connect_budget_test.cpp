#include <gtest/gtest.h>

#include <algorithm>

#include "../base/stuck_lookup.h"
#include "background.h"
#include "connect_fakes.h"
#include "core/measure.h"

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

// Slow reachability trials come out of their own bound: every measurement
// starts with (nearly) the whole measuring budget ahead of it.
TEST_F(ConnectTest, RelayTrialsDoNotSpendTheMeasuringBudget) {
  State({RelayJSON("a", "10.0.0.1"), RelayJSON("b", "10.0.0.2")});
  open = {"10.0.0.1:443", "10.0.0.2:443"};
  measurer->tunnelMs = {{"a", 40}, {"b", 10}};
  onDial = [](const Context& ctx, const std::string&) { ctx.WaitFor(std::chrono::milliseconds(1500)); };
  std::mutex mu;
  Duration leastLeft = Duration::max();
  measurer->hook = [&](const Context& ctx, const std::string&, const std::string&) {
    std::lock_guard lock(mu);
    leastLeft = std::min(leastLeft, Duration(*ctx.Deadline() - Clock::now()));
  };
  Make();
  ASSERT_TRUE(Connect()) << CodeOf(Connect());
  EXPECT_EQ(core->Status().Relay, "Relay b");
  // Two trials of 1.5 s one after the other would leave at most 4.5 s.
  EXPECT_GT(leastLeft, std::chrono::milliseconds(4500));
  EXPECT_LE(leastLeft, kMeasureDeadline);
}

// Relays named by host: with the system's resolver hanging, a Disconnect still
// ends the trials at once, diagnosis ends with its deadline, and the Core
// goes away without waiting for the lookups it left behind (the resolver
// answers only after the test).
TEST_F(ConnectTest, AHangingResolverHoldsUpNeitherDisconnectNorDiagnosisNorShutdown) {
  velmora::testing::StuckLookup stuck;
  State({RelayJSON("a", "relay-a.test"), RelayJSON("b", "relay-b.test")});
  lookup = stuck.Func();
  Make();
  auto connecting = velmora::testing::Async([&] { return core->Connect(Context::Background()); });
  ASSERT_TRUE(stuck.WaitEntered(2));
  EXPECT_TRUE(core->Disconnect());
  auto r = connecting.get();
  EXPECT_EQ(CodeOf(r), "cancelled");
  EXPECT_EQ(measurer->Count("with "), 0);

  auto [diagnosis, endDiagnosis] = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto findings = core->Diagnose(diagnosis);
  endDiagnosis();
  EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                          [](const Finding& f) { return f.Code == "relay_down"; }));
  core.reset();
  EXPECT_GE(stuck.Entered(), 2);
}

}  // namespace
}  // namespace velmora::core::testing
