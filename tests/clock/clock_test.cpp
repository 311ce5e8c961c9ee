/*
 * Runs Check against test HTTP servers that give canned replies and inspects the Skew it returns.
 * Where exact arithmetic matters, the local clock is injected, so the expected offset can be
 * worked out by hand; elsewhere the default clock is used. The last test builds Skew values
 * directly and exercises only the comparison with a limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>

#include "clock/clock.h"
#include "test_http_server.h"

namespace velmora::clock {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::Answer;
using testing::RefusingBase;
using testing::TestHttpServer;
using testing::TestRequest;

system_clock::time_point AtMillis(int64_t ms) {
  return system_clock::time_point(std::chrono::milliseconds(ms));
}

// A clock that gives the listed readings in turn.
WallClock Readings(std::deque<int64_t> millis) {
  // The queue sits behind a shared pointer so that the lambda needs no mutable state of its own
  // and copies of the clock draw from one sequence.
  auto left = std::make_shared<std::deque<int64_t>>(std::move(millis));
  return [left] {
    // Once the list has run out, further readings give the epoch, so an extra clock read would
    // distort the offset visibly instead of popping an empty queue.
    int64_t ms = left->empty() ? 0 : left->front();
    if (!left->empty()) left->pop_front();
    return AtMillis(ms);
  };
}

std::string TimeBody(int64_t unixMs) { return R"({"unix_ms":)" + std::to_string(unixMs) + "}"; }

TEST(Check, MeasuresAgainstTheMidpointOfTheRequest) {
  struct Case {
    int64_t t0, t1, server;
    double want;
  };
  // The offset is server time minus the midpoint of t0 and t1, in seconds. In the first row the
  // midpoint is 1,000,200, so 1,060,200 gives 60,000 ms, or 60.0. In the third the midpoint
  // 1,000,000.5 is cut to 1,000,000, which gives zero rather than -0.0005.
  const Case cases[] = {
      {1'000'000, 1'000'400, 1'060'200, 60.0},    // local clock behind
      {1'000'000, 1'000'400, 940'200, -60.0},     // local clock ahead
      {1'000'000, 1'000'001, 1'000'000, -0.0},    // midpoint truncated to whole ms
      {5'000'000, 5'000'000, 5'000'250, 0.25},
  };
  for (const auto& c : cases) {
    TestHttpServer server([&](const TestRequest&) { return Answer(200, TimeBody(c.server)); });
    Skew skew = Check(Context::Background(), {server.Base()}, nullptr, Readings({c.t0, c.t1}));
    EXPECT_TRUE(skew.OK) << c.server;
    EXPECT_DOUBLE_EQ(skew.Offset, c.want) << c.server;
  }
}

TEST(Check, SkipsBasesWithoutAUsableTimeInTheirOrder) {
  TestHttpServer zero([](const TestRequest&) { return Answer(200, TimeBody(0)); });
  TestHttpServer notOk([](const TestRequest&) { return Answer(503, TimeBody(2'000)); });
  TestHttpServer garbage([](const TestRequest&) { return Answer(200, "<html>"); });
  TestHttpServer good([](const TestRequest&) { return Answer(200, TimeBody(3'000)); });
  TestHttpServer never([](const TestRequest&) { return Answer(200, TimeBody(9'000)); });
  std::vector<std::string> bases{RefusingBase(), zero.Base(), notOk.Base(), garbage.Base(),
                                 good.Base() + "/", never.Base()};

  // Both readings are 1,000, so the midpoint is too, and the good server's 3,000 gives 2.0.
  // Accepting the 503 body would give 1.0, and the last server 8.0.
  Skew skew = Check(Context::Background(), bases, nullptr, [] { return AtMillis(1'000); });
  EXPECT_TRUE(skew.OK);
  EXPECT_DOUBLE_EQ(skew.Offset, 2.0);
  EXPECT_TRUE(never.Requests().empty());
  for (auto* s : {&zero, &notOk, &garbage, &good}) {
    ASSERT_EQ(s->Requests().size(), 1u);
    EXPECT_EQ(s->Requests()[0].target, "/v1/time");
    EXPECT_EQ(s->Requests()[0].headers.count("authorization"), 0u);
  }
}

TEST(Check, NoAnswerMeansNoMeasurement) {
  TestHttpServer zero([](const TestRequest&) { return Answer(200, TimeBody(0)); });
  Skew skew = Check(Context::Background(), {RefusingBase(), zero.Base()});
  EXPECT_FALSE(skew.OK);
  EXPECT_EQ(skew.Offset, 0);
  // Even a limit of -1 is not exceeded, although 0 is greater: without a measurement the answer is
  // false.
  for (double limit : {-1.0, 0.0, 60.0}) EXPECT_FALSE(skew.Exceeds(limit)) << limit;

  EXPECT_FALSE(Check(Context::Background(), {}).OK);
}

TEST(Check, AnEndedContextMeasuresNothing) {
  TestHttpServer good([](const TestRequest&) { return Answer(200, TimeBody(3'000)); });
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(Check(ctx, {good.Base()}).OK);
  EXPECT_TRUE(good.Requests().empty());
}

TEST(Check, UsesTheWallClockByDefault) {
  TestHttpServer server([](const TestRequest&) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        system_clock::now().time_since_epoch());
    return Answer(200, TimeBody(now.count()));
  });
  Skew skew = Check(Context::Background(), {server.Base()});
  ASSERT_TRUE(skew.OK);
  EXPECT_LT(std::abs(skew.Offset), 30.0);
}

TEST(Skew, ExceedsOnlyStrictlyBeyondTheLimit) {
  struct Case {
    double offset;
    bool ok;
    bool want;
  };
  // An offset equal to the limit passes in both directions, and -61 counts by its magnitude. The
  // 120 row is well past the limit but was not measured, so it does not exceed.
  const Case cases[] = {
      {60, true, false},  {-60, true, false}, {60.5, true, true}, {-61, true, true},
      {0, true, false},   {120, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((Skew{c.offset, c.ok}.Exceeds(60)), c.want) << c.offset << " ok=" << c.ok;
  }
}

}  // namespace
}  // namespace velmora::clock
