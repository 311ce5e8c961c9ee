#include "config.h"

#include <cstdlib>

#include "base/flags.h"
#include "base/text.h"
#include "platform/platform.h"

namespace velmora::svc {

std::filesystem::path defaultData() {
  const char* programData = std::getenv("ProgramData");
  if (programData == nullptr || *programData == '\0') return "Velmora";
  return std::filesystem::path(programData) / "Velmora";
}

std::filesystem::path defaultEngine() {
  return platform::ExecutableDir() / "velmora-engine.exe";
}

std::vector<std::string> splitControl(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string_view part = TrimSpace(value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

namespace {

// Relative paths are taken from the folder we started in, once: the engine
// runs in another folder and is handed paths inside the data folder.
Result<std::filesystem::path> absoluteFlagPath(const std::string& flag, const std::string& value) {
  if (value.empty()) return std::filesystem::path();
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(value, ec);
  if (ec) return Fail(Cat("-", flag, " ", value, ": ", ec.message()));
  return absolute.lexically_normal();
}

}  // namespace

Result<Config> parseFlags(const std::vector<std::string>& args, std::ostream& stderrOut) {
  std::string data = defaultData().string();
  std::string control;
  std::string engine = defaultEngine().string();
  std::string platformName = "windows";
  Duration syncEvery = std::chrono::minutes(10);
  Duration regionEvery = std::chrono::seconds(30);

  FlagSet flags("velmora-svc", &stderrOut);
  flags.String(&data, "data", "data directory");
  flags.String(&control, "control", "comma-separated control server base URLs");
  flags.String(&engine, "engine", "path of the bundled engine executable");
  flags.String(&platformName, "platform", "windows or android (windows on dev machines too)");
  flags.PositiveDuration(&syncEvery, "sync-every", "how often to refresh config and catalog");
  flags.PositiveDuration(&regionEvery, "region-every",
                         "how often to measure each chosen game region again while connected");
  if (auto parsed = flags.Parse(args); !parsed) return Fail(parsed.error());

  Config cfg{.Control = splitControl(control),
             .Platform = platformName,
             .SyncEvery = syncEvery,
             .RegionEvery = regionEvery};
  if (cfg.Control.empty()) return Fail("-control is required");
  auto dataPath = absoluteFlagPath("data", data);
  if (!dataPath) return Fail(dataPath.error());
  auto enginePath = absoluteFlagPath("engine", engine);
  if (!enginePath) return Fail(enginePath.error());
  cfg.Data = *dataPath;
  cfg.DataFlag = data;
  cfg.Engine = *enginePath;
  return cfg;
}

}  // namespace velmora::svc
