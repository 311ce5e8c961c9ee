#pragma once
// A command-line flag parser with the conventions of Go's flag package:
// single-dash long names, "-name value" and "-name=value", boolean switches,
// durations such as "1h30m", and a usage listing with defaults.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmora {

// Parses "300ms", "-1.5h", "1h30m", "0"; units ns, us (or µs), ms, s, m, h.
Result<Duration> ParseDuration(std::string_view text);
// Formats like Go: "10m0s", "1h30m0s", "250ms", "1.5s", "0s".
std::string FormatDuration(Duration d);

// Returned by Parse for -h and -help when no such flag is defined.
const Error& HelpRequested();

class FlagSet {
 public:
  // Complaints and the usage listing go to `out` (standard error by default).
  explicit FlagSet(std::string name, std::ostream* out = nullptr);

  void String(std::string* target, std::string name, std::string usage);
  void Bool(bool* target, std::string name, std::string usage);
  void Int(long long* target, std::string name, std::string usage);
  void DurationFlag(Duration* target, std::string name, std::string usage);
  // A duration that must be above zero.
  void PositiveDuration(Duration* target, std::string name, std::string usage);

  // Parses flags up to the first non-flag argument or "--". On an error the
  // complaint and the usage listing are written first, then the error returned.
  Result<void> Parse(const std::vector<std::string>& args);

  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of NAME:" followed by every flag, sorted by name, with its default.
  void PrintUsage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string typeName;  // "" for booleans
    std::string defValue;
    bool isBool = false;
    bool zeroDefault = false;
    std::function<Result<void>(std::string_view)> set;
  };
  void Add(Flag flag);
  void AddDuration(Duration* target, std::string name, std::string usage, bool positive);
  const Flag* Find(std::string_view name) const;
  Error Complain(std::string text) const;
  // Parses one flag starting at args[i]; advances i past what it consumed.
  Result<bool> ParseOne(const std::vector<std::string>& args, size_t& i);

  std::string name_;
  std::ostream* out_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace velmora
