#pragma once
// JSON conventions shared by every record: documented key order, fields left
// out when empty, lists never null, unknown keys ignored, and output that
// never throws on invalid UTF-8.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rfc3339.h"

namespace velmora {

using Json = nlohmann::ordered_json;

namespace json {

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

// Reads `key` into `out` when present and not null; leaves `out` otherwise.
// A value of the wrong type throws (caught by Parse).
template <class T>
void Get(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  it->get_to(out);
}

// Compact text, with invalid UTF-8 replaced by U+FFFD.
std::string Dump(const Json& j);
// Indented text (two spaces per level by default).
std::string DumpIndented(const Json& j, int indent = 2);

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
