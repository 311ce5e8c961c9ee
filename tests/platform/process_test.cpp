#include "platform/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

ProcessLaunch Shell(std::string script) {
  return {.exe = "/bin/sh", .args = {"-c", std::move(script)}};
}

bool GoneWithin(int pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (ProcessRunning(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ProcessTest, RunsInFolderWithEnvironmentLaidOverOurs) {
  auto dir = std::filesystem::temp_directory_path();
  ProcessLaunch launch = Shell("pwd; echo \"$VELMORA_A|$PATH\" >&2");
  launch.dir = dir;
  launch.env = {"VELMORA_A=one", "VELMORA_A=two"};
  auto out = RunProcess(Context::Background(), launch);
  ASSERT_FALSE(out.err) << out.err->Message();
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  EXPECT_EQ(out.output, std::filesystem::canonical(dir).string() + "\ntwo|" + path + "\n");
}

TEST(ProcessTest, ExitTexts) {
  struct Case {
    std::string script;
    std::string want;
  };
  for (const auto& c : {Case{"exit 0", ""}, Case{"exit 7", "exit status 7"},
                        Case{"kill -TERM $$", "signal: terminated"}}) {
    SCOPED_TRACE(c.script);
    auto out = RunProcess(Context::Background(), Shell(c.script));
    EXPECT_EQ(out.err ? out.err->Message() : "", c.want);
  }
}

TEST(ProcessTest, StartFailures) {
  auto missing = StartProcess(Context::Background(), {.exe = "/nonexistent/prog"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "start /nonexistent/prog: No such file or directory");

  auto noDir = StartProcess(Context::Background(), {.exe = "/bin/true", .dir = "/nonexistent"});
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().Message(), "chdir /nonexistent: No such file or directory");

  auto notInPath = StartProcess(Context::Background(), {.exe = "velmora-no-such-program"});
  ASSERT_FALSE(notInPath);
  EXPECT_EQ(notInPath.error().Message(),
            "exec: \"velmora-no-such-program\": executable file not found in $PATH");
}

// A relative program path names the program as seen from our folder, also
// when the child starts in another one.
TEST(ProcessTest, RelativeProgramPathIsOursNotTheChilds) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("velmora-process-" + std::to_string(CurrentProcessId()));
  fs::create_directories(root / "bin");
  fs::create_directories(root / "work");
  {
    std::ofstream prog(root / "bin" / "prog");
    prog << "#!/bin/sh\npwd\n";
  }
  fs::permissions(root / "bin" / "prog", fs::perms::owner_all);
  fs::path before = fs::current_path();
  fs::current_path(root);

  auto out = RunProcess(Context::Background(), {.exe = "bin/prog", .dir = "work"});

  fs::current_path(before);
  fs::remove_all(root);
  ASSERT_FALSE(out.err) << out.err->Message();
  EXPECT_EQ(out.output, fs::canonical(fs::temp_directory_path()).string() + "/" +
                            root.filename().string() + "/work\n");
}

// Cancelling kills the whole group, including what the child started.
TEST(ProcessTest, CancellationKillsTheGroup) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  ProcessLaunch launch = Shell("sleep 30 & echo $!; wait");
  launch.collectOutput = true;
  auto child = StartProcess(ctx, launch);
  ASSERT_TRUE(child) << child.error().Message();
  int grandchild = 0;
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::istringstream(( *child)->Output()) >> grandchild;
    if (grandchild == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(grandchild, 0);
  cancel();
  auto waited = (*child)->Wait();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().Message(), "killed: context canceled");
  EXPECT_TRUE(Is(waited.error(), Canceled()));
  EXPECT_TRUE(GoneWithin(grandchild, 5s));
}

// A child that exits and leaves a helper behind holding its output pipe
// neither blocks the wait nor leaves the helper running.
TEST(ProcessTest, LeftoverGroupMembersEndWithTheChild) {
  auto out = RunProcess(Context::Background(), Shell("sleep 30 & echo $!"));
  ASSERT_FALSE(out.err) << out.err->Message();
  int leftover = std::stoi(out.output);
  EXPECT_TRUE(GoneWithin(leftover, 5s));
}

// The descriptors that process `pid` holds, by number.
std::vector<int> OpenDescriptors(int pid) {
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds.push_back(std::stoi(e.path().filename().string()));
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

TEST(ProcessTest, TheChildInheritsOnlyItsStandardStreams) {
  // What the service holds: a listening socket and a file, opened the way
  // libraries do it, without close-on-exec.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  int file = ::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(file, 0);

  for (bool collect : {false, true}) {
    SCOPED_TRACE(collect ? "output collected" : "output discarded");
    ProcessLaunch launch{.exe = "/bin/sleep", .args = {"30"}, .collectOutput = collect};
    auto child = StartProcess(Context::Background(), launch);
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    // Exec has happened once the started call returns, but sleep's own
    // start-up opens the locale archive for a moment: an inherited
    // descriptor stays, that one goes, so look until the set settles.
    const std::vector<int> standard{0, 1, 2};
    std::vector<int> held = OpenDescriptors((*child)->Pid());
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (held != standard && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      held = OpenDescriptors((*child)->Pid());
    }
    EXPECT_EQ(held, standard);
    (*child)->Kill();
    (void)(*child)->Wait();
  }
  ::close(file);
  ::close(listener);
}

TEST(ProcessTest, AlreadyCancelledContextStartsNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto child = StartProcess(ctx, Shell("exit 0"));
  ASSERT_FALSE(child);
  EXPECT_TRUE(Is(child.error(), Canceled()));
}

}  // namespace
}  // namespace velmora::platform
