#pragma once
// The run command's settings and their flags.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmora::svc {

inline constexpr const char* kVersion = VELMORA_VERSION;

struct Config {
  std::filesystem::path Data;
  // -data as given, before it was made absolute: installation checks it,
  // since the service does not start in the installer's folder.
  std::string DataFlag;
  std::vector<std::string> Control;
  std::filesystem::path Engine;
  std::string Platform;
  Duration SyncEvery{};
  Duration RegionEvery{};  // live region measurements while connected
};

// `stderrOut` receives the flag parser's complaints and usage listing.
Result<Config> parseFlags(const std::vector<std::string>& args, std::ostream& stderrOut);
std::filesystem::path defaultData();
std::filesystem::path defaultEngine();
// Splits at commas, trims each part, drops empty ones.
std::vector<std::string> splitControl(std::string_view value);

}  // namespace velmora::svc
