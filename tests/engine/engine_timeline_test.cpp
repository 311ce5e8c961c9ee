// The real restart timeline with the service's default pauses (about 15 s).
#include <gtest/gtest.h>

#include <mutex>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;

TEST(EngineTimelineTest, DefaultPausesGrowOneSecondPerRestart) {
  testing::ScratchDir scratch;
  std::mutex mu;
  std::vector<std::pair<State, Clock::time_point>> seen;
  Options o;
  o.Exe = FAKE_ENGINE_PATH;
  o.Dir = scratch.path() / "engine";
  o.Env = {"VELMORA_FAKE_ENGINE_EXIT_AFTER=0s", "VELMORA_FAKE_ENGINE_EXIT_CODE=1"};
  o.OnPhase = [&](const State& s) {
    std::lock_guard lock(mu);
    seen.emplace_back(s, Clock::now());
  };
  auto p = NewProcess(std::move(o));
  auto started = p->Start(testing::kValidConfig);
  ASSERT_TRUE(started) << started.error().Message();
  ASSERT_TRUE(testing::WaitUntil([&] { return p->State().Phase == "failed"; }, 50s));

  ASSERT_TRUE(p->Stop());
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 14u);  // the last report is Stop's "stopped"
  seen.pop_back();
  for (int n = 1; n <= 5; ++n) {
    const auto& [restart, pausedAt] = seen[static_cast<size_t>(2 * n)];
    const auto& [running, resumedAt] = seen[static_cast<size_t>(2 * n + 1)];
    ASSERT_EQ(restart.Phase, "starting");
    ASSERT_EQ(restart.Restarts, n);
    ASSERT_EQ(running.Phase, "running");
    auto pause = resumedAt - pausedAt;
    EXPECT_GE(pause, std::chrono::seconds(n) - 20ms) << "restart " << n;
    EXPECT_LT(pause, std::chrono::seconds(n) + 5s) << "restart " << n;
  }
  EXPECT_EQ(seen.back().first.Phase, "failed");
  EXPECT_EQ(seen.back().first.Restarts, 5);
  EXPECT_EQ(seen.back().first.LastError, "exit status 1");
}

}  // namespace
}  // namespace velmora::engine
