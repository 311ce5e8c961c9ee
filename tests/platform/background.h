#pragma once
// A task on a thread of its own, as std::async(std::launch::async, f) runs
// it. The thread and future machinery is compiled once, in background.cpp,
// instead of once for every lambda: std::async costs about a quarter of a
// second of compiling per lambda.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::testing {

// Runs `task` at once. Wait (and the destructor, as a std::async future's
// does) waits for its end; Wait rethrows what it threw.
class BackgroundRun {
 public:
  BackgroundRun() = default;  // runs nothing; assign a run to it
  explicit BackgroundRun(std::function<void()> task);
  ~BackgroundRun();
  BackgroundRun(BackgroundRun&&) noexcept;
  BackgroundRun& operator=(BackgroundRun&&) noexcept;

  void Wait();
  std::future_status WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  std::future<void> done_;
};

// The future of a task that returns T; get and wait_for as on std::future.
template <class T>
class Background {
 public:
  Background() = default;
  template <class F>
  explicit Background(F task)
      : value_(std::make_shared<std::optional<T>>()),
        run_([value = value_, task = std::move(task)]() mutable { value->emplace(task()); }) {}

  T get() {
    run_.Wait();
    return std::move(**value_);
  }
  template <class Rep, class Period>
  std::future_status wait_for(std::chrono::duration<Rep, Period> timeout) const {
    return run_.WaitFor(timeout);
  }

 private:
  std::shared_ptr<std::optional<T>> value_;  // shared with the task, which may outlive a move
  BackgroundRun run_;
};

// Async(task) for std::async(std::launch::async, task).
template <class F>
Background<std::invoke_result_t<F&>> Async(F task) {
  return Background<std::invoke_result_t<F&>>(std::move(task));
}

}  // namespace velmora::testing
