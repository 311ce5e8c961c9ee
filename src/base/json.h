#pragma once
// JSON conventions shared by every record: documented key order, fields left
// out when empty, lists never null, unknown keys ignored, and output that
// never throws on invalid UTF-8.

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rfc3339.h"

namespace velmora {

using Json = nlohmann::ordered_json;

namespace json {

// Compact text, with invalid UTF-8 replaced by U+FFFD.
std::string Dump(const Json& j);
// Indented text (two spaces per level by default).
std::string DumpIndented(const Json& j, int indent = 2);

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return false;
  }
}

// Writes `key` only when `value` is not its zero value.
template <class T>
void PutOmitEmpty(Json& j, const char* key, const T& value) {
  if (!IsEmpty(value)) j[key] = value;
}

// Thrown by a record's reader for a value the record cannot hold; Parse
// turns it into an error like the library's own.
class DocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The integer `v` holds, refused when it does not fit T or has a fraction.
// The library alone would wrap 2^64-1 to -1 and cast 1e300 with undefined result.
template <class T>
T Integer(const Json& v, const char* key) {
  using Limits = std::numeric_limits<T>;
  if (v.is_number_unsigned()) {
    if (auto u = v.get<uint64_t>(); u <= static_cast<uint64_t>(Limits::max())) {
      return static_cast<T>(u);
    }
  } else if (v.is_number_integer()) {
    if (auto i = v.get<int64_t>(); std::in_range<T>(i)) return static_cast<T>(i);
  } else if (v.is_number_float()) {
    // [-2^digits, 2^digits) for signed T, [0, 2^digits) for unsigned: exact in a double.
    double d = v.get<double>();
    double end = std::ldexp(1.0, Limits::digits);
    double low = Limits::is_signed ? -end : 0;
    if (d >= low && d < end && d == std::trunc(d)) return static_cast<T>(d);
  } else {
    return v.get<T>();  // throws the library's type error
  }
  throw DocumentError(Cat("number ", Dump(v), " out of range for \"", key, "\""));
}

// Reads `key` into `out` when present and not null; leaves `out` otherwise.
// A value of the wrong type or out of range throws (caught by Parse), and so
// does reading from anything but an object.
template <class T>
void Get(const Json& j, const char* key, T& out) {
  if (!j.is_object()) {
    throw DocumentError(Cat("expected an object, got ", j.type_name()));
  }
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    out = Integer<T>(*it, key);
  } else {
    it->get_to(out);
  }
}

// Parses text into a Json value; errors become an Error ("json: ...").
Result<Json> ParseValue(std::string_view text);

// Parses text into a record that has from_json; errors become an Error.
template <class T>
Result<T> Parse(std::string_view text) {
  auto value = ParseValue(text);
  if (!value) return Fail(value.error());
  try {
    T out{};
    value->get_to(out);
    return out;
  } catch (const std::exception& e) {
    return Fail(Error(Cat("json: ", e.what())));
  }
}

// Converts a record to Json (via its to_json).
template <class T>
Json From(const T& v) {
  Json j = v;
  return j;
}

}  // namespace json

// Times travel as RFC 3339 text; a zero time as "0001-01-01T00:00:00Z".
void to_json(Json& j, const Time& t);
void from_json(const Json& j, Time& t);

}  // namespace velmora

// GoogleTest prints a Json value in a failed check through this (found by
// argument-dependent lookup, hence the library's namespace): the compact text
// of Dump, compiled once here, instead of the library's stream operator, whose
// serializer every test program comparing Json values would compile again.
namespace nlohmann {
void PrintTo(const velmora::Json& j, std::ostream* os);
}  // namespace nlohmann
