#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process.h"
#include "test_support.h"

namespace velmora::testing {

std::filesystem::path ScratchPath(std::string_view what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = Cat("velmora-", what, "-", platform::CurrentProcessId());
  if (info != nullptr) name += Cat("-", info->test_suite_name(), "-", info->name());
  // Parameterised names hold '/', which would make nested folders of which
  // only the innermost is removed.
  std::replace(name.begin(), name.end(), '/', '_');
  return std::filesystem::temp_directory_path() / name;
}

ScratchDir::ScratchDir(std::string_view what) : path_(ScratchPath(what)) {
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace velmora::testing
