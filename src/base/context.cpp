#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/worker_pool.h"

namespace velmora {

// Never destroyed: a thread still running at exit may reach them.
const Error& Canceled() {
  static const Error& err = *new Error("context canceled");
  return err;
}

const Error& DeadlineExceeded() {
  static const Error& err = *new Error("context deadline exceeded");
  return err;
}

struct DoneRegistration::Impl {
  std::weak_ptr<Context::State> state;
  std::function<void()> callback;
  std::mutex runMu;  // held while the callback runs, so Reset can wait for it
  bool removed = false;
  // The thread running the callback: a Reset from inside the callback (the
  // callback dropping the last reference to its own context) must not wait.
  std::atomic<std::thread::id> runner{};
};

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;  // set once, under mu
  std::optional<Clock::time_point> deadline;
  std::vector<std::shared_ptr<DoneRegistration::Impl>> callbacks;
  std::shared_ptr<State> parent;  // keeps the chain alive
  DoneRegistration parentLink;     // cancels this node when the parent ends
  bool never = false;              // the background context
  bool callbacksRun = false;       // under mu; the end may be noted before they run
  bool timed = false;              // the deadline timer holds an entry for it

  ~State();
  void Cancel(const Error& why);
  // The end as a waiter sees it, under mu: a passed deadline ends the context
  // at once, before the timer gets round to running its callbacks.
  const std::optional<Error>& EndedLocked() {
    if (!err && deadline && Clock::now() >= *deadline) err = DeadlineExceeded();
    return err;
  }
};

namespace {

// One process-wide thread watches context deadlines, and hands each expired
// context to a pool thread that runs its callbacks, so that one slow callback
// never delays another deadline. Waiting in a context needs neither: WaitFor
// and Wait wake at the deadline by themselves.
//
// Created once and never destroyed: a destructor that joined these threads at
// exit could deadlock with a thread that is just then initialising a
// function-local static (seen with mingw-w64's C runtime), and a thread
// still running then finds everything it uses alive.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    static DeadlineTimer& timer = *new DeadlineTimer();
    return timer;
  }

  // The thread is woken only when it must wait for a new earliest deadline:
  // the others come after the one it already waits for.
  void Add(Clock::time_point when, const std::shared_ptr<Context::State>& state) {
    bool first = false;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.emplace(when, Entry{state.get(), state});
      first = it == pending_.begin();
      if (first) ++firstChanged_;
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    if (first) cv_.notify_one();
  }

  size_t Size() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }

  // Forgets the entry of a context that ended or went away before its
  // deadline: a busy server makes many contexts with long deadlines and ends
  // nearly all of them early, and each entry would keep its context's memory.
  void Remove(Clock::time_point when, const Context::State* state) {
    std::lock_guard lock(mu_);
    auto [first, last] = pending_.equal_range(when);
    for (auto it = first; it != last; ++it) {
      if (it->second.key != state) continue;
      if (it == pending_.begin()) ++firstChanged_;
      pending_.erase(it);
      return;
    }
  }

 private:
  DeadlineTimer() {
    // The statics the timer's threads use exist before any of them starts.
    (void)DeadlineExceeded();
    (void)Canceled();
  }

  [[noreturn]] void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock, [&] { return !pending_.empty(); });
        continue;
      }
      auto first = pending_.begin();
      if (Clock::now() < first->first) {
        // Copies: the entry may be removed while the thread waits.
        const Clock::time_point when = first->first;
        const uint64_t seen = firstChanged_;
        cv_.wait_until(lock, when, [&] { return firstChanged_ != seen; });
        continue;
      }
      auto state = first->second.state.lock();
      pending_.erase(first);
      if (!state) continue;
      lock.unlock();
      Expire(std::move(state));
      lock.lock();
    }
  }

  void Expire(std::shared_ptr<Context::State> state) {
    auto expire = [state] { state->Cancel(DeadlineExceeded()); };
    try {
      if (callbacks_.Submit(expire)) return;
    } catch (const std::exception&) {
      // No thread to be had: late is better than never.
    }
    expire();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  struct Entry {
    const Context::State* key;  // identifies the entry; never dereferenced
    std::weak_ptr<Context::State> state;
  };
  std::multimap<Clock::time_point, Entry> pending_;  // mu_
  uint64_t firstChanged_ = 0;  // mu_: counts changes of the earliest entry, which the thread waits for
  std::thread thread_;                                                       // mu_
  // Its threads never leave: the timer lives as long as the process, so a
  // thread that left after idling would wait for a join that never comes.
  // There are only ever as many as callbacks that ran at the same time.
  WorkerPool callbacks_{WorkerPool::kNeverIdleOut};
};

void RunCallback(const std::shared_ptr<DoneRegistration::Impl>& reg) {
  std::lock_guard run(reg->runMu);
  if (reg->removed) return;
  reg->removed = true;
  reg->runner = std::this_thread::get_id();
  if (reg->callback) reg->callback();
  reg->runner = std::thread::id();
}

}  // namespace

Context::State::~State() {
  if (timed) DeadlineTimer::Instance().Remove(*deadline, this);
}

void Context::State::Cancel(const Error& why) {
  std::vector<std::shared_ptr<DoneRegistration::Impl>> regs;
  bool untime = false;
  {
    std::lock_guard lock(mu);
    if (callbacksRun) return;
    if (!err) err = why;
    callbacksRun = true;
    regs.swap(callbacks);
    untime = std::exchange(timed, false);
  }
  if (untime) DeadlineTimer::Instance().Remove(*deadline, this);
  cv.notify_all();
  // Children are registered as callbacks, so this also cancels them.
  for (auto& reg : regs) RunCallback(reg);
}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Reset(); }

void DoneRegistration::Reset() {
  if (!impl_) return;
  if (auto state = impl_->state.lock()) {
    std::lock_guard lock(state->mu);
    auto& cbs = state->callbacks;
    cbs.erase(std::remove(cbs.begin(), cbs.end(), impl_), cbs.end());
  }
  if (impl_->runner.load() == std::this_thread::get_id()) {
    impl_.reset();
    return;
  }
  {
    // Waits for a callback that is running right now on another thread.
    std::lock_guard run(impl_->runMu);
    impl_->removed = true;
  }
  impl_.reset();
}

Context Context::Background() {
  static const std::shared_ptr<State> background = [] {
    auto s = std::make_shared<State>();
    s->never = true;
    return s;
  }();
  return Context(background);
}

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->EndedLocked().has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(state_->mu);
  return state_->EndedLocked();
}

std::optional<Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::WaitFor(Duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(state_->mu);
  // Each waiter wakes at the deadline on its own, not when a shared thread
  // gets to it.
  auto wake = state_->deadline ? std::min(until, *state_->deadline) : until;
  state_->cv.wait_until(lock, wake, [&] { return state_->err.has_value(); });
  return !state_->EndedLocked() && Clock::now() >= until;
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  auto ended = [&] { return state_->err.has_value(); };
  if (state_->deadline) {
    state_->cv.wait_until(lock, *state_->deadline, ended);
  } else {
    state_->cv.wait(lock, ended);
  }
}

DoneRegistration Context::OnDone(std::function<void()> callback) const {
  DoneRegistration reg;
  reg.impl_ = std::make_shared<DoneRegistration::Impl>();
  reg.impl_->state = state_;
  reg.impl_->callback = std::move(callback);
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      if (!state_->never) state_->callbacks.push_back(reg.impl_);
      return reg;
    }
  }
  RunCallback(reg.impl_);
  return reg;
}

void CancelFunc::operator()() const {
  if (state_) state_->Cancel(Canceled());
}

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         const Context& parentCtx) {
  auto child = std::make_shared<Context::State>();
  child->parent = parent;
  child->deadline = parent->deadline;
  if (parent->never) return child;
  std::weak_ptr<Context::State> weak = child;
  child->parentLink = parentCtx.OnDone([weak, parent] {
    auto kid = weak.lock();
    if (!kid) return;
    std::optional<Error> why;
    {
      std::lock_guard lock(parent->mu);
      why = parent->err;
    }
    kid->Cancel(why.value_or(Canceled()));
  });
  return child;
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto child = NewChild(parent.state_, parent);
  return {Context(child), CancelFunc(child)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto child = NewChild(parent.state_, parent);
  if (!child->deadline || deadline < *child->deadline) {
    child->deadline = deadline;
    if (deadline <= Clock::now()) {
      child->Cancel(DeadlineExceeded());
    } else {
      child->timed = true;
      DeadlineTimer::Instance().Add(deadline, child);
    }
  }
  return {Context(child), CancelFunc(child)};
}

size_t WatchedDeadlines() { return DeadlineTimer::Instance().Size(); }

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace velmora
