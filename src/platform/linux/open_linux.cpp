#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/open.h"

extern char** environ;

namespace velmora::platform {

namespace {

// xdg-open may live as long as the browser it starts. A shell starts it in
// the background and ends at once, so we wait for the shell here and init
// reaps xdg-open: no thread of ours outlives the call. The address is the
// shell's argument, never part of the script. What xdg-open and the browser
// print is dropped (it may quote the address with a secret in its fragment);
// a failure becomes one log line on our standard error, without the fragment.
constexpr const char* kScript =
    "command -v xdg-open >/dev/null 2>&1 || exit 127\n"
    "{ xdg-open \"$1\" </dev/null >/dev/null 2>&1; rc=$?\n"
    "  [ $rc -eq 0 ] || printf '%s could not open %s: xdg-open ended with %s\\n' \\\n"
    "    \"$(date '+%Y/%m/%d %H:%M:%S')\" \"${1%%#*}\" \"$rc\" >&2; } &\n";
constexpr int kNotFound = 127;

}  // namespace

Result<void> OpenWithDefaultHandler(const std::string& address) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the browser it starts must not share our fate.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string shell = "/bin/sh", flag = "-c", script = kScript, name = "velmora-open";
  char* argv[] = {shell.data(), flag.data(), script.data(), name.data(),
                  const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, shell.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Cat("start xdg-open: ", std::strerror(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Cat("start xdg-open: ", std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotFound) {
    return Fail(Cat("start xdg-open: ", std::strerror(ENOENT)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("start xdg-open: the shell failed");
  return {};
}

}  // namespace velmora::platform
