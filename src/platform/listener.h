#pragma once
// Who listens on a loopback TCP address. The app hands the player's requests
// (and the service's token) only to the service: after the service stops,
// any local program could bind its old port.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::platform {

// One listening TCP socket as the system's table shows it.
struct ListeningSocket {
  std::string ip;  // as the table gives it: "127.0.0.1", "0.0.0.0", "::1", "::"
  uint16_t port = 0;
  uint64_t owner = 0;  // Linux: the user id; Windows: the process id
};

// The owners of the sockets that take connections to `ip`:`port`: those bound
// to that very address, else those bound to the wildcard of its family (an
// IPv4 address also reaches a dual-stack "::"). Empty when none does.
std::vector<uint64_t> ListenerOwners(std::span<const ListeningSocket> table, std::string_view ip,
                                     uint16_t port);

// The listening sockets in the text of /proc/net/tcp (`v6` false) or
// /proc/net/tcp6 (`v6` true); other states and malformed lines are skipped.
std::vector<ListeningSocket> ParseProcNetTcp(std::string_view text, bool v6);

// What the check found: the listener's owner and the service's, each written
// for a log line ("user 0", "process 4242").
struct ListenerVerdict {
  bool isService = false;
  std::string found;
  std::string expected;
};

// The verdict over a table: the service is listening when every socket that
// takes the connections is owned by `expected`; `unit` names what an owner
// is ("user", "process").
ListenerVerdict JudgeListener(std::span<const ListeningSocket> table, std::string_view ip,
                              uint16_t port, uint64_t expected, std::string_view unit);

// Whether the program listening on `ip`:`port` is the service. Windows: the
// process that owns the listening socket must be the process the service
// manager reports for `serviceName`. Linux: the user that owns the listening
// socket must own `discoveryFile`. An error when the system cannot tell
// (table or service manager unreadable, the service not running, an owner
// the system does not report).
Result<ListenerVerdict> CheckServiceListener(std::string_view ip, uint16_t port,
                                             const std::filesystem::path& discoveryFile,
                                             const std::string& serviceName);

}  // namespace velmora::platform
