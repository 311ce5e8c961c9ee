#pragma once
// Work that runs on its own thread while the caller goes on without waiting.

#include <functional>

namespace velmora {

// Runs `task` on a new thread and returns at once. The thread is never
// detached: under mingw-w64's winpthreads a detached thread may never start
// or may crash on start. Each thread is joined by a later call once it has
// ended; a task still running when the process exits ends with it.
void StartBackground(std::function<void()> task);

}  // namespace velmora
