#include <gtest/gtest.h>

#include <thread>

#include "serve.h"

namespace velmora::svc {
namespace {

using namespace std::chrono_literals;

TEST(StartServe, ReturnsOnceReadyWithTheFinalResultToCome) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  ServeFunc fn = [](const Context& c, const ReadySignal& ready, const Config&) -> Result<void> {
    ready();
    ready();  // later calls do nothing
    c.Wait();
    return {};
  };
  auto result = startServe(ctx, fn, Config{});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->wait_for(50ms), std::future_status::timeout);
  cancel();
  EXPECT_TRUE(result->get().has_value());
}

TEST(StartServe, StartupErrorIsReturned) {
  ServeFunc fn = [](const Context&, const ReadySignal&, const Config&) -> Result<void> {
    return Fail("store: mkdir failed");
  };
  auto result = startServe(Context::Background(), fn, Config{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "store: mkdir failed");
}

TEST(StartServe, StoppingBeforeReadyIsAnError) {
  ServeFunc fn = [](const Context&, const ReadySignal&, const Config&) -> Result<void> {
    return {};
  };
  auto result = startServe(Context::Background(), fn, Config{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "the service stopped before it was ready");
}

}  // namespace
}  // namespace velmora::svc
