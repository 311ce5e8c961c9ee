#pragma once
// Waiting, after a start request, until a service runs and keeps running for a
// short settle time. The service manager stays behind the caller's query, so
// the rule is the same on every system and testable with a fake.

#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace velmora::svcwait {

// The Windows service both programs start and wait for.
inline constexpr const char* kServiceName = "VelmoraSvc";

// Service states in the service control manager's numbering; any other value
// counts as not yet running.
inline constexpr int kStopped = 1;
inline constexpr int kStartPending = 2;
inline constexpr int kStopPending = 3;
inline constexpr int kRunning = 4;

// "the service stopped"; find it with Is() behind any wrapping.
const Error& ServiceStopped();

// Returns the service's current state.
using Query = std::function<Result<int>()>;

// Success means the service was running and still ran after `settle`.
Result<void> UntilRunning(const Context& ctx, const Query& query, Duration poll, Duration settle);

// Waits for `d` unless `ctx` ends first, which gives
// "service not running in time: <ctx error>".
Result<void> Sleep(const Context& ctx, Duration d);

}  // namespace velmora::svcwait
