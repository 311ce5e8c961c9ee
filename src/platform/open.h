#pragma once
// Handing an address (a web page, a game's launch link) to the user's
// default handler.

#include <string>

#include "base/error.h"

namespace velmora::platform {

// Starts the system's handoff program with `address` and returns once it has
// started; an error only when it cannot be started. The program is reaped in
// the background; its exit code is not looked at.
Result<void> OpenWithDefaultHandler(const std::string& address);

}  // namespace velmora::platform
