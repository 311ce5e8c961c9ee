#include "pkg/udpecho/summarize.h"

#include <gtest/gtest.h>

#include <numeric>

namespace velmora::udpecho {
namespace {

using std::chrono::microseconds;

// Builds the arrays of a run from per-probe round trips in ms (negative: no echo).
Stats Summarize(std::vector<double> rttMs) {
  std::vector<uint8_t> received;
  std::vector<Duration> rtt;
  for (double ms : rttMs) {
    received.push_back(ms >= 0 ? 1 : 0);
    rtt.push_back(ms >= 0 ? Duration(static_cast<int64_t>(ms * 1e6)) : Duration::zero());
  }
  return summarize(static_cast<int64_t>(rttMs.size()), received, rtt);
}

TEST(Summarize, ThreeSamplesInSequenceOrder) {
  Stats st = Summarize({10, 30, 20});
  EXPECT_EQ(st, (Stats{3, 3, 20, 20, 30, 15, 0}));
}

TEST(Summarize, NothingEchoed) {
  EXPECT_EQ(Summarize({-1, -1, -1, -1}), (Stats{4, 0, 0, 0, 0, 0, 100}));
}

TEST(Summarize, OneOfFive) {
  Stats st = Summarize({-1, -1, 7.25, -1, -1});
  EXPECT_EQ(st, (Stats{5, 1, 7.25, 7.25, 7.25, 0, 80}));
}

TEST(Summarize, JitterSkipsMissingProbes) {
  // Neighbours in the list are 10 and 40 although two probes lie between them.
  Stats st = Summarize({10, -1, -1, 40, 35});
  EXPECT_DOUBLE_EQ(st.Jitter, (30.0 + 5.0) / 2);
  EXPECT_DOUBLE_EQ(st.LossPct, 40);
  EXPECT_DOUBLE_EQ(st.P50, 35);
}

TEST(Summarize, KeepsSubMillisecondPrecision) {
  std::vector<uint8_t> received{1, 0, 1};
  std::vector<Duration> rtt{Duration(1'234'567), Duration(0), Duration(2'000'001)};
  Stats st = summarize(3, received, rtt);
  EXPECT_DOUBLE_EQ(st.P50, 1.234567);
  EXPECT_DOUBLE_EQ(st.P95, 2.000001);
  EXPECT_DOUBLE_EQ(st.LossPct, 100.0 / 3);
}

TEST(Summarize, ZeroCountIsAllZero) {
  EXPECT_EQ(summarize(0, {}, {}), Stats{});
}

TEST(Pct, NearestRank) {
  struct Case {
    int n;
    int p;
    double want;  // samples are 1..n, so the rank is the value
  };
  for (auto c : std::vector<Case>{{1, 50, 1}, {1, 95, 1}, {2, 50, 1}, {3, 50, 2}, {20, 95, 19},
                                  {50, 50, 25}, {50, 95, 48}, {1500, 50, 750}, {1500, 95, 1425},
                                  {4, 1, 1}, {4, 100, 4}}) {
    std::vector<double> sorted(static_cast<size_t>(c.n));
    std::iota(sorted.begin(), sorted.end(), 1.0);
    EXPECT_EQ(pct(sorted, c.p), c.want) << "n=" << c.n << " p=" << c.p;
  }
}

}  // namespace
}  // namespace velmora::udpecho
