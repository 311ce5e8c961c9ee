// A command line: the bytes split at NUL into arguments, parsed with the
// service's kinds of flags; durations must print back as what they were.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::ostringstream out;
  FlagSet flags("velmora-svc", &out);
  std::string text;
  bool on = false;
  long long number = 0;
  Duration every = std::chrono::minutes(10);
  Duration timeout{0};
  flags.String(&text, "data", "data directory");
  flags.Bool(&on, "dev", "development mode");
  flags.Int(&number, "count", "how many");
  flags.PositiveDuration(&every, "sync-every", "how often");
  flags.DurationFlag(&timeout, "timeout", "how long");
  (void)flags.Parse(args);

  for (const auto& arg : args) {
    auto d = ParseDuration(arg);
    if (!d) continue;
    auto again = ParseDuration(FormatDuration(*d));
    if (!again || *again != *d) __builtin_trap();
  }
  return 0;
}
