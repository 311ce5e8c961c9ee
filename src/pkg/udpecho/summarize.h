#pragma once
// The reduction of one run's timings to Stats (private to the module; tests use it).

#include <span>
#include <vector>

#include "pkg/udpecho/udpecho.h"

namespace velmora::udpecho {

// `received[i]` tells whether probe i was echoed and `rtt[i]` its round trip.
Stats summarize(int64_t count, std::span<const uint8_t> received, std::span<const Duration> rtt);

// Nearest-rank percentile of ascending `sorted` (not empty): sorted[ceil(n*p/100) - 1].
double pct(std::span<const double> sorted, int p);

}  // namespace velmora::udpecho
