#pragma once
// Small system-specific steps that tests need, one implementation per system
// (test_support_posix.cpp, test_support_windows.cpp).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing {

// The file's permission bits, on systems whose access control is made of them.
std::optional<unsigned> PermissionBits(const std::filesystem::path& path);

// A folder path of its own for the running test (not created), under the
// system's temporary folder and named after `what` and the test.
std::filesystem::path ScratchPath(std::string_view what);

// The folder of ScratchPath(what), created empty and removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view what = "scratch");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nothing, removes) a variable of this process's environment.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// While it lives, replacing `target` with a freshly written file of more
// than a few bytes fails.
class ReplaceBlocker {
 public:
  explicit ReplaceBlocker(const std::filesystem::path& target);
  ~ReplaceBlocker();
  ReplaceBlocker(const ReplaceBlocker&) = delete;
  ReplaceBlocker& operator=(const ReplaceBlocker&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
