#include <gtest/gtest.h>

#include <mutex>

#include "background.h"
#include "handler.h"

namespace velmora::svc {
namespace {

using namespace std::chrono_literals;
using platform::ChangeRequest;
using platform::ServiceStatus;

const std::vector<std::string> kFlags = {"-control", "http://127.0.0.1:9"};

// Runs Execute on a task of its own, as the dispatcher would, and keeps the
// status reports it makes.
struct HandlerRun {
  platform::ChangeRequests requests;
  std::mutex mu;  // guards reports
  std::vector<ServiceStatus> reports;
  velmora::testing::Background<platform::ServiceExit> exit;

  void Start(Handler handler) {
    exit = velmora::testing::Async([this, handler] {
      return handler.Execute(requests, [this](const ServiceStatus& s) {
        std::lock_guard lock(mu);
        reports.push_back(s);
      });
    });
  }
  // Waits until `n` reports were made.
  std::vector<ServiceStatus> Reports(size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (reports.size() >= n) return reports;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mu);
    return reports;
  }
};

std::vector<uint32_t> States(const std::vector<ServiceStatus>& reports) {
  std::vector<uint32_t> out;
  for (const auto& r : reports) out.push_back(r.state);
  return out;
}

// A serve that is ready at once and runs until cancelled.
Result<void> serveUntilCancelled(const Context& ctx, const ReadySignal& ready, const Config&) {
  ready();
  ctx.Wait();
  return {};
}

TEST(ServiceHandler, RunsUntilStoppedAndAnswersInterrogation) {
  for (uint32_t control : {platform::kControlStop, platform::kControlShutdown}) {
    SCOPED_TRACE(control);
    HandlerRun run;
    run.Start({.args = kFlags, .serveFn = serveUntilCancelled});
    auto started = run.Reports(2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].state, platform::kServiceStartPending);
    EXPECT_EQ(started[0].waitHintMs, 30000u);
    EXPECT_EQ(started[1].state, platform::kServiceRunning);
    EXPECT_EQ(started[1].accepts, platform::kAcceptStop | platform::kAcceptShutdown);

    ServiceStatus current{.state = platform::kServiceRunning, .accepts = 5};
    run.requests.Push({.control = platform::kControlInterrogate, .current = current});
    run.requests.Push({.control = 0x80, .current = current});  // ignored
    run.requests.Push({.control = control, .current = current});
    auto exit = run.exit.get();
    EXPECT_FALSE(exit.serviceSpecific);
    EXPECT_EQ(exit.code, 0u);
    auto reports = run.Reports(4);
    EXPECT_EQ(States(reports), (std::vector<uint32_t>{2, 4, 4, 3}));
    EXPECT_EQ(reports[2].accepts, 5u);
    EXPECT_EQ(reports[3].accepts, 0u);
  }
}

TEST(ServiceHandler, EndsWithServiceSpecificCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ServeFunc serveFn;
    platform::ServiceExit want;
    std::vector<uint32_t> states;
  };
  const Case cases[] = {
      {"bad flags", {"-sync-every", "soon"}, serveUntilCancelled, {true, 1}, {2}},
      {"no control", {}, serveUntilCancelled, {true, 1}, {2}},
      {"start failed", kFlags,
       [](const Context&, const ReadySignal&, const Config&) -> Result<void> { return Fail("store: denied"); },
       {true, 2}, {2}},
      {"serve failed later", kFlags,
       [](const Context&, const ReadySignal& ready, const Config&) -> Result<void> {
         ready();
         std::this_thread::sleep_for(20ms);
         return Fail("local API: gone");
       },
       {true, 3}, {2, 4}},
      {"serve ended by itself", kFlags,
       [](const Context&, const ReadySignal& ready, const Config&) -> Result<void> {
         ready();
         return {};
       },
       {false, 0}, {2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerRun run;
    run.Start({.args = c.args, .serveFn = c.serveFn});
    auto exit = run.exit.get();
    EXPECT_EQ(exit.serviceSpecific, c.want.serviceSpecific);
    EXPECT_EQ(exit.code, c.want.code);
    EXPECT_EQ(States(run.Reports(c.states.size())), c.states);
  }
}

TEST(ServiceHandler, StopWaitsForServeToFinishItsStopSequence) {
  std::atomic<bool> tornDown{false};
  HandlerRun run;
  run.Start({.args = kFlags,
             .serveFn = [&](const Context& ctx, const ReadySignal& ready, const Config&) -> Result<void> {
               ready();
               ctx.Wait();
               std::this_thread::sleep_for(50ms);
               tornDown = true;
               return {};
             }});
  run.Reports(2);
  run.requests.Push({.control = platform::kControlStop});
  run.exit.get();
  EXPECT_TRUE(tornDown);
}

}  // namespace
}  // namespace velmora::svc
