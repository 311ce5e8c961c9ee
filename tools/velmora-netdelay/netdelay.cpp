// Loaded into a program with LD_PRELOAD, it makes TCP connections to chosen
// loopback ports take longer to open, as a far server would. The dev stack
// uses it to give its demo regions distant direct paths: loopback answers a
// handshake at once, and the development machines have no network emulator.
//
// VELMORA_NETDELAY="PORT=MS,PORT=MS": connects to 127.0.0.0/8 or ::1 on PORT
// wait MS milliseconds before they start. Other connects are untouched.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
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

const std::map<unsigned, long>& Delays() {
  static const std::map<unsigned, long> delays = ParseDelays(std::getenv("VELMORA_NETDELAY"));
  return delays;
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
  auto it = Delays().find(port);
  return it == Delays().end() ? 0 : it->second;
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
