#pragma once
// Runs the tunnel engine for the service: writes its configuration, lets the
// engine check it, starts it, restarts it with growing pauses when it exits,
// gives up after a limit, and reports its phase.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace velmora::engine {

inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kStarting = "starting";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kFailed = "failed";

struct State {
  std::string Phase{kStopped};
  int Restarts = 0;        // restarts since the last stable run
  std::string LastError;   // why the engine last exited or failed
  std::chrono::system_clock::time_point Since;  // when the phase last changed
};

// What the Core holds; tests substitute their own.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual Result<void> Start(std::string_view config) = 0;
  virtual engine::State State() const = 0;
  virtual Result<void> Stop() = 0;
};

// Behind the error of a Start whose engine program is not where it was looked
// for: the installation is incomplete, which no retry mends.
const Error& ExeMissing();

inline constexpr const char* kConfigName = "engine.json";
inline constexpr int kDefaultMaxRestarts = 5;
inline constexpr std::chrono::seconds kDefaultStableAfter{60};
inline constexpr std::chrono::seconds kDefaultCheckTimeout{20};

struct Options {
  std::filesystem::path Exe;
  // Working folder; engine.json is written here.
  std::filesystem::path Dir;
  // "NAME=value" entries added to the service's own environment.
  std::vector<std::string> Env;
  int MaxRestarts = kDefaultMaxRestarts;
  // Pause before restart number n; unset: n seconds.
  std::function<Duration(int)> Backoff;
  // A run at least this long resets the restart count; zero: 60 seconds.
  Duration StableAfter{};
  // Unset: check -c PATH and run -c PATH.
  std::function<std::vector<std::string>(const std::filesystem::path&)> CheckArgs;
  std::function<std::vector<std::string>(const std::filesystem::path&)> RunArgs;
  // Called after every phase change, outside the supervisor's locks; must not
  // call back into the supervisor.
  std::function<void(const engine::State&)> OnPhase;
  // Deadline of the check run; zero: 20 seconds.
  Duration CheckTimeout{};
};

class Process final : public Engine {
 public:
  explicit Process(Options opts);
  ~Process() override;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  Result<void> Start(std::string_view config) override;
  engine::State State() const override;
  Result<void> Stop() override;

  std::filesystem::path cfgPath() const;

 private:
  struct Run;
  Result<void> stop();
  // Cancels the current run, if any, and waits for its supervision task.
  void endCurrentRun();
  void set(const std::function<void(engine::State&)>& change);
  Result<void> check();
  Result<void> exePresent() const;
  // The engine program with `args`, in its folder and environment.
  platform::ProcessLaunch launch(std::vector<std::string> args) const;
  void supervise(const std::shared_ptr<Run>& run, std::promise<Result<void>>& report);
  Result<void> waitStable(const Context& runCtx, platform::ChildProcess& child);
  Result<void> removeConfig() const;

  Options opts_;
  // Lock order: opMu_ before mu_.
  std::mutex opMu_;  // Start and Stop run one at a time
  mutable std::mutex mu_;
  engine::State state_;          // guarded by mu_
  std::shared_ptr<Run> current_;  // guarded by mu_; the active or finished run
};

// A supervisor in phase "stopped" with the defaults filled in.
std::unique_ptr<Process> NewProcess(Options opts);

}  // namespace velmora::engine
