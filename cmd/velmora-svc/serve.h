#pragma once
// The service's one routine: wire the parts, serve the local API, keep the
// configuration fresh, and tear everything down when told to stop.

#include <functional>
#include <future>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "config.h"
#include "engine/engine.h"

namespace velmora::svc {

using ReadySignal = std::function<void()>;
using ServeFunc = std::function<Result<void>(const Context&, const ReadySignal&, const Config&)>;

// Returns only after `ctx` ends (no error) or when start-up fails.
Result<void> serve(const Context& ctx, const ReadySignal& ready, const Config& cfg);

// Runs `serveFn` in the background and returns once it is ready, with a
// future of its final result; or the start-up error.
Result<std::shared_future<Result<void>>> startServe(const Context& ctx, const ServeFunc& serveFn,
                                                    const Config& cfg);

// The engine supervisor's phase callback.
void logEngine(const engine::State& state);

}  // namespace velmora::svc
