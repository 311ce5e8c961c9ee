#include "ipc/answer_text.h"

#include <gtest/gtest.h>

namespace velmora::ipc {
namespace {

using core::DecisionView;
using core::LivePoint;
using core::LiveRegionView;
using core::LiveView;

LivePoint Point(int second, std::optional<double> ms, double loss = 0, bool noLeg = false) {
  Time t = Time::At(Time::Instant(std::chrono::seconds(1'800'000'000 + second)), 210);
  return {.T = t, .RouteMs = ms, .LossPct = loss, .NoLeg = noLeg};
}

// Polls in the order a connection gives them: each answer must be the text
// of the whole view written at once, whatever was kept from the last one.
TEST(LiveText, EveryAnswerIsTheWholeViewsText) {
  const DecisionView tunnel{.GameID = "cs2", .RegionID = "eu", .UseTunnel = true, .GainMs = 21.5, .Reason = "faster"};
  const LiveRegionView region{.GameID = "cs2", .RegionID = "eu", .DirectMs = 80.25, .TunnelMs = 58.75,
                              .Decision = "tunnel", .Verdict = "tunnel", .Samples = 3};
  LiveRegionView stale = region;
  stale.Stale = true;
  struct Case {
    const char* name;
    LiveView view;
  };
  const Case polls[] = {
      {"nothing yet", {}},
      {"first points", {.Points = {Point(0, 51.5), Point(2, std::nullopt, 100), Point(4, 50, 0, true)},
                        .RouteName = "Frankfurt \"A\"", .Decisions = {tunnel}, .Regions = {region}}},
      {"one more", {.Points = {Point(0, 51.5), Point(2, std::nullopt, 100), Point(4, 50, 0, true), Point(6, 49.125)},
                    .RouteName = "Frankfurt \"A\"", .Decisions = {tunnel}, .Regions = {region}}},
      {"the window slid by two", {.Points = {Point(4, 50, 0, true), Point(6, 49.125), Point(8, 48), Point(10, 47)},
                                  .RouteName = "Frankfurt \"A\"", .Decisions = {tunnel}, .Regions = {stale}}},
      {"a point at a kept place differs", {.Points = {Point(4, 50, 0, true), Point(6, 49.125, 20), Point(8, 48)},
                                           .RouteName = "Frankfurt \"A\"", .Decisions = {}, .Regions = {stale}}},
      {"a new connection's points", {.Points = {Point(100, 30)}, .RouteName = "مستقیم", .Decisions = {tunnel},
                                     .Regions = {region}}},
      {"connection ended", {}},
  };
  LiveText text;
  for (const auto& poll : polls) {
    EXPECT_EQ(text.For(poll.view), json::Dump(json::From(poll.view)) + "\n") << poll.name;
  }
}

// The cached text goes with the value it was written for, never with an older one.
TEST(TextOf, WritesAgainOnlyForAChangedValue) {
  TextOf<std::vector<DecisionView>> text;
  std::vector<DecisionView> decisions{{.GameID = "cs2", .RegionID = "eu", .GainMs = 3}};
  std::string first = text.For(decisions);
  EXPECT_EQ(first, json::Dump(json::From(decisions)));
  EXPECT_EQ(text.For(decisions), first);
  decisions[0].Reason = "slower";
  EXPECT_EQ(text.For(decisions), json::Dump(json::From(decisions)));
  EXPECT_NE(text.For(decisions), first);
}

// A shared value is the one its maker handed out before, or another: the
// text follows whichever was asked for last, in either form.
TEST(TextOf, ASharedValueIsWrittenForTheObjectLastAskedFor) {
  using Decisions = std::vector<DecisionView>;
  TextOf<Decisions> text("\n");
  Decisions eu{{.GameID = "cs2", .RegionID = "eu"}};
  Decisions me{{.GameID = "cs2", .RegionID = "me"}};
  auto textOf = [](const Decisions& d) { return json::Dump(json::From(d)) + "\n"; };
  auto first = std::make_shared<const Decisions>(eu);
  auto second = std::make_shared<const Decisions>(me);
  EXPECT_EQ(text.For(first), textOf(eu));
  EXPECT_EQ(text.For(first), textOf(eu));
  EXPECT_EQ(text.For(std::make_shared<const Decisions>(eu)), textOf(eu)) << "an equal copy";
  EXPECT_EQ(text.For(second), textOf(me));
  EXPECT_EQ(text.For(eu), textOf(eu)) << "by value after a shared one";
  EXPECT_EQ(text.For(second), textOf(me)) << "the same object again after a value";
}

}  // namespace
}  // namespace velmora::ipc
