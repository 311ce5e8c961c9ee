#pragma once
// A name resolver for tests that does not answer until released, the way a
// system resolver hangs on an unreachable DNS server.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/lookup.h"

namespace velmora::testing {

class StuckLookup {
 public:
  StuckLookup() = default;
  StuckLookup(const StuckLookup&) = delete;
  StuckLookup& operator=(const StuckLookup&) = delete;
  // Lets every lookup still inside go, so no lookup thread stays taken.
  ~StuckLookup() { Release(); }

  // Answers `answer` once released. The state is shared: a lookup abandoned by
  // its caller may end after the test has moved on.
  LookupFunc Func(std::string answer = "127.0.0.1") const {
    return [s = state_, answer](const std::string&) -> Result<std::vector<std::string>> {
      std::unique_lock lock(s->mu);
      ++s->entered;
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->released; });
      return std::vector<std::string>{answer};
    };
  }
  // Whether `n` lookups have reached the resolver within 10 seconds.
  bool WaitEntered(int n) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::seconds(10),
                               [&] { return state_->entered >= n; });
  }
  int Entered() const {
    std::lock_guard lock(state_->mu);
    return state_->entered;
  }
  void Release() const {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int entered = 0;        // mu
    bool released = false;  // mu
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmora::testing
