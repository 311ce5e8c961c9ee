#pragma once
// Threads whose work the starter does not wait for at once.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

// Runs tasks on threads of their own and joins each thread after its task
// has returned: ended ones when the next task starts, and all of them when the
// group is destroyed, which therefore waits for every task. Threads are never
// detached: under mingw-w64's winpthreads a detached thread may never start or
// may crash on start.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup();

  // Starts `task` and returns at once.
  void Start(std::function<void()> task);

 private:
  void JoinEnded();

  std::mutex mu_;
  uint64_t nextID_ = 0;                       // mu_
  std::map<uint64_t, std::thread> running_;  // mu_: every thread not joined yet
  std::vector<uint64_t> ended_;              // mu_: threads whose task has returned
};

}  // namespace velmora
