#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <memory>

#include "platform/listener.h"
#include "platform/windows/win.h"

namespace velmora::platform {

namespace {

using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, decltype(&::CloseServiceHandle)>;

Error SystemFailure(std::string_view what, DWORD code) {
  return Error(Cat(what, ": ", win::ErrorText(code)));
}

// The process the service manager runs the service in; 0 when it does not run.
Result<uint64_t> ServiceProcess(const std::string& name) {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), ::CloseServiceHandle);
  if (!manager) return Fail(SystemFailure("service manager", ::GetLastError()));
  ScHandle service(::OpenServiceW(manager.get(), win::Wide(name).c_str(), SERVICE_QUERY_STATUS),
                   ::CloseServiceHandle);
  if (!service) return Fail(SystemFailure(Cat("service ", name), ::GetLastError()));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
    return Fail(SystemFailure(Cat("status of service ", name), ::GetLastError()));
  }
  return status.dwCurrentState == SERVICE_STOPPED ? 0 : status.dwProcessId;
}

// The table grows between the size query and the read when sockets open
// meanwhile: ask again a few times.
Result<std::vector<char>> TcpTable(ULONG family) {
  std::vector<char> buf;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = ::GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return Fail(SystemFailure("listening sockets", rc));
    buf.resize(size + 4096);
  }
  return Fail(Error("listening sockets: the table kept growing"));
}

std::string Text(int family, const void* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, addr, text, sizeof text);
  return text;
}

uint16_t Port(DWORD port) { return ntohs(static_cast<u_short>(port)); }

Result<std::vector<ListeningSocket>> Listeners() {
  std::vector<ListeningSocket> rows;
  auto v4 = TcpTable(AF_INET);
  if (!v4) return Fail(v4.error());
  if (!v4->empty()) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& r = table->table[i];
      rows.push_back({Text(AF_INET, &r.dwLocalAddr), Port(r.dwLocalPort), r.dwOwningPid});
    }
  }
  // A system without IPv6 has no such table; the IPv4 one alone still tells.
  if (auto v6 = TcpTable(AF_INET6); v6 && !v6->empty()) {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& r = table->table[i];
      rows.push_back({Text(AF_INET6, r.ucLocalAddr), Port(r.dwLocalPort), r.dwOwningPid});
    }
  }
  return rows;
}

}  // namespace

Result<ListenerVerdict> CheckServiceListener(std::string_view ip, uint16_t port,
                                             const std::filesystem::path& /*discoveryFile*/,
                                             const std::string& serviceName) {
  auto pid = ServiceProcess(serviceName);
  if (!pid) return Fail(pid.error());
  if (*pid == 0) return Fail(Error(Cat("service ", serviceName, " is not running")));
  auto table = Listeners();
  if (!table) return Fail(table.error());
  ListenerVerdict verdict = JudgeListener(*table, ip, port, *pid, "process");
  // Process 0 is the system's idle process, never a listener: a table that
  // says so (Wine's does) cannot tell who listens.
  if (!verdict.isService && verdict.found == "process 0") {
    return Fail(Error("the system's table of listening sockets names no owners"));
  }
  return verdict;
}

}  // namespace velmora::platform
