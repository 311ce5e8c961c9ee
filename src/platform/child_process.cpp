#include "platform/child_process.h"

namespace velmora::platform {
namespace {

// How long output is still read after the child exited, for data that a
// process it started may keep writing into the shared pipe.
constexpr auto kDrainAfterExit = std::chrono::seconds(1);

}  // namespace

void ChildProcessBase::Begin(bool readOutput) {
  if (readOutput) reader_ = std::thread([this] { ReadOutput(); });
  // Registered last: the callback may run at once when the context has already ended.
  cancelReg_ = ctx_.OnDone([this] {
    killedByContext_ = true;
    Kill();
  });
}

void ChildProcessBase::End() {
  if (waited_) return;
  Kill();
  (void)Wait();
}

std::string ChildProcessBase::Output() const {
  std::lock_guard lock(outMu_);
  return output_;
}

Result<void> ChildProcessBase::Wait() {
  if (waited_) return result_;
  AwaitExit();
  drainUntil_ = std::chrono::steady_clock::now() + kDrainAfterExit;
  if (reader_.joinable()) reader_.join();
  CloseOutput();
  cancelReg_.Reset();
  waited_ = true;
  result_ = Outcome();
  return result_;
}

Error ChildProcessBase::ContextKill() const {
  Error why = ctx_.Err().value_or(Canceled());
  return Error(Cat("killed: ", why.Message()), why);
}

void ChildProcessBase::ReadOutput() {
  char buf[4096];
  for (;;) {
    auto until = drainUntil_.load();
    if (until != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() >= until) {
      return;
    }
    long n = ReadSome(buf, sizeof buf);
    if (n < 0) return;
    if (n == 0) continue;
    std::lock_guard lock(outMu_);
    output_.append(buf, static_cast<size_t>(n));
  }
}

ProcessOutcome RunProcess(const Context& ctx, ProcessLaunch launch) {
  launch.collectOutput = true;
  auto child = StartProcess(ctx, launch);
  if (!child) return {"", child.error()};
  auto waited = (*child)->Wait();
  ProcessOutcome out{(*child)->Output(), std::nullopt};
  if (!waited) out.err = waited.error();
  return out;
}

}  // namespace velmora::platform
