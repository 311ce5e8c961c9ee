#include "handler.h"

#include <sstream>

#include "base/log.h"

namespace velmora::svc {
namespace {

constexpr uint32_t kStartWaitHintMs = 30000;

}  // namespace

platform::ServiceExit Handler::Execute(
    platform::ChangeRequests& requests,
    const std::function<void(const platform::ServiceStatus&)>& report) const {
  report({.state = platform::kServiceStartPending, .waitHintMs = kStartWaitHintMs});
  std::ostringstream complaints;
  auto cfg = parseFlags(args, complaints);
  if (!cfg) {
    log::Print(Cat("service command line: ", cfg.error()));
    return {.serviceSpecific = true, .code = kExitBadFlags};
  }

  auto [ctx, cancel] = WithCancel(Context::Background());
  // Ends when serve returns, so that waiting for requests also sees that.
  auto [serveEnded, markEnded] = WithCancel(Context::Background());
  ServeFunc watched = [fn = serveFn, markEnded](const Context& c, const ReadySignal& ready,
                                                const Config& cf) {
    auto result = fn(c, ready, cf);
    markEnded();
    return result;
  };
  auto result = startServe(ctx, watched, *cfg);
  if (!result) {
    log::Print(Cat("start failed: ", result.error()));
    cancel();
    return {.serviceSpecific = true, .code = kExitStartFailed};
  }
  report({.state = platform::kServiceRunning,
          .accepts = platform::kAcceptStop | platform::kAcceptShutdown});

  for (;;) {
    auto request = requests.Next(serveEnded);
    if (!request) {
      auto served = result->get();
      cancel();
      if (!served) return {.serviceSpecific = true, .code = kExitServeFailed};
      return {};
    }
    if (request->control == platform::kControlStop || request->control == platform::kControlShutdown) {
      break;
    }
    if (request->control == platform::kControlInterrogate) report(request->current);
  }
  report({.state = platform::kServiceStopPending});
  cancel();
  (void)result->get();
  return {};
}

}  // namespace velmora::svc
