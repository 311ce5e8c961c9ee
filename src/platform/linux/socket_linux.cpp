#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace velmora::platform {

Result<void> KeepFromChildren(NativeSocket socket) {
  int fd = static_cast<int>(socket);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    return Fail(Cat("close-on-exec: ", std::strerror(errno)));
  }
  return {};
}

Result<void> PrepareListenSocket(NativeSocket socket) {
  // Here address reuse only lets a restarted service bind past connections
  // in TIME_WAIT; it never lets a second listener share the port.
  int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return Fail(Cat("SO_REUSEADDR: ", std::strerror(errno)));
  }
  return KeepFromChildren(socket);
}

}  // namespace velmora::platform
