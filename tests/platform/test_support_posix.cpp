/*
 * Reads permission bits, changes environment variables and blocks file replacement with POSIX
 * calls; the blocker works on the whole process, so while it lives every file written is limited,
 * whatever target was named.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "test_support.h"

namespace velmora::testing {

std::optional<unsigned> PermissionBits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 0777);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

// A file size limit makes the write fail even for root.
struct ReplaceBlocker::Impl {
  rlimit old{};
};

ReplaceBlocker::ReplaceBlocker(const std::filesystem::path&) : impl_(std::make_unique<Impl>()) {
  // By default this signal ends the process; ignored, it lets the write fail with an error.
  std::signal(SIGXFSZ, SIG_IGN);
  ::getrlimit(RLIMIT_FSIZE, &impl_->old);
  // The hard limit stays as it was, so the destructor may raise the soft one again without
  // privileges.
  rlimit tiny = impl_->old;
  tiny.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
}

ReplaceBlocker::~ReplaceBlocker() { ::setrlimit(RLIMIT_FSIZE, &impl_->old); }

}  // namespace velmora::testing
