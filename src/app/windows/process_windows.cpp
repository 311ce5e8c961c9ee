// Process start, the profile folder and the fatal error box on Windows.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "app/app.h"
#include "platform/windows/win.h"

namespace velmora::app {

void PrepareProcess() {
  // Libraries come from the system folders and the application's own, never
  // from the current folder.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

std::filesystem::path ProfileDir() {
  std::filesystem::path base;
  PWSTR local = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local != nullptr &&
      *local != L'\0') {
    base = local;
  }
  ::CoTaskMemFree(local);
  if (base.empty()) {
    std::error_code ignored;
    base = std::filesystem::temp_directory_path(ignored);
  }
  return base / "Velmora" / "WebView2";
}

void ShowFatal(const std::string& text) {
  // Anything but OK means the box was never seen (Wine without a display
  // answers -1 at once).
  int answer = ::MessageBoxW(nullptr, platform::win::Wide(text).c_str(), L"Velmora",
                             MB_OK | MB_ICONERROR | MB_RIGHT | MB_RTLREADING);
  if (answer != IDOK) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
}

}  // namespace velmora::app
