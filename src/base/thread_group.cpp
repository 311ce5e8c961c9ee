/*
 * The last thing each thread does is put its id on a list of ended threads, which the next Start
 * or the destructor clears by joining them.
 */
#include "base/thread_group.h"

namespace velmora {

ThreadGroup::~ThreadGroup() {
  std::map<uint64_t, std::thread> all;
  {
    std::lock_guard lock(mu_);
    all = std::move(running_);
  }
  // Joined without mu_, which every ending task still needs to list its id.
  for (auto& [id, thread] : all) thread.join();
}

void ThreadGroup::Start(std::function<void()> task) {
  JoinEnded();
  std::lock_guard lock(mu_);
  uint64_t id = nextID_++;
  // Under mu_: a task that ends at once waits here until its thread is listed.
  running_.emplace(id, std::thread([this, id, task = std::move(task)] {
                     task();
                     std::lock_guard done(mu_);
                     ended_.push_back(id);
                   }));
}

void ThreadGroup::JoinEnded() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    for (uint64_t id : ended_) {
      // Found every time: Start keeps mu_ until the thread is listed.
      auto it = running_.find(id);
      finished.push_back(std::move(it->second));
      running_.erase(it);
    }
    ended_.clear();
  }
  for (auto& thread : finished) thread.join();
}

}  // namespace velmora
