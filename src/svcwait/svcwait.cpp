#include "svcwait/svcwait.h"

namespace velmora::svcwait {

const Error& ServiceStopped() {
  static const Error err("the service stopped");
  return err;
}

Result<void> Sleep(const Context& ctx, Duration d) {
  if (ctx.WaitFor(d)) return {};
  Error cause = ctx.Err().value_or(Canceled());
  return Fail(Wrap(std::move(cause), "service not running in time"));
}

Result<void> UntilRunning(const Context& ctx, const Query& query, Duration poll, Duration settle) {
  for (;;) {
    Result<int> state = query();
    if (!state) return Fail(state.error());
    if (*state == kStopped) return Fail(ServiceStopped());
    if (*state == kRunning) break;
    if (auto slept = Sleep(ctx, poll); !slept) return slept;
  }
  if (auto slept = Sleep(ctx, settle); !slept) return slept;
  Result<int> state = query();
  if (!state) return Fail(state.error());
  if (*state == kRunning) return {};
  return Fail(Error(Cat(ServiceStopped().Message(), " right after starting (state ", *state, ")"),
                    ServiceStopped()));
}

}  // namespace velmora::svcwait
