#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Pools that let idle threads go after a moment and pools that keep them.
class WorkerPoolTest : public ::testing::TestWithParam<Duration> {};

TEST_P(WorkerPoolTest, ABlockedTaskHoldsUpNoOther) {
  WorkerPool pool(GetParam());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // A promise, not std::latch: the MinGW library's latch can miss its wake-up.
  std::promise<void> blockedRunning;
  ASSERT_TRUE(pool.Submit([&] {
    blockedRunning.set_value();
    released.wait();
  }));
  blockedRunning.get_future().wait();
  std::promise<int> second;
  ASSERT_TRUE(pool.Submit([&] { second.set_value(7); }));
  // Waits for ever if the second task queued behind the first.
  EXPECT_EQ(second.get_future().get(), 7);
  release.set_value();
  pool.Stop();  // before the promises the tasks still look at go
}

TEST_P(WorkerPoolTest, RunsLaterTasksAfterIdlingAndStopRunsWhatWasQueued) {
  WorkerPool pool(GetParam());
  std::atomic<int> ran{0};
  for (int round = 0; round < 3; ++round) {
    std::promise<void> done;
    ASSERT_TRUE(pool.Submit([&] {
      ++ran;
      done.set_value();
    }));
    done.get_future().wait();
    // Long enough for a short-lived thread to leave; the next task still runs.
    std::this_thread::sleep_for(30ms);
  }
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.Submit([&] { ++ran; }));
  pool.Stop();
  EXPECT_EQ(ran.load(), 23);
  EXPECT_FALSE(pool.Submit([&] { ++ran; }));
  EXPECT_EQ(ran.load(), 23);
}

INSTANTIATE_TEST_SUITE_P(IdleExit, WorkerPoolTest,
                         ::testing::Values(Duration(5ms), WorkerPool::kNeverIdleOut),
                         [](const auto& info) {
                           return info.param == WorkerPool::kNeverIdleOut ? "Never" : "After5ms";
                         });

}  // namespace
}  // namespace velmora
