#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/bridge.h"
#include "fake_service.h"

namespace velmora::bridge {
namespace {

using httpserver::Request;
using httpserver::Response;
using testing::FakeService;
using testing::ScratchDir;
using namespace std::chrono_literals;

FakeService::Script StatusAnswer(std::string state, std::string token) {
  return [state, token](const Context&, const Request& req) {
    if (req.Header("Authorization") != "Bearer " + token) return Response::Text(401, "unauthorized\n");
    return Response::Json(200, R"({"state":")" + state + R"("})");
  };
}

// A ServiceBackend on `dir` that counts its reads of the discovery file.
struct CountingBackend {
  std::atomic<int> dials{0};
  ServiceBackend backend;
  explicit CountingBackend(const std::filesystem::path& dir)
      : backend(dir, [this](const std::filesystem::path& d) {
          ++dials;
          return localapi::Dial(d);
        }) {}
};

TEST(ServiceBackend, RestartWithNewPortAndTokenIsAbsorbed) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  auto first = std::make_unique<FakeService>(StatusAnswer("first", "one"), "one");
  first->Publish(dir.path());
  ASSERT_EQ(b.backend.Status(Context::Background())->State, "first");

  first.reset();
  FakeService second(StatusAnswer("second", "two"), "two");
  second.Publish(dir.path());
  auto got = b.backend.Status(Context::Background());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->State, "second");
  EXPECT_EQ(b.dials, 2);
  // The new client stays in use.
  EXPECT_EQ(b.backend.Status(Context::Background())->State, "second");
  EXPECT_EQ(b.dials, 2);
}

TEST(ServiceBackend, RefusedTokenIsReadAgainOnce) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  FakeService svc(StatusAnswer("ok", "new"), "old");
  svc.Publish(dir.path());
  ASSERT_TRUE(b.backend.Warm(Context::Background(), 1s));
  // The same port with the token the service now expects.
  std::ofstream(dir.path() / "ipc.json") << R"({"addr":")" << svc.Address() << R"(","token":"new"})";
  auto got = b.backend.Connect(Context::Background());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(svc.requests, 2);
  EXPECT_EQ(b.dials, 2);
}

TEST(ServiceBackend, StaleDiscoveryFileIsServiceDownWithoutSecondAttempt) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  {
    FakeService gone(StatusAnswer("x", "tok"), "tok");
    gone.Publish(dir.path());
  }
  auto got = b.backend.Connect(Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(IsServiceDown(got.error())) << got.error().Message();
  const auto* t = As<localapi::TransportError>(got.error());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Kind, localapi::TransportKind::Dial);
  EXPECT_EQ(b.dials, 2);
}

TEST(ServiceBackend, TokenStillRefusedIsServiceDown) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  FakeService svc(StatusAnswer("x", "other"), "tok");
  svc.Publish(dir.path());
  auto got = b.backend.Status(Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(IsServiceDown(got.error()));
  EXPECT_EQ(svc.requests, 1);
}

TEST(ServiceBackend, OtherFailuresAreNotRepeated) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  FakeService svc([](const Context&, const Request&) {
    return Response::Json(400, R"({"code":"not_signed_in","message_fa":"m"})");
  }, "tok");
  svc.Publish(dir.path());
  auto got = b.backend.Connect(Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(As<core::Error>(got.error()), nullptr);
  EXPECT_EQ(svc.requests, 1);
  EXPECT_EQ(b.dials, 1);
}

TEST(ServiceBackend, MissingDiscoveryFileKeepsTheClient) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  auto missing = b.backend.Status(Context::Background());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), ServiceUnreachable()));
  EXPECT_TRUE(missing.error().Message().starts_with("velmora service is not reachable: "));
  EXPECT_TRUE(IsServiceDown(missing.error()));

  FakeService svc(StatusAnswer("up", "tok"), "tok");
  svc.Publish(dir.path());
  ASSERT_TRUE(b.backend.Status(Context::Background()).has_value());
  std::filesystem::remove(dir.path() / "ipc.json");
  EXPECT_TRUE(b.backend.Status(Context::Background()).has_value());
}

TEST(ServiceBackend, ConcurrentFailuresReadTheFileAtMostOnceEach) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  auto first = std::make_unique<FakeService>(StatusAnswer("first", "one"), "one");
  first->Publish(dir.path());
  ASSERT_TRUE(b.backend.Status(Context::Background()).has_value());
  first.reset();
  FakeService second(StatusAnswer("second", "two"), "two");
  second.Publish(dir.path());

  constexpr int kCallers = 8;
  std::atomic<int> succeeded{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      if (auto got = b.backend.Status(Context::Background()); got && got->State == "second") {
        ++succeeded;
      }
    });
  }
  callers.clear();
  EXPECT_EQ(succeeded, kCallers);
  EXPECT_GE(b.dials, 2);
  EXPECT_LE(b.dials, 1 + kCallers);
}

TEST(ServiceBackend, WarmWaitsForTheDiscoveryFile) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  EXPECT_FALSE(b.backend.Warm(Context::Background(), 300ms));
  EXPECT_GE(b.dials, 2);

  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(b.backend.Warm(cancelled, 10s));

  std::jthread writer([&] {
    std::this_thread::sleep_for(300ms);
    std::ofstream(dir.path() / "ipc.json") << R"({"addr":"127.0.0.1:1","token":"t"})";
  });
  EXPECT_TRUE(b.backend.Warm(Context::Background(), 10s));
}

}  // namespace
}  // namespace velmora::bridge
