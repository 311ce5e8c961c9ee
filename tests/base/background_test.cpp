#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/background.h"
#include "base/context.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(StartBackground, ReturnsWhileTheTaskWaits) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, ended = false;
  StartBackground([&, ctx = ctx] {
    {
      std::lock_guard lock(mu);
      started = true;
    }
    cv.notify_all();
    ctx.Wait();
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return started; }));
  EXPECT_FALSE(ended);
  lock.unlock();
  cancel();
  lock.lock();
  EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return ended; }));
}

// Many short tasks started from several threads at once: every one runs once,
// on a thread of its own, including those that end before their start returns.
TEST(StartBackground, EveryTaskRunsOnceFromConcurrentStarts) {
  constexpr int kStarters = 4, kPerStarter = 100;
  std::mutex mu;
  std::condition_variable cv;
  std::multiset<int> ran;
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      for (int i = 0; i < kPerStarter; ++i) {
        StartBackground([&, n = s * kPerStarter + i] {
          std::lock_guard lock(mu);
          ran.insert(n);
          cv.notify_all();
        });
      }
    });
  }
  for (auto& t : starters) t.join();
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return ran.size() >= kStarters * kPerStarter; }))
      << ran.size() << " of " << kStarters * kPerStarter << " tasks ran";
  for (int n = 0; n < kStarters * kPerStarter; ++n) EXPECT_EQ(ran.count(n), 1u) << n;
}

}  // namespace
}  // namespace velmora
