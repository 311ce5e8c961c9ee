#include "platform/open.h"
#include "platform/process.h"
#include "platform/windows/win.h"

namespace velmora::platform {

Result<void> OpenWithDefaultHandler(const std::string& address) {
  // rundll32.exe from the system folder, or from the usual one when the system does not say.
  auto systemDir = win::SystemDir();
  std::filesystem::path folder =
      systemDir ? *systemDir : std::filesystem::path(L"C:\\Windows\\System32");
  std::wstring exe = (folder / L"rundll32.exe").wstring();
  std::wstring commandLine = win::Wide(WindowsCommandLine(
      {win::Utf8(exe), "url.dll,FileProtocolHandler", address}));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
    return Fail(Cat("start rundll32: ", win::ErrorText(::GetLastError())));
  }
  // Closing our handles is all it takes for nothing to be left once it ends:
  // Windows keeps no finished process around that nobody holds a handle to.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace velmora::platform
