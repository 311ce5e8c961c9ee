#include <cstdlib>
#include <ostream>

#include "app.h"
#include "base/flags.h"

namespace velmora::appcmd {

std::optional<std::string> processEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path defaultData(const GetEnv& env) {
  if (auto data = env("VELMORA_DATA"); data && !data->empty()) return *data;
  auto programData = env("ProgramData");
  if (!programData || programData->empty()) return "Velmora";
  return std::filesystem::path(*programData) / "Velmora";
}

Result<Config> parseFlags(const std::vector<std::string>& args, const GetEnv& env,
                          std::ostream& stderrOut) {
  Config cfg;
  std::string data = defaultData(env).string();
  FlagSet flags("velmora-app", &stderrOut);
  flags.String(&data, "data", "service data directory (where ipc.json is)");
  flags.Bool(&cfg.Dev, "dev", "serve to the default browser instead of a window");
  if (auto parsed = flags.Parse(args); !parsed) return Fail(parsed.error());
  cfg.Data = data;
  return cfg;
}

std::string fatalText(const Error& err) {
  if (const auto* user = As<UserError>(err)) return user->msg;
  return "ولمورا باز نشد.\n\n" + err.Message();
}

}  // namespace velmora::appcmd
