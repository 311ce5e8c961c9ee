#include "base/lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "stuck_lookup.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::StuckLookup;

TEST(LookupHost, AddressLiteralsNeedNoLookup) {
  std::atomic<int> calls = 0;
  LookupFunc counting = [&](const std::string&) -> Result<std::vector<std::string>> {
    ++calls;
    return std::vector<std::string>{"192.0.2.9"};
  };
  for (const char* host : {"127.0.0.1", "::1", "2001:db8::5"}) {
    auto got = LookupHost(Context::Background(), host, counting);
    ASSERT_TRUE(got) << host;
    EXPECT_EQ(got->size(), 1u) << host;
  }
  EXPECT_EQ(calls, 0);
  auto named = LookupHost(Context::Background(), "relay.test", counting);
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, std::vector<std::string>{"192.0.2.9"});
  EXPECT_EQ(calls, 1);
}

TEST(LookupHost, AnswersAndFailuresOfTheResolverComeThrough) {
  LookupFunc none = [](const std::string&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{};
  };
  LookupFunc refusing = [](const std::string&) -> Result<std::vector<std::string>> {
    return Fail("no such host");
  };
  LookupFunc throwing = [](const std::string&) -> Result<std::vector<std::string>> {
    throw std::runtime_error("resolver broke");
  };
  EXPECT_FALSE(LookupHost(Context::Background(), "a.test", none));
  auto refused = LookupHost(Context::Background(), "a.test", refusing);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("no such host"), std::string::npos);
  EXPECT_FALSE(LookupHost(Context::Background(), "a.test", throwing));
}

// A resolver that never answers: every wait ends with its context instead,
// and so would this test hang if it did not.
TEST(LookupHost, EndsWithItsContextWhateverTheResolverDoes) {
  StuckLookup stuck;
  auto [soon, cancelSoon] = WithTimeout(Context::Background(), 50ms);
  auto late = LookupHost(soon, "slow.test", stuck.Func());
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), DeadlineExceeded())) << late.error().Message();

  auto [ctx, cancel] = WithCancel(Context::Background());
  int before = stuck.Entered();
  std::jthread canceller([&, cancel = cancel] {
    stuck.WaitEntered(before + 1);
    cancel();
  });
  auto cancelled = LookupHost(ctx, "slow.test", stuck.Func());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), Canceled())) << cancelled.error().Message();

  int entered = stuck.Entered();
  auto already = LookupHost(ctx, "slow.test", stuck.Func());
  ASSERT_FALSE(already);
  EXPECT_TRUE(Is(already.error(), Canceled()));
  EXPECT_EQ(stuck.Entered(), entered) << "an ended context starts no lookup";
  cancelSoon();
}

// With every lookup thread stuck, a new lookup waits in line and still ends
// with its context; once the resolver answers, lookups work again.
TEST(LookupHost, AFullPoolStillHonoursDeadlines) {
  StuckLookup stuck;
  for (size_t i = 0; i < kLookupThreads + 2; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
    EXPECT_FALSE(LookupHost(ctx, "slow.test", stuck.Func()));
  }
  EXPECT_LE(stuck.Entered(), static_cast<int>(kLookupThreads));
  stuck.Release();
  LookupFunc quick = [](const std::string&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"192.0.2.1"};
  };
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
  EXPECT_TRUE(LookupHost(ctx, "quick.test", quick));
}

}  // namespace
}  // namespace velmora
