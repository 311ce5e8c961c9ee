#pragma once
// Threads that run tasks such as request handlers and deadline callbacks. A
// task never waits for a free thread: a new one starts when every thread is
// busy, so a task that blocks for minutes cannot hold up another. Idle
// threads are reused, and leave after a while without work.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"

namespace velmora {

class WorkerPool {
 public:
  // As `idleExit`: threads stay until Stop however long they idle.
  static constexpr Duration kNeverIdleOut = Duration::max();

  explicit WorkerPool(Duration idleExit = std::chrono::seconds(30)) : idleExit_(idleExit) {}
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a pool thread; false once the pool has stopped. Throws
  // std::system_error when a needed thread cannot be started.
  bool Submit(std::function<void()> task);
  // Runs the tasks already submitted, then joins every thread.
  void Stop();

 private:
  void Work();
  // Joins threads that left after idling; called with mu_ held, joins after release.
  std::vector<std::thread> TakeRetired();

  const Duration idleExit_;
  // Lock order: mu_ only; never held while a task runs.
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> retired_;
  size_t waiting_ = 0;   // threads blocked in wake_.wait
  size_t starting_ = 0;  // threads started that have not yet looked at tasks_
  bool stopping_ = false;
};

}  // namespace velmora
