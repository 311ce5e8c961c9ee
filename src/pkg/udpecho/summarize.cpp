/*
 * Reduces one run's echo flags and round trips to loss, average, jitter and percentiles. Samples
 * are gathered in sequence order, used for jitter, and only then sorted for pct.
 */
#include "pkg/udpecho/summarize.h"

#include <algorithm>
#include <cmath>

namespace velmora::udpecho {

double pct(std::span<const double> sorted, int p) {
  auto n = static_cast<int64_t>(sorted.size());
  // Rounds up in integers: for n = 10, p = 95 gives rank 10 and p = 50 rank 5. The minimum of 1
  // keeps p = 0 in range.
  int64_t rank = std::max<int64_t>((n * p + 99) / 100, 1);
  return sorted[static_cast<size_t>(rank - 1)];
}

Stats summarize(int64_t count, std::span<const uint8_t> received, std::span<const Duration> rtt) {
  Stats st;
  if (count <= 0) return st;
  std::vector<double> samples;
  for (size_t i = 0; i < received.size() && i < rtt.size(); ++i) {
    if (received[i]) samples.push_back(static_cast<double>(rtt[i].count()) / 1e6);
  }
  auto n = static_cast<int64_t>(samples.size());
  st.Sent = count;
  st.Received = n;
  st.LossPct = 100.0 * static_cast<double>(count - n) / static_cast<double>(count);
  // Without echoes the loss is already 100 and the times stay 0; going on would divide by zero.
  if (n == 0) return st;

  double sum = 0;
  double swing = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    sum += samples[k];
    // Lost probes are skipped, so neighbours are successive echoes: 10, 14, 11 ms swing by 4 + 3,
    // a jitter of 3.5.
    if (k > 0) swing += std::fabs(samples[k] - samples[k - 1]);
  }
  st.Avg = sum / static_cast<double>(n);
  st.Jitter = n < 2 ? 0 : swing / static_cast<double>(n - 1);

  std::sort(samples.begin(), samples.end());
  st.P50 = pct(samples, 50);
  st.P95 = pct(samples, 95);
  return st;
}

}  // namespace velmora::udpecho
