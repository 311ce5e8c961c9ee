#include "base/background.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

class BackgroundThreads {
 public:
  // Never destroyed: joining threads from a static destructor can deadlock
  // with the Windows C runtime's exit, so threads left at exit end with the process.
  static BackgroundThreads& Instance() {
    static auto* threads = new BackgroundThreads;
    return *threads;
  }

  void Start(std::function<void()> task) {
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

 private:
  void JoinEnded() {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mu_);
      for (uint64_t id : ended_) {
        auto it = running_.find(id);
        finished.push_back(std::move(it->second));
        running_.erase(it);
      }
      ended_.clear();
    }
    for (auto& thread : finished) thread.join();
  }

  std::mutex mu_;
  uint64_t nextID_ = 0;                       // mu_
  std::map<uint64_t, std::thread> running_;  // mu_: every thread not joined yet
  std::vector<uint64_t> ended_;              // mu_: threads whose task has returned
};

}  // namespace

void StartBackground(std::function<void()> task) {
  BackgroundThreads::Instance().Start(std::move(task));
}

}  // namespace velmora
