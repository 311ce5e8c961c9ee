#pragma once
// The process-wide logger: "YYYY/MM/DD HH:MM:SS message\n" in local time,
// written to standard error unless pointed at another writer.

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::log {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<size_t> Write(std::string_view bytes) = 0;
};

// Points the logger at `writer`; nullptr points it back at standard error.
void SetWriter(std::shared_ptr<Writer> writer);

// Writes one line; a missing final line feed is added.
void Print(std::string_view message);

// The line prefix for a given time (exposed for tests).
std::string Timestamp(std::time_t when);

}  // namespace velmora::log
