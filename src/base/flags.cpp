#include "base/flags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

namespace velmora {
namespace {

struct Unit {
  std::string_view name;
  double nanos;
};
constexpr Unit kUnits[] = {{"ns", 1}, {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3},
                           {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};

Error BadDuration(std::string_view text) {
  return Error(Cat("time: invalid duration \"", text, "\""));
}

// Trims the trailing zeros of a fraction; "1.500" -> "1.5", "2.000" -> "2".
std::string TrimFraction(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string FixedNumber(long long whole, long long frac, int digits) {
  std::string f = std::to_string(frac);
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  return TrimFraction(std::to_string(whole) + "." + f);
}

}  // namespace

const Error& HelpRequested() {
  static const Error err("flag: help requested");
  return err;
}

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Fail(BadDuration(text));
  double total = 0;
  while (!s.empty()) {
    size_t n = 0;
    while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '.')) ++n;
    std::string_view number = s.substr(0, n);
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1) {
      return Fail(BadDuration(text));
    }
    s.remove_prefix(n);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !std::isdigit(static_cast<unsigned char>(s[u]))) ++u;
    std::string_view unitName = s.substr(0, u);
    s.remove_prefix(u);
    if (unitName.empty()) return Fail(Error(Cat("time: missing unit in duration \"", text, "\"")));
    auto unit = std::find_if(std::begin(kUnits), std::end(kUnits),
                             [&](const Unit& k) { return k.name == unitName; });
    if (unit == std::end(kUnits)) {
      return Fail(Error(Cat("time: unknown unit \"", unitName, "\" in duration \"", text, "\"")));
    }
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return Fail(BadDuration(text));
    total += value * unit->nanos;
  }
  // The limit as a double is 2^63, one past the largest count: strictly below
  // it. Also refuses an infinite total, which no comparison below admits.
  if (!(total < static_cast<double>(std::numeric_limits<long long>::max()))) {
    return Fail(BadDuration(text));
  }
  auto nanos = static_cast<long long>(std::llround(total));
  return Duration(negative ? -nanos : nanos);
}

std::string FormatDuration(Duration d) {
  long long ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  unsigned long long u = ns < 0 ? 0ULL - static_cast<unsigned long long>(ns)
                                : static_cast<unsigned long long>(ns);
  if (u < 1000ULL) return sign + std::to_string(u) + "ns";
  if (u < 1000000ULL) return sign + FixedNumber(u / 1000, u % 1000, 3) + "\xC2\xB5s";
  if (u < 1000000000ULL) return sign + FixedNumber(u / 1000000, u % 1000000, 6) + "ms";
  unsigned long long secs = u / 1000000000ULL;
  unsigned long long frac = u % 1000000000ULL;
  std::string out = sign;
  if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
  if (secs >= 60) out += std::to_string(secs / 60 % 60) + "m";
  out += FixedNumber(static_cast<long long>(secs % 60), static_cast<long long>(frac), 9) + "s";
  return out;
}

FlagSet::FlagSet(std::string name, std::ostream* out)
    : name_(std::move(name)), out_(out ? out : &std::cerr) {}

void FlagSet::Add(Flag flag) { flags_.push_back(std::move(flag)); }

void FlagSet::String(std::string* target, std::string name, std::string usage) {
  Add({std::move(name), std::move(usage), "string", "\"" + *target + "\"", false, target->empty(),
       [target](std::string_view v) -> Result<void> {
         *target = std::string(v);
         return {};
       }});
}

void FlagSet::Bool(bool* target, std::string name, std::string usage) {
  Add({std::move(name), std::move(usage), "", *target ? "true" : "false", true, !*target,
       [target](std::string_view v) -> Result<void> {
         if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
           *target = true;
         } else if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" ||
                    v == "False") {
           *target = false;
         } else {
           return Fail("parse error");
         }
         return {};
       }});
}

void FlagSet::Int(long long* target, std::string name, std::string usage) {
  Add({std::move(name), std::move(usage), "int", std::to_string(*target), false, *target == 0,
       [target](std::string_view v) -> Result<void> {
         try {
           size_t used = 0;
           long long n = std::stoll(std::string(v), &used, 0);
           if (used != v.size()) return Fail("parse error");
           *target = n;
         } catch (const std::exception&) {
           return Fail("parse error");
         }
         return {};
       }});
}

void FlagSet::DurationFlag(Duration* target, std::string name, std::string usage) {
  AddDuration(target, std::move(name), std::move(usage), false);
}

void FlagSet::PositiveDuration(Duration* target, std::string name, std::string usage) {
  AddDuration(target, std::move(name), std::move(usage), true);
}

void FlagSet::AddDuration(Duration* target, std::string name, std::string usage,
                          bool positive) {
  Add({std::move(name), std::move(usage), "duration", FormatDuration(*target), false,
       target->count() == 0, [target, positive](std::string_view v) -> Result<void> {
         auto d = ParseDuration(v);
         if (!d) return Fail("parse error");
         if (positive && d->count() <= 0) return Fail("must be positive");
         *target = *d;
         return {};
       }});
}

const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

Error FlagSet::Complain(std::string text) const {
  *out_ << text << "\n";
  PrintUsage();
  return Error(std::move(text));
}

void FlagSet::PrintUsage() const {
  std::ostringstream s;
  s << "Usage of " << name_ << ":\n";
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string head = "  -" + f->name;
    if (!f->typeName.empty()) head += " " + f->typeName;
    // Like Go: a one-letter switch keeps its help on the same line.
    s << head << (head.size() <= 4 ? "\t" : "\n    \t") << f->usage;
    if (!f->zeroDefault) s << " (default " << f->defValue << ")";
    s << "\n";
  }
  *out_ << s.str();
  out_->flush();
}

Result<bool> FlagSet::ParseOne(const std::vector<std::string>& args, size_t& i) {
  const std::string& arg = args[i];
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = arg[1] == '-' ? 2 : 1;
  if (dashes == 2 && arg.size() == 2) {  // "--" ends the flags
    ++i;
    return false;
  }
  std::string body = arg.substr(dashes);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return Fail(Complain("bad flag syntax: " + arg));
  }
  ++i;
  std::string name = body;
  std::optional<std::string> value;
  if (auto eq = body.find('='); eq != std::string::npos) {
    name = body.substr(0, eq);
    value = body.substr(eq + 1);
  }
  const Flag* flag = Find(name);
  if (!flag) {
    if (name == "help" || name == "h") {
      PrintUsage();
      return Fail(HelpRequested());
    }
    return Fail(Complain("flag provided but not defined: -" + name));
  }
  if (flag->isBool && !value) value = "true";
  if (!value) {
    if (i >= args.size()) return Fail(Complain("flag needs an argument: -" + name));
    value = args[i++];
  }
  if (auto r = flag->set(*value); !r) {
    return Fail(Complain(Cat("invalid ", flag->isBool ? "boolean " : "", "value \"", *value,
                             "\" for flag -", name, ": ", r.error().Message())));
  }
  return true;
}

Result<void> FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    auto more = ParseOne(args, i);
    if (!more) return Fail(more.error());
    if (!*more) break;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

}  // namespace velmora
