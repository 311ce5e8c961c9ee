#include "base/background.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

class BackgroundThreads {
 public:
  static BackgroundThreads& Instance() {
    static BackgroundThreads threads;
    return threads;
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
                       cv_.notify_all();
                     }));
  }

  ~BackgroundThreads() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_.size() == running_.size(); });
    std::map<uint64_t, std::thread> all = std::move(running_);
    lock.unlock();
    for (auto& [id, thread] : all) thread.join();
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
  std::condition_variable cv_;
  uint64_t nextID_ = 0;                       // mu_
  std::map<uint64_t, std::thread> running_;  // mu_: every thread not joined yet
  std::vector<uint64_t> ended_;              // mu_: threads whose task has returned
};

}  // namespace

void StartBackground(std::function<void()> task) {
  BackgroundThreads::Instance().Start(std::move(task));
}

}  // namespace velmora
