#include <winsock2.h>

#include "platform/platform.h"
#include "platform/windows/win.h"

namespace velmora::platform {

Result<void> KeepFromChildren(NativeSocket socket) {
  auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(socket));
  if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) {
    return Fail(Cat("not inheritable: ", win::ErrorText(::GetLastError())));
  }
  return {};
}

Result<void> PrepareListenSocket(NativeSocket socket) {
  // Address reuse would let any local program bind our port as well and
  // receive connections meant for us; exclusive use forbids that.
  BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return Fail(Cat("SO_EXCLUSIVEADDRUSE: ", win::ErrorText(static_cast<DWORD>(::WSAGetLastError()))));
  }
  return KeepFromChildren(socket);
}

}  // namespace velmora::platform
