#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/child_process.h"
#include "platform/process.h"

extern char** environ;

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// How long one read of the output waits for data.
constexpr int kPollMs = 100;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Result<std::pair<Fd, Fd>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Cat("pipe: ", std::strerror(errno)));
  return std::make_pair(Fd(fds[0]), Fd(fds[1]));
}

bool IsExecutableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

Result<std::string> ResolveExe(const fs::path& exe) {
  std::string name = exe.string();
  if (name.empty()) return Fail(Error("exec: no command"));
  // Made absolute here, in our own folder: the child changes folder before it
  // executes the program, and a relative path would then name something else.
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    fs::path absolute = fs::absolute(exe, ec);
    if (ec) return Fail(Error(Cat("exec: \"", name, "\": ", ec.message())));
    return absolute.string();
  }
  const char* path = ::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (IsExecutableFile(candidate)) return candidate.string();
    start = end + 1;
  }
  return Fail(Error(Cat("exec: \"", name, "\": executable file not found in $PATH")));
}

std::string EnvName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Our environment with the extra entries laid over it (an extra entry replaces
// one of the same name).
std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  for (const auto& entry : extra) {
    std::string name = EnvName(entry);
    std::erase_if(out, [&](const std::string& s) { return EnvName(s) == name; });
    out.push_back(entry);
  }
  return out;
}

std::vector<char*> CPointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What the child reports through the status pipe when it cannot exec.
struct ChildFailure {
  int stage;  // kStageChdir or kStageExec
  int code;   // errno
};
constexpr int kStageChdir = 1;
constexpr int kStageExec = 2;

[[noreturn]] void ChildFail(int statusFd, int stage) {
  ChildFailure f{stage, errno};
  ssize_t ignored = ::write(statusFd, &f, sizeof f);
  (void)ignored;
  ::_exit(127);
}

// Marks every descriptor above standard error close-on-exec, whoever opened
// it and however: the child gets its three standard streams and nothing else
// of ours (listening sockets, connections, files). Async-signal-safe.
void KeepDescriptorsFromExec(int maxFd) {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < maxFd; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* exe, char* const* argv, char* const* envp, const char* dir,
                            pid_t parent, bool dieWithParent, int nullFd, int outFd,
                            int statusFd, int maxFd) {
  ::setpgid(0, 0);
  if (dieWithParent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request above took effect.
    if (::getppid() != parent) ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  ::dup2(nullFd, STDIN_FILENO);
  ::dup2(outFd, STDOUT_FILENO);
  ::dup2(outFd, STDERR_FILENO);
  KeepDescriptorsFromExec(maxFd);
  if (dir != nullptr && ::chdir(dir) != 0) ChildFail(statusFd, kStageChdir);
  ::execve(exe, argv, envp);
  ChildFail(statusFd, kStageExec);
}

std::string SignalName(int sig) {
  const char* text = ::strsignal(sig);
  std::string name = text ? text : Cat("signal ", sig);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

class LinuxChild : public ChildProcessBase {
 public:
  LinuxChild(const Context& ctx, pid_t pid, Fd out)
      : ChildProcessBase(ctx, pid), pid_(pid), out_(std::move(out)) {
    Begin(out_.Get() >= 0);
  }

  ~LinuxChild() override { End(); }

  void Kill() override {
    std::lock_guard lock(reapMu_);
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

 private:
  // Waits for the exit without reaping first, so that the group can still be
  // killed while its id cannot be reused, then reaps under the lock.
  void AwaitExit() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::lock_guard lock(reapMu_);
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  Result<void> Outcome() const override {
    if (WIFEXITED(status_)) {
      if (WEXITSTATUS(status_) == 0) return {};
      return Fail(Error(Cat("exit status ", WEXITSTATUS(status_))));
    }
    if (WIFSIGNALED(status_)) {
      if (KilledByContext() && WTERMSIG(status_) == SIGKILL) return Fail(ContextKill());
      return Fail(Error(Cat("signal: ", SignalName(WTERMSIG(status_)))));
    }
    return Fail(Error(Cat("wait status ", status_)));
  }

  long ReadSome(char* buf, size_t size) override {
    pollfd p{out_.Get(), POLLIN, 0};
    int r = ::poll(&p, 1, kPollMs);
    if (r < 0 && errno != EINTR) return -1;
    if (r <= 0) return 0;
    ssize_t n = ::read(out_.Get(), buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n <= 0) return -1;
    return static_cast<long>(n);
  }

  void CloseOutput() override { out_.Reset(); }

  const pid_t pid_;
  Fd out_;
  std::mutex reapMu_;  // guards reaped_; held while signalling so the pid is never stale
  bool reaped_ = false;
  int status_ = 0;  // set once reaped
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartProcess(const Context& ctx, const ProcessLaunch& launch) {
  auto exe = ResolveExe(launch.exe);
  if (!exe) return Fail(exe.error());
  if (auto err = ctx.Err()) return Fail(Wrap(*err, Cat("start ", *exe)));

  std::vector<std::string> argStrings{launch.exe.string()};
  argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> envStrings = MergedEnv(launch.env);
  std::vector<char*> argv = CPointers(argStrings);
  std::vector<char*> envp = CPointers(envStrings);
  std::string dir = launch.dir.string();

  Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull.Get() < 0) return Fail(Cat("open /dev/null: ", std::strerror(errno)));
  Fd outRead, outWrite;
  if (launch.collectOutput) {
    auto pipe = MakePipe();
    if (!pipe) return Fail(pipe.error());
    outRead = std::move(pipe->first);
    outWrite = std::move(pipe->second);
  }
  auto statusPipe = MakePipe();
  if (!statusPipe) return Fail(statusPipe.error());
  auto& [statusRead, statusWrite] = *statusPipe;

  long openMax = ::sysconf(_SC_OPEN_MAX);
  int maxFd = static_cast<int>(std::clamp<long>(openMax, 1024, 1 << 20));
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return Fail(Cat("start ", *exe, ": fork: ", std::strerror(errno)));
  if (pid == 0) {
    ExecChild(exe->c_str(), argv.data(), envp.data(), dir.empty() ? nullptr : dir.c_str(), parent,
              launch.dieWithParent, devNull.Get(),
              launch.collectOutput ? outWrite.Get() : devNull.Get(), statusWrite.Get(), maxFd);
  }
  // Also from here, so that a kill of the group cannot miss a child that has
  // not run yet; the child may already have done it (or exec'd).
  ::setpgid(pid, pid);
  statusWrite.Reset();
  outWrite.Reset();

  ChildFailure failure{};
  ssize_t n;
  while ((n = ::read(statusRead.Get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure.stage == kStageChdir) {
      return Fail(Cat("chdir ", dir, ": ", std::strerror(failure.code)));
    }
    return Fail(Cat("start ", *exe, ": ", std::strerror(failure.code)));
  }
  return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChild>(ctx, pid, std::move(outRead)));
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  // The state letter follows the command name, which ends at the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace velmora::platform
