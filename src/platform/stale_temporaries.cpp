/*
 * Deletes leftover temporary files from one folder and returns how many it removed. The walk
 * covers direct entries only: each name must match the pattern, and the entry must then be a
 * regular file. A failed removal ends the walk with an error, and files deleted before it stay
 * deleted.
 */
#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/platform.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// prefix, one or more digits, ".tmp": the names WriteFileAtomic gives.
bool IsOurTemporary(const std::string& name, const std::string& prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  // With prefix "a-", the name "a-.tmp" has 6 characters and is refused here, so the part between
  // prefix and suffix holds at least one character.
  if (name.size() <= prefix.size() + kSuffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return false;
  auto digits = std::string_view(name).substr(prefix.size(),
                                              name.size() - prefix.size() - kSuffix.size());
  return std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

Result<int> RemoveStaleTemporaries(const fs::path& dir, const std::string& tmpPrefix) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return Fail(Error(Cat("list ", dir.string(), ": ", ec.message())));
  int removed = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail(Error(Cat("list ", dir.string(), ": ", ec.message())));
    if (!IsOurTemporary(it->path().filename().string(), tmpPrefix)) continue;
    // A link or folder of that name is not one of ours.
    if (!fs::is_regular_file(it->symlink_status(ec))) continue;
    if (fs::remove(it->path(), ec)) ++removed;
    if (ec) return Fail(Error(Cat("remove ", it->path().string(), ": ", ec.message())));
  }
  return removed;
}

}  // namespace velmora::platform
