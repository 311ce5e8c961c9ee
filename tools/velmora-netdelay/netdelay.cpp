// Loaded into a program with LD_PRELOAD, it makes TCP connections to chosen
// loopback ports take longer to open, as a far server would. The dev stack
// uses it to give its demo regions distant direct paths: loopback answers a
// handshake at once, and the development machines have no network emulator.
//
// VELMORA_NETDELAY="PORT=MS,PORT=MS": connects to 127.0.0.0/8 or ::1 on PORT
// wait MS milliseconds before they start. Other connects are untouched.
// VELMORA_NETDELAY_FILE=PATH: the same text read from a file instead, read
// again whenever the file is replaced or changed, so that a running program's
// paths can get nearer or farther (the dev stack's --shift).

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using ConnectFunc = int (*)(int, const sockaddr*, socklen_t);

std::map<unsigned, long> ParseDelays(const char* text) {
  std::map<unsigned, long> delays;
  std::string all = text != nullptr ? text : "";
  size_t start = 0;
  while (start < all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    std::string item = all.substr(start, comma - start);
    start = comma + 1;
    char* end = nullptr;
    unsigned long port = std::strtoul(item.c_str(), &end, 10);
    if (end == item.c_str() || *end != '=' || port == 0 || port > 65535) continue;
    const char* msText = end + 1;
    long ms = std::strtol(msText, &end, 10);
    if (end == msText || *end != '\0' || ms <= 0) continue;
    delays[static_cast<unsigned>(port)] = ms;
  }
  return delays;
}

// The delays of the file, read again when its identity or time stamp changed.
class DelayFile {
 public:
  explicit DelayFile(std::string path) : path_(std::move(path)) {}

  long For(unsigned port) {
    std::lock_guard lock(mu_);
    refresh();
    auto it = delays_.find(port);
    return it == delays_.end() ? 0 : it->second;
  }

 private:
  void refresh() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return;  // keep the last delays
    if (st.st_ino == ino_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
        st.st_mtim.tv_nsec == mtime_.tv_nsec && st.st_size == size_) {
      return;
    }
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
    delays_ = ParseDelays(all.c_str());
    ino_ = st.st_ino;
    mtime_ = st.st_mtim;
    size_ = st.st_size;
  }

  const std::string path_;
  std::mutex mu_;
  std::map<unsigned, long> delays_;  // mu_
  ino_t ino_ = 0;                    // mu_
  timespec mtime_{};                 // mu_
  off_t size_ = -1;                  // mu_
};

long DelayOf(unsigned port) {
  static const char* file = std::getenv("VELMORA_NETDELAY_FILE");
  if (file != nullptr && *file != '\0') {
    static DelayFile delays(file);
    return delays.For(port);
  }
  static const std::map<unsigned, long> delays = ParseDelays(std::getenv("VELMORA_NETDELAY"));
  auto it = delays.find(port);
  return it == delays.end() ? 0 : it->second;
}

long DelayFor(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return 0;
  unsigned port = 0;
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) return 0;
    port = ntohs(in->sin_port);
  } else if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return 0;
    port = ntohs(in6->sin6_port);
  } else {
    return 0;
  }
  return DelayOf(port);
}

void Pause(long ms) {
  timespec left{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000};
  while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr* addr,
                                                              socklen_t len) {
  static const auto real = reinterpret_cast<ConnectFunc>(::dlsym(RTLD_NEXT, "connect"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  if (long ms = DelayFor(addr, len); ms > 0) {
    int saved = errno;
    Pause(ms);
    errno = saved;
  }
  return real(fd, addr, len);
}
