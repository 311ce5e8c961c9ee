#pragma once
// Measures how far the local clock is from the control server's clock.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "platform/http.h"

namespace velmora::clock {

struct Skew {
  // Server clock minus local clock in seconds: positive when the local clock is behind.
  double Offset = 0;
  // A server answered with its time.
  bool OK = false;

  // Whether a measurement was obtained and |Offset| is strictly above `limitSeconds`.
  bool Exceeds(double limitSeconds) const;
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Per-request limit of the client made when none is given.
inline constexpr std::chrono::seconds kRequestLimit{5};

// Asks each base in order for its time (GET /v1/time) until one answers.
// `http` and `now` may be empty: then a client limited to kRequestLimit and
// the system clock are used. Never fails; without an answer the result is not OK.
Skew Check(const Context& ctx, const std::vector<std::string>& bases,
           std::shared_ptr<platform::HttpClient> http = nullptr, WallClock now = nullptr);

}  // namespace velmora::clock
