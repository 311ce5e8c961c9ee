#include "engine/engine.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine_test_util.h"
#include "platform/process.h"
#include "test_support.h"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using testing::ReadPids;
using testing::ReadText;
using testing::ScratchDir;
using testing::WaitUntil;
using testing::kValidConfig;
namespace fs = std::filesystem;

// What the system says when asked to start a program that is not there.
std::string MissingProgramText(const fs::path& exe) {
  auto started = platform::StartProcess(Context::Background(), {.exe = exe});
  EXPECT_FALSE(started) << exe;
  return started ? "" : started.error().Message();
}

// Records every phase report and every pause the supervisor asks for.
class Recorder {
 public:
  void Phase(const State& s) {
    std::lock_guard lock(mu_);
    phases_.push_back(s);
  }
  Duration Pause(int n) {
    std::lock_guard lock(mu_);
    pauses_.push_back(n);
    return 10ms;
  }
  std::vector<State> Phases() const {
    std::lock_guard lock(mu_);
    return phases_;
  }
  std::vector<int> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  std::vector<std::string> PhaseNames() const {
    std::vector<std::string> names;
    for (const auto& s : Phases()) names.push_back(s.Phase);
    return names;
  }

 private:
  mutable std::mutex mu_;
  std::vector<State> phases_;
  std::vector<int> pauses_;
};

class EngineTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return scratch_.path() / "data" / "engine"; }
  fs::path PidFile() const { return scratch_.path() / "pids"; }
  fs::path ConfigFile() const { return Dir() / "engine.json"; }

  // Options for the fake engine with fast pauses; `env` steers the fake.
  Options FakeOptions(std::vector<std::string> env = {}) {
    env.push_back("VELMORA_FAKE_ENGINE_PIDFILE=" + PidFile().string());
    Options o;
    o.Exe = FAKE_ENGINE_PATH;
    o.Dir = Dir();
    o.Env = std::move(env);
    o.Backoff = [this](int n) { return rec_.Pause(n); };
    o.OnPhase = [this](const State& s) { rec_.Phase(s); };
    return o;
  }

  // Waits until `phase` is both the state and the last report; the report
  // follows the state change.
  static bool WaitPhase(Process& p, const Recorder& rec, std::string_view phase) {
    return WaitUntil([&] {
      auto names = rec.PhaseNames();
      return p.State().Phase == phase && !names.empty() && names.back() == phase;
    });
  }

  ScratchDir scratch_;
  Recorder rec_;
};

TEST_F(EngineTest, NewProcessIsStopped) {
  auto before = std::chrono::system_clock::now();
  auto p = NewProcess(FakeOptions());
  State s = p->State();
  EXPECT_EQ(s.Phase, "stopped");
  EXPECT_EQ(s.Restarts, 0);
  EXPECT_EQ(s.LastError, "");
  EXPECT_GE(s.Since, before);
  EXPECT_EQ(p->cfgPath(), Dir() / "engine.json");
}

TEST_F(EngineTest, RejectedCheckLeavesNoFileAndReportsEngineMessage) {
  auto p = NewProcess(FakeOptions());
  auto started = p->Start("{}");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "engine config check failed: config: missing key \"dns\"");
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_EQ(p->State().Phase, "stopped");
  EXPECT_EQ(rec_.PhaseNames(), (std::vector<std::string>{"starting", "stopped"}));
  EXPECT_TRUE(ReadPids(PidFile()).empty()) << "the engine must not run after a failed check";
}

TEST_F(EngineTest, CheckFailureWithoutOutputGivesFailureText) {
  struct Case {
    const char* name;
    std::function<void(Options&)> tweak;
    std::string wantPrefix;
  };
  const std::vector<Case> cases = {
      {"hung check is killed at the deadline",
       [](Options& o) {
         o.Env.push_back("VELMORA_FAKE_ENGINE_CHECK_SLEEP=30s");
         o.CheckTimeout = 300ms;
       },
       "engine config check failed: killed: context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = FakeOptions();
    c.tweak(o);
    auto p = NewProcess(std::move(o));
    auto started = p->Start(kValidConfig);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().Message(), c.wantPrefix);
    EXPECT_FALSE(fs::exists(ConfigFile()));
    EXPECT_EQ(p->State().Phase, "stopped");
  }
}

// An installation without its engine: the error names the path looked for
// and is recognisable, nothing is written and no phase is reported.
TEST_F(EngineTest, MissingProgramIsNamedAndRecognisable) {
  fs::path exe = scratch_.path() / "Velmora dir" / "velmora-engine.exe";
  Options o = FakeOptions();
  o.Exe = exe;
  auto p = NewProcess(std::move(o));
  auto started = p->Start(kValidConfig);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "engine: program not found: " + exe.string());
  EXPECT_TRUE(Is(started.error(), ExeMissing()));
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_EQ(p->State().Phase, "stopped");
  EXPECT_TRUE(rec_.Phases().empty());

  // A file that is there but cannot start is another failure.
  fs::create_directories(exe.parent_path());
  { std::ofstream(exe) << "not a program"; }
  auto unstartable = p->Start(kValidConfig);
  ASSERT_FALSE(unstartable);
  EXPECT_FALSE(Is(unstartable.error(), ExeMissing())) << unstartable.error().Message();
  EXPECT_EQ(p->State().Phase, "stopped");
}

TEST_F(EngineTest, StartRunsEngineAndStopEndsIt) {
  auto p = NewProcess(FakeOptions());
  ASSERT_TRUE(p->Start(kValidConfig));
  EXPECT_EQ(p->State().Phase, "running");
  EXPECT_EQ(ReadText(ConfigFile()), kValidConfig);
  if (auto mode = velmora::testing::PermissionBits(ConfigFile())) {
    EXPECT_EQ(*mode, 0600u);
  }
  ASSERT_TRUE(WaitUntil([&] { return ReadPids(PidFile()).size() == 1; }));
  int pid = ReadPids(PidFile())[0];
  EXPECT_TRUE(platform::ProcessRunning(pid));

  ASSERT_TRUE(p->Stop());
  EXPECT_FALSE(platform::ProcessRunning(pid));
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_EQ(p->State().Phase, "stopped");
  EXPECT_EQ(rec_.PhaseNames(), (std::vector<std::string>{"starting", "running", "stopped"}));
}

TEST_F(EngineTest, StopWhenNeverStartedSucceedsWithoutReport) {
  auto p = NewProcess(FakeOptions());
  EXPECT_TRUE(p->Stop());
  EXPECT_EQ(p->State().Phase, "stopped");
  EXPECT_TRUE(rec_.Phases().empty());
}

TEST_F(EngineTest, StartWhileRunningReplacesTheRun) {
  auto p = NewProcess(FakeOptions());
  ASSERT_TRUE(p->Start(kValidConfig));
  ASSERT_TRUE(WaitUntil([&] { return ReadPids(PidFile()).size() == 1; }));
  int first = ReadPids(PidFile())[0];

  std::string second = std::string(kValidConfig) + "\n";
  ASSERT_TRUE(p->Start(second));
  ASSERT_TRUE(WaitUntil([&] { return ReadPids(PidFile()).size() == 2; }));
  EXPECT_FALSE(platform::ProcessRunning(first));
  EXPECT_TRUE(platform::ProcessRunning(ReadPids(PidFile())[1]));
  EXPECT_EQ(ReadText(ConfigFile()), second);
  EXPECT_EQ(rec_.PhaseNames(), (std::vector<std::string>{"starting", "running", "stopped",
                                                         "starting", "running"}));
  ASSERT_TRUE(p->Stop());
}

// An engine that exits at once every time: restarted after pauses 1..5, then
// given up on with 5 restarts, keeping its configuration until the next Stop.
TEST_F(EngineTest, CrashLoopGivesUpAfterMaxRestarts) {
  struct Case {
    const char* exitCode;
    std::string wantError;
  };
  for (const Case& c : {Case{"3", "exit status 3"}, Case{"0", "engine exited"}}) {
    SCOPED_TRACE(c.wantError);
    Recorder rec;
    Options o = FakeOptions({"VELMORA_FAKE_ENGINE_EXIT_AFTER=0s",
                             std::string("VELMORA_FAKE_ENGINE_EXIT_CODE=") + c.exitCode});
    o.Backoff = [&](int n) { return rec.Pause(n); };
    o.OnPhase = [&](const State& s) { rec.Phase(s); };
    auto p = NewProcess(std::move(o));
    ASSERT_TRUE(p->Start(kValidConfig));
    ASSERT_TRUE(WaitPhase(*p, rec, "failed"));

    EXPECT_EQ(rec.Pauses(), (std::vector<int>{1, 2, 3, 4, 5}));
    State s = p->State();
    EXPECT_EQ(s.Restarts, 5);
    EXPECT_EQ(s.LastError, c.wantError);
    EXPECT_TRUE(fs::exists(ConfigFile()));

    auto phases = rec.Phases();
    ASSERT_EQ(phases.size(), 13u);  // starting, running, then 5 x (starting, running), failed
    for (int n = 1; n <= 5; ++n) {
      const State& restart = phases[static_cast<size_t>(2 * n)];
      EXPECT_EQ(restart.Phase, "starting");
      EXPECT_EQ(restart.Restarts, n);
      EXPECT_EQ(restart.LastError, c.wantError);
    }
    EXPECT_EQ(phases.back().Phase, "failed");
    EXPECT_EQ(phases.back().Restarts, 5);

    ASSERT_TRUE(p->Stop());
    EXPECT_FALSE(fs::exists(ConfigFile()));
    EXPECT_EQ(p->State().Phase, "stopped");
  }
}

TEST_F(EngineTest, StableRunResetsRestartCount) {
  Options o = FakeOptions({"VELMORA_FAKE_ENGINE_EXIT_AFTER=1200ms",
                           "VELMORA_FAKE_ENGINE_EXIT_CODE=2"});
  o.StableAfter = 200ms;
  o.MaxRestarts = 1;  // without the reset the second exit would give up
  auto p = NewProcess(std::move(o));
  ASSERT_TRUE(p->Start(kValidConfig));

  ASSERT_TRUE(WaitUntil([&] { return rec_.Pauses().size() >= 1; }));
  ASSERT_TRUE(WaitUntil([&] {
    State s = p->State();
    return s.Phase == "running" && s.Restarts == 1;
  }));
  // Still running, but long enough to count as stable.
  ASSERT_TRUE(WaitUntil([&] {
    State s = p->State();
    return s.Phase == "running" && s.Restarts == 0;
  }));
  ASSERT_TRUE(WaitUntil([&] { return rec_.Pauses().size() >= 3; }, 30s));
  EXPECT_EQ(rec_.Pauses(), std::vector<int>(rec_.Pauses().size(), 1));
  for (const State& s : rec_.Phases()) {
    EXPECT_NE(s.Phase, "failed");
    if (s.Phase == "starting" && !s.LastError.empty()) {
      EXPECT_EQ(s.Restarts, 1);
      EXPECT_EQ(s.LastError, "exit status 2");
    }
  }
  ASSERT_TRUE(p->Stop());
}

TEST_F(EngineTest, RestartThatCannotStartFails) {
  fs::path exe = scratch_.path() / "engine-copy";
  fs::copy_file(FAKE_ENGINE_PATH, exe);
  Options o = FakeOptions({"VELMORA_FAKE_ENGINE_EXIT_AFTER=300ms"});
  o.Exe = exe;
  auto p = NewProcess(std::move(o));
  ASSERT_TRUE(p->Start(kValidConfig));
  // Moved rather than deleted: not every system deletes a running program.
  fs::rename(exe, scratch_.path() / "moved-away");

  ASSERT_TRUE(WaitPhase(*p, rec_, "failed"));
  State s = p->State();
  EXPECT_EQ(s.Restarts, 1);
  EXPECT_EQ(s.LastError, MissingProgramText(exe));
  EXPECT_EQ(rec_.PhaseNames(),
            (std::vector<std::string>{"starting", "running", "starting", "failed"}));
  ASSERT_TRUE(p->Stop());
}

TEST_F(EngineTest, FirstStartFailureStopsAndDeletesFile) {
  fs::path exe = scratch_.path() / "engine-copy";
  fs::copy_file(FAKE_ENGINE_PATH, exe);
  Options o = FakeOptions({"VELMORA_FAKE_ENGINE_CHECK_REMOVE=" + exe.string()});
  o.Exe = exe;
  auto p = NewProcess(std::move(o));
  auto started = p->Start(kValidConfig);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "engine did not start: " + MissingProgramText(exe));
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_EQ(p->State().Phase, "stopped");
  EXPECT_EQ(rec_.PhaseNames(), (std::vector<std::string>{"starting", "stopped"}));
}

TEST_F(EngineTest, UnwritableFolderFailsWithoutPhaseChange) {
  fs::path blocker = scratch_.path() / "data";
  { std::ofstream(blocker) << "a file where the folder should be"; }
  auto p = NewProcess(FakeOptions());
  auto started = p->Start(kValidConfig);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().Message().find(Dir().string()), std::string::npos)
      << started.error().Message();
  EXPECT_EQ(p->State().Phase, "stopped");
  EXPECT_TRUE(rec_.Phases().empty());
}

TEST_F(EngineTest, ServiceKilledTakesEngineWithIt) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
  platform::ProcessLaunch launch{
      .exe = PARENT_HELPER_PATH,
      .args = {FAKE_ENGINE_PATH, Dir().string(), PidFile().string()},
      .collectOutput = true,
  };
  auto helper = platform::StartProcess(ctx, launch);
  ASSERT_TRUE(helper) << helper.error().Message();
  ASSERT_TRUE(WaitUntil([&] { return ReadPids(PidFile()).size() == 1; }))
      << (*helper)->Output();
  int enginePid = ReadPids(PidFile())[0];
  ASSERT_TRUE(platform::ProcessRunning(enginePid));

  (*helper)->Kill();  // SIGKILL: no chance to stop the engine itself
  EXPECT_FALSE((*helper)->Wait());
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessRunning(enginePid); }))
      << "engine " << enginePid << " outlived the service";
}

}  // namespace
}  // namespace velmora::engine
