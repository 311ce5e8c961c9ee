#pragma once
// What a started child is on every system: its collected output, its kill
// when the starting context ends, and the single wait. Each system's child
// derives from it and supplies reading, waiting and killing (private to
// src/platform).

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"

namespace velmora::platform {

class ChildProcessBase : public ChildProcess {
 public:
  int Pid() const override { return pid_; }
  std::string Output() const override;
  Result<void> Wait() final;

 protected:
  ChildProcessBase(const Context& ctx, int pid) : ctx_(ctx), pid_(pid) {}
  // Called last in the derived constructor, once reading and killing work:
  // starts the output reader and the kill on the context's end.
  void Begin(bool readOutput);
  // Called first in the derived destructor: a child nobody waited for is
  // killed and waited for.
  void End();

  // Reads output that is ready into `buf`, waiting a short while for some:
  // the number of bytes, 0 when none came, or -1 once the output has ended.
  virtual long ReadSome(char* buf, size_t size) = 0;
  // Blocks until the child has exited, then ends whatever it started.
  virtual void AwaitExit() = 0;
  // Closes our end of the output pipe; the reader has stopped.
  virtual void CloseOutput() = 0;
  // How the child ended; called once, after AwaitExit.
  virtual Result<void> Outcome() const = 0;

  bool KilledByContext() const { return killedByContext_; }
  // "killed: " and the context's error, which stays the cause.
  Error ContextKill() const;

 private:
  void ReadOutput();

  Context ctx_;
  const int pid_;
  std::thread reader_;
  std::atomic<std::chrono::steady_clock::time_point> drainUntil_{};
  mutable std::mutex outMu_;  // guards output_
  std::string output_;
  std::atomic<bool> killedByContext_{false};
  DoneRegistration cancelReg_;
  // Touched only by the thread that waits.
  bool waited_ = false;
  Result<void> result_;
};

}  // namespace velmora::platform
