#pragma once
// Work that runs on its own thread while the caller goes on without waiting.

#include <functional>

namespace velmora {

// Runs `task` on a new thread and returns at once. The thread is never
// detached: under mingw-w64's winpthreads a detached thread may never start
// or may crash on start. Each thread is joined once it has ended, by a later
// call or at exit, so `task` must end soon after whatever it waits on is
// cancelled.
void StartBackground(std::function<void()> task);

}  // namespace velmora
