/*
 * Exercises ServiceBackend against fake local services whose address and token reach it through a
 * discovery file in a scratch directory. A call on the backend dials from that file when it has no
 * client yet, has the listener checked, then sends its request; on certain failures it reads the
 * file again and may repeat the call. The tests tell these steps apart with counters: dials for
 * file reads, checks for listener checks, and requests on the fake service. A service must be
 * published before a call can find it, and publishing again in the same directory is how a restart
 * or move is played out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "bridge/bridge.h"
#include "fake_service.h"

namespace velmora::bridge {
namespace {

using httpserver::Request;
using httpserver::Response;
using testing::FakeService;
using testing::ScratchDir;
using namespace std::chrono_literals;

// The script ignores the path, so Sync, Connect and Login get the same answer as Status. The token
// given here is the one accepted; FakeService takes its own, which it publishes, and tests give
// the two different values to provoke a 401. State is pasted into the JSON unescaped, so it must
// hold no quotes or backslashes.
FakeService::Script StatusAnswer(std::string state, std::string token) {
  return [state, token](const Context&, const Request& req) {
    if (req.Header("Authorization") != "Bearer " + token) return Response::Text(401, "unauthorized\n");
    return Response::Json(200, R"({"state":")" + state + R"("})");
  };
}

// A ServiceBackend on `dir` that counts its reads of the discovery file and
// its clients' listener checks; the check refuses the ports in `strangers`.
struct CountingBackend {
  // Atomic because the concurrent test dials from several threads at once.
  std::atomic<int> dials{0};
  std::atomic<int> checks{0};
  std::mutex mu;  // guards strangers
  std::set<uint16_t> strangers;
  // Declared last: its dial function captures this and uses the counters, mutex and set above,
  // which must be built before it and destroyed after it.
  ServiceBackend backend;
  explicit CountingBackend(const std::filesystem::path& dir)
      : backend(dir, [this](const std::filesystem::path& d) {
          ++dials;
          return localapi::Dial(d, [this](const std::string& ip, uint16_t port) -> Result<void> {
            ++checks;
            // Taken after the count, so a refused check is counted too. The lock is needed because
            // the check can run on a caller's thread while a test changes the set.
            std::lock_guard lock(mu);
            if (strangers.contains(port)) return Fail(Cat("a stranger listens on ", ip, ":", port));
            return {};
          });
        }) {}
  // Works by port alone, so the fake service keeps listening. A request that got past the check
  // would still arrive and show up in svc.requests.
  void Strange(const FakeService& svc, bool on) {
    std::lock_guard lock(mu);
    if (on) {
      strangers.insert(svc.Port());
    } else {
      strangers.erase(svc.Port());
    }
  }
};

// Collects the process-wide log's lines while it lives.
struct LogCapture : log::Writer {
  std::mutex mu;  // guards lines
  std::vector<std::string> lines;
  // Stores one entry per call, so tests that count lines are counting writes. It reports the full
  // length, as nothing is cut short.
  Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    lines.emplace_back(bytes);
    return bytes.size();
  }
  // Returns a copy, so the caller can inspect it without the lock while more lines arrive.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};
struct LogScope {
  std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
  // The writer is process-wide, so two scopes must not overlap: the one that ends first would
  // remove the other's capture.
  LogScope() { log::SetWriter(capture); }
  ~LogScope() { log::SetWriter(nullptr); }
};

TEST(ServiceBackend, RestartWithNewPortAndTokenIsAbsorbed) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  auto first = std::make_unique<FakeService>(StatusAnswer("first", "one"), "one");
  first->Publish(dir.path());
  ASSERT_EQ(b.backend.Status(Context::Background())->State, "first");

  // The old service is gone before the new one starts, so the client kept from the first call
  // cannot be answered by it.
  first.reset();
  FakeService second(StatusAnswer("second", "two"), "two");
  second.Publish(dir.path());
  auto got = b.backend.Status(Context::Background());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->State, "second");
  // One read for the first call and one after the failure.
  EXPECT_EQ(b.dials, 2);
  // The new client stays in use.
  EXPECT_EQ(b.backend.Status(Context::Background())->State, "second");
  EXPECT_EQ(b.dials, 2);
}

TEST(ServiceBackend, AStrangerOnTheServicePortGetsNothingAndIsLoggedOnce) {
  // Declared before the backend so that it is destroyed after it, and the capture stays installed
  // for the backend's whole life.
  LogScope log;
  ScratchDir dir;
  CountingBackend b(dir.path());
  FakeService svc(StatusAnswer("up", "tok"), "tok");
  svc.Publish(dir.path());
  b.Strange(svc, true);
  for (int i = 0; i < 3; ++i) {
    auto got = b.backend.Login(Context::Background(), "a@b.c", "secret");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(IsServiceDown(got.error())) << got.error().Message();
    const auto* t = As<localapi::TransportError>(got.error());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Kind, localapi::TransportKind::NotService);
  }
  EXPECT_EQ(svc.requests, 0);
  // Each failure reads the discovery file again: the service may have moved.
  EXPECT_EQ(b.dials, 4);
  auto lines = log.capture->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("bridge: nothing sent: localapi: POST /v1/login: a stranger listens on 127.0.0.1:"),
            std::string::npos) << lines[0];
  // The password passed to Login must not leak into the log through the failure text.
  EXPECT_EQ(lines[0].find("secret"), std::string::npos);

  // Once the service answers again, a new episode is logged anew.
  b.Strange(svc, false);
  ASSERT_TRUE(b.backend.Status(Context::Background()).has_value());
  b.Strange(svc, true);
  EXPECT_FALSE(b.backend.Connect(Context::Background()).has_value());
  EXPECT_EQ(log.capture->Lines().size(), 2u);
}

TEST(ServiceBackend, KeptConnectionsSpareThePollsTheCheck) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  FakeService svc(StatusAnswer("up", "tok"), "tok");
  svc.Publish(dir.path());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(b.backend.Status(Context::Background()).has_value());
  EXPECT_EQ(b.checks, 1);
  // An action goes out on a new connection, which is checked again.
  ASSERT_TRUE(b.backend.Sync(Context::Background()).has_value());
  EXPECT_EQ(b.checks, 2);
  // Five polls and one sync, so no request was sent twice.
  EXPECT_EQ(svc.requests, 6);
}

TEST(ServiceBackend, AServiceThatMovedIsFoundPastTheStrangerOnItsOldPort) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  FakeService old(StatusAnswer("old", "one"), "one");
  old.Publish(dir.path());
  ASSERT_EQ(b.backend.Status(Context::Background())->State, "old");
  // The old port now belongs to a stranger; the service wrote its new address.
  b.Strange(old, true);
  FakeService moved(StatusAnswer("moved", "two"), "two");
  moved.Publish(dir.path());
  auto got = b.backend.Connect(Context::Background());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Only the first Status reached the old port. Connect was stopped by the check before anything
  // was sent, so repeating it at the new address cannot perform the action twice.
  EXPECT_EQ(old.requests, 1);
  EXPECT_EQ(moved.requests, 1);
}

TEST(ServiceBackend, RefusedTokenIsReadAgainOnce) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  // Publishes "old" but accepts only "new", so the first request is certain to get a 401.
  FakeService svc(StatusAnswer("ok", "new"), "old");
  svc.Publish(dir.path());
  // Makes the backend take up the old token before the file is rewritten. It sends no request,
  // which the count of two below depends on: one refused Connect and one repeat.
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
  // The second read finds the same address and token, so it offers nothing new to try.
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
  // The file is unchanged after the 401, so the call is not repeated with a token already refused.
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
  // A 400 with a code is the service's own answer, not a sign of a stale client, so it surfaces as
  // core::Error and the file is not read again.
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
  // The client already held does not depend on the file, so losing it does no harm while calls
  // succeed.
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
  // Destroying a jthread joins it, so the counters are final before they are compared.
  callers.clear();
  EXPECT_EQ(succeeded, kCallers);
  EXPECT_GE(b.dials, 2);
  // The first call read the file once, and each of the eight callers may add one read at most,
  // giving an upper limit of 9. At least one must read it, hence the lower limit of 2.
  EXPECT_LE(b.dials, 1 + kCallers);
}

TEST(ServiceBackend, WarmWaitsForTheDiscoveryFile) {
  ScratchDir dir;
  CountingBackend b(dir.path());
  EXPECT_FALSE(b.backend.Warm(Context::Background(), 300ms));
  // More than one read within 300ms shows that Warm keeps trying rather than giving up on the
  // first missing file.
  EXPECT_GE(b.dials, 2);

  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(b.backend.Warm(cancelled, 10s));

  // Declared after dir, so it is joined before the directory is removed. Warm succeeds on a
  // readable file alone; no fake service runs here to answer it.
  std::jthread writer([&] {
    std::this_thread::sleep_for(300ms);
    std::ofstream(dir.path() / "ipc.json") << R"({"addr":"127.0.0.1:1","token":"t"})";
  });
  EXPECT_TRUE(b.backend.Warm(Context::Background(), 10s));
}

}  // namespace
}  // namespace velmora::bridge
