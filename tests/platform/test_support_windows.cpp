#include <windows.h>

#include <cstdlib>

#include "test_support.h"

namespace velmora::testing {

std::optional<unsigned> PermissionBits(const std::filesystem::path&) { return std::nullopt; }

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  // Windows has no empty variables: an empty value removes the name.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

// An open handle that does not share deletion makes a rename over the file fail.
struct ReplaceBlocker::Impl {
  HANDLE file = INVALID_HANDLE_VALUE;
};

ReplaceBlocker::ReplaceBlocker(const std::filesystem::path& target)
    : impl_(std::make_unique<Impl>()) {
  impl_->file = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

ReplaceBlocker::~ReplaceBlocker() {
  if (impl_->file != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->file);
}

}  // namespace velmora::testing
