#include "base/json.h"

#include <ostream>

namespace velmora::json {

std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string DumpIndented(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Result<Json> ParseValue(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Fail(Error(Cat("json: ", e.what())));
  }
}

}  // namespace velmora::json

namespace velmora {

void to_json(Json& j, const Time& t) { j = FormatRFC3339(t); }

void from_json(const Json& j, Time& t) {
  auto parsed = ParseRFC3339(j.get<std::string>());
  if (!parsed) throw std::invalid_argument(parsed.error().Message());
  t = *parsed;
}

}  // namespace velmora

void nlohmann::PrintTo(const velmora::Json& j, std::ostream* os) { *os << velmora::json::Dump(j); }
