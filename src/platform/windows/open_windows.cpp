#include <thread>

#include "platform/open.h"
#include "platform/windows/win.h"

namespace velmora::platform {

namespace {

// rundll32.exe in the system folder, or in the usual one when the system does not say.
std::wstring Rundll32Path() {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  std::wstring folder = n == 0 || n > MAX_PATH ? L"C:\\Windows\\System32" : std::wstring(buffer, n);
  return folder + L"\\rundll32.exe";
}

}  // namespace

Result<void> OpenWithDefaultHandler(const std::string& address) {
  std::wstring exe = Rundll32Path();
  std::wstring commandLine =
      win::CommandLine({exe, L"url.dll,FileProtocolHandler", win::Wide(address)});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
    return Fail(Cat("start rundll32: ", win::ErrorText(::GetLastError())));
  }
  ::CloseHandle(pi.hThread);
  std::thread([process = pi.hProcess] {
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
  }).detach();
  return {};
}

}  // namespace velmora::platform
