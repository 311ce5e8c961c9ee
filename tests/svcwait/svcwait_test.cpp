#include "svcwait/svcwait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace velmora::svcwait {
namespace {

using namespace std::chrono_literals;

// Answers the scripted states in order; the last one repeats.
struct ScriptedQuery {
  std::vector<Result<int>> answers;
  int calls = 0;
  Result<int> operator()() {
    size_t i = std::min<size_t>(calls++, answers.size() - 1);
    return answers[i];
  }
};

TEST(UntilRunning, Sequences) {
  const Error queryFailed("scm: access denied");
  struct Case {
    const char* name;
    std::vector<Result<int>> answers;
    Duration poll;
    Duration settle;
    Duration deadline;  // of the caller's context
    std::string wantError;  // "" for success
    bool wantStopped;       // Is(err, ServiceStopped())
    int wantCalls;
    Duration minElapsed;
  };
  std::vector<Case> cases{
      {"pending twice then running", {kStartPending, kStartPending, kRunning, kRunning}, 20ms, 50ms,
       10s, "", false, 4, 2 * 20ms + 50ms},
      {"running at once", {kRunning, kRunning}, 1h, 30ms, 10s, "", false, 2, 30ms},
      {"unknown states count as not running", {7, 0, kRunning, kRunning}, 5ms, 5ms, 10s, "", false, 4,
       2 * 5ms + 5ms},
      {"stopped without a settle wait", {kStartPending, kStopped}, 5ms, 1h, 10s,
       "the service stopped", true, 2, 5ms},
      {"stopped at the first query", {kStopped}, 1h, 1h, 10s, "the service stopped", true, 1, 0s},
      {"stop pending after settling", {kRunning, kStopPending}, 1h, 10ms, 10s,
       "the service stopped right after starting (state 3)", true, 2, 10ms},
      {"stopped after settling", {kRunning, kStopped}, 1h, 10ms, 10s,
       "the service stopped right after starting (state 1)", true, 2, 10ms},
      {"query fails at once", {Fail(queryFailed)}, 1h, 1h, 10s, "scm: access denied", false, 1, 0s},
      {"query fails after settling", {kRunning, Fail(queryFailed)}, 1h, 5ms, 10s,
       "scm: access denied", false, 2, 5ms},
      {"deadline during a poll pause", {kStartPending}, 1h, 1h, 30ms,
       "service not running in time: context deadline exceeded", false, 1, 30ms},
      {"deadline during the settle time", {kRunning}, 1h, 1h, 30ms,
       "service not running in time: context deadline exceeded", false, 1, 30ms},
  };
  for (const auto& c : cases) {
    ScriptedQuery query{c.answers};
    // The clock starts before the deadline is set, so a deadline case can
    // never measure less than its own deadline.
    auto start = Clock::now();
    auto [ctx, cancel] = WithTimeout(Context::Background(), c.deadline);
    Result<void> got = UntilRunning(ctx, std::ref(query), c.poll, c.settle);
    auto elapsed = Clock::now() - start;
    cancel();
    if (c.wantError.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.wantError) << c.name;
      EXPECT_EQ(Is(got.error(), ServiceStopped()), c.wantStopped) << c.name;
    }
    EXPECT_EQ(query.calls, c.wantCalls) << c.name;
    EXPECT_GE(elapsed, c.minElapsed) << c.name;
  }
}

TEST(UntilRunning, QueryErrorComesBackUnchanged) {
  const Error queryFailed("scm: gone");
  Result<void> got = UntilRunning(Context::Background(), [&]() -> Result<int> { return Fail(queryFailed); },
                                  1h, 1h);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(queryFailed));
}

TEST(Sleep, CancellationKeepsTheCause) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Result<void> got = Sleep(ctx, 1h);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "service not running in time: context canceled");
  EXPECT_TRUE(Is(got.error(), Canceled()));

  auto [timed, stop] = WithTimeout(Context::Background(), 10ms);
  got = Sleep(timed, 1h);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), DeadlineExceeded()));
  stop();

  EXPECT_TRUE(Sleep(Context::Background(), 1ms).has_value());
}

}  // namespace
}  // namespace velmora::svcwait
