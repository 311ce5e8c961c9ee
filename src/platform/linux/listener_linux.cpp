#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/listener.h"
#include "platform/platform.h"

namespace velmora::platform {

// The kernel shows each socket's owner in its table; a program that bound
// the port as another user cannot pass as the service.
Result<ListenerVerdict> CheckServiceListener(std::string_view ip, uint16_t port,
                                             const std::filesystem::path& discoveryFile,
                                             const std::string& /*serviceName*/) {
  struct stat st{};
  if (::stat(discoveryFile.c_str(), &st) != 0) {
    return Fail(Cat("owner of ", discoveryFile.string(), ": ", std::strerror(errno)));
  }
  std::vector<ListeningSocket> table;
  for (bool v6 : {false, true}) {
    auto text = ReadFile(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    // A system without IPv6 has no tcp6 table; without the IPv4 one nothing can be told.
    if (!text && v6 && IsNotExist(text.error())) continue;
    if (!text) return Fail(Wrap(text.error(), "the system's table of listening sockets"));
    auto rows = ParseProcNetTcp(*text, v6);
    table.insert(table.end(), rows.begin(), rows.end());
  }
  return JudgeListener(table, ip, port, st.st_uid, "user");
}

}  // namespace velmora::platform
