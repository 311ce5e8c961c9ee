#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/thread_group.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(ThreadGroup, StartReturnsWhileTheTaskWaitsAndTheGroupWaitsAtTheEnd) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  std::atomic<bool> ended = false;
  {
    ThreadGroup group;
    group.Start([&, ctx = ctx] {
      {
        std::lock_guard lock(mu);
        started = true;
      }
      cv.notify_all();
      ctx.Wait();
      std::this_thread::sleep_for(50ms);  // still running when the group is destroyed
      ended = true;
    });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return started; }));
    EXPECT_FALSE(ended);
    cancel();
  }
  EXPECT_TRUE(ended) << "the group's end waits for its tasks";
}

// Many short tasks started from several threads at once: every one runs once,
// including those that end before their start returns.
TEST(ThreadGroup, EveryTaskRunsOnceFromConcurrentStarts) {
  constexpr int kStarters = 4, kPerStarter = 100;
  std::mutex mu;
  std::multiset<int> ran;
  {
    ThreadGroup group;
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; ++s) {
      starters.emplace_back([&, s] {
        for (int i = 0; i < kPerStarter; ++i) {
          group.Start([&, n = s * kPerStarter + i] {
            std::lock_guard lock(mu);
            ran.insert(n);
          });
        }
      });
    }
    for (auto& t : starters) t.join();
  }
  ASSERT_EQ(ran.size(), size_t{kStarters * kPerStarter});
  for (int n = 0; n < kStarters * kPerStarter; ++n) EXPECT_EQ(ran.count(n), 1u) << n;
}

}  // namespace
}  // namespace velmora
