#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/file_errors.h"
#include "platform/platform.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

Error Errno(std::string_view op, const fs::path& path, int code) {
  return Error(Cat(op, " ", path.string(), ": ", std::strerror(code)));
}

// A random digit string for temporary names; uniqueness is enforced by O_EXCL.
std::string RandomDigits() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 10000000000ULL);
}

Result<size_t> WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error(Cat("write: ", std::strerror(errno))));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { (void)Close(); }
  Result<size_t> Write(std::string_view bytes) override {
    if (fd_ < 0) return Fail(FileClosed());
    return WriteAll(fd_, bytes);
  }
  Result<void> Close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return Fail(Error(Cat("close: ", std::strerror(errno))));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> ReadFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    Error err = Errno("open", path, code);
    if (code == ENOENT) return Fail(MissingFile(err));
    return Fail(err);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return Fail(Errno("read", path, code));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> WriteFileAtomic(const fs::path& dir, const std::string& name,
                             const std::string& tmpPrefix, std::string_view bytes, unsigned mode,
                             bool sync) {
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir / (tmpPrefix + RandomDigits() + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return Fail(Errno("create", tmp, errno));
  }
  if (fd < 0) return Fail(Error(Cat("create ", dir.string(), ": no free temporary name")));
  auto fail = [&](Error err) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  if (auto w = WriteAll(fd, bytes); !w) return fail(w.error());
  if (sync && ::fsync(fd) != 0) return fail(Errno("sync", tmp, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(Errno("close", tmp, errno));
  if (::chmod(tmp.c_str(), mode) != 0) return fail(Errno("chmod", tmp, errno));
  fs::path target = dir / name;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(Errno("rename", tmp, errno));
  return {};
}

Result<void> SecureDataDir(const fs::path& dir) {
  // Owner-only access, with traversal left to others so that the discovery
  // file can be opened by its full path.
  if (::geteuid() == 0 && ::chown(dir.c_str(), 0, 0) != 0) {
    return Fail(Errno("securing", dir, errno));
  }
  if (::chmod(dir.c_str(), 0711) != 0) return Fail(Errno("securing", dir, errno));
  return {};
}

Result<void> ShareReadWithUsers(const fs::path& file) {
  if (::chmod(file.c_str(), 0644) != 0) return Fail(Errno("chmod", file, errno));
  return {};
}

Result<OpenedAppendFile> OpenAppend(const fs::path& path, unsigned mode, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return Fail(Errno("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return Fail(Errno("stat", path, code));
  }
  OpenedAppendFile out;
  out.file = std::make_unique<PosixAppendFile>(fd);
  out.size = static_cast<uint64_t>(st.st_size);
  return out;
}

}  // namespace velmora::platform
