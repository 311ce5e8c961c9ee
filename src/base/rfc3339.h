#pragma once
// Times as the control server writes them: RFC 3339 with optional fraction
// and zone offset. The zero time ("0001-01-01T00:00:00Z") means "unknown".

#include <chrono>
#include <string>

#include "base/error.h"

namespace velmora {

struct Time {
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  bool isZero = true;
  Instant utc{};          // meaningful when !isZero
  int offsetMinutes = 0;  // the zone offset it was written with

  static Time At(Instant utc, int offsetMinutes = 0) { return Time{false, utc, offsetMinutes}; }
  bool operator==(const Time& o) const {
    return isZero == o.isZero && (isZero || utc == o.utc);
  }
};

// Parses "2026-01-02T03:04:05Z", "...05.123+03:30"; lower-case t and z allowed.
Result<Time> ParseRFC3339(std::string_view text);
// Writes the shortest fraction (none when zero) and "Z" for a zero offset.
std::string FormatRFC3339(const Time& t);

}  // namespace velmora
