#pragma once
// Times as the control server writes them: RFC 3339 with optional fraction
// and zone offset. The zero time ("0001-01-01T00:00:00Z") means "unknown".

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace velmora {

struct Time {
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  bool isZero = true;
  // The instant, meaningful when !isZero, in whole seconds (UTC) and the
  // nanoseconds past them: every year from 0000 to 9999 fits, while a
  // nanosecond instant covers only about 1678 to 2262.
  std::chrono::sys_seconds sec{};
  int32_t nanos = 0;      // 0 to 999,999,999
  int offsetMinutes = 0;  // the zone offset it was written with

  static Time At(Instant utc, int offsetMinutes = 0);
  // The instant, held to the span an Instant covers: earlier times read as
  // its first moment, later ones as its last.
  Instant utc() const;
  bool operator==(const Time& o) const {
    return isZero == o.isZero && (isZero || (sec == o.sec && nanos == o.nanos));
  }
};

// Parses "2026-01-02T03:04:05Z", "...05.123+03:30"; lower-case t and z allowed.
Result<Time> ParseRFC3339(std::string_view text);
// Writes the shortest fraction (none when zero) and "Z" for a zero offset.
std::string FormatRFC3339(const Time& t);

}  // namespace velmora
