#include "background.h"

namespace velmora::testing {

BackgroundRun::BackgroundRun(std::function<void()> task)
    : done_(std::async(std::launch::async, std::move(task))) {}

BackgroundRun::~BackgroundRun() = default;
BackgroundRun::BackgroundRun(BackgroundRun&&) noexcept = default;
BackgroundRun& BackgroundRun::operator=(BackgroundRun&&) noexcept = default;

void BackgroundRun::Wait() { done_.get(); }

std::future_status BackgroundRun::WaitFor(std::chrono::nanoseconds timeout) const {
  return done_.wait_for(timeout);
}

}  // namespace velmora::testing
