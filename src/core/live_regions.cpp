/*
 * Follows one game region after its routing decision and tells when fresh measurements no longer
 * support it. Record takes each usable measurement, derives a verdict and updates the gain figures
 * and the run of disagreeing verdicts; View copies that state out for display. The class does no
 * locking of its own.
 */
#include "core/live_regions.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace velmora::core {

namespace {

// Needs at least one value; Record appends before calling. For 4, 1, 9, 2 the upper middle is 4
// and the largest below it is 2, giving 3.
double Median(const std::deque<double>& values) {
  std::vector<double> v(values.begin(), values.end());
  size_t n = v.size();
  auto upper = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(v.begin(), upper, v.end());
  if (n % 2 == 1) return *upper;
  return (*std::max_element(v.begin(), upper) + *upper) / 2;  // the lower middle one is the largest below
}

}  // namespace

Time LocalTime(std::chrono::system_clock::time_point now) {
  auto instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  return Time::At(instant, platform::LocalOffsetMinutes(now));
}

RegionTrack::RegionTrack(DecisionView decision, catalog::Game game, double minGainMs, Time since)
    : decision_(std::move(decision)),
      game_(std::move(game)),
      minGainMs_(minGainMs),
      since_(since) {
  // The flag is kept aside and cleared in the copy, so route::Decide judges by the figures while
  // verdictOf still honours it.
  always_ = game_.AlwaysTunnel;
  game_.AlwaysTunnel = false;
}

std::string_view RegionTrack::verdictOf(const route::Measurement& m) const {
  if (always_) return kViaTunnel;  // the game always goes through; nothing to decide again
  // With the tunnel in use the minimum gain plays no part: direct 50 against tunnel 52 gives
  // direct, and a tie stays with the tunnel.
  if (decision_.UseTunnel) return m.DirectMs < m.TunnelMs ? kViaDirect : kViaTunnel;
  return route::Decide(m, game_, minGainMs_).UseTunnel ? kViaTunnel : kViaDirect;
}

bool RegionTrack::Record(const route::Measurement& m, const Time& at) {
  // The decision rule's own test of usable figures (finite, positive times).
  if (route::Decide(m, game_, minGainMs_).Reason == route::kNoData) return false;
  last_ = m;
  at_ = at;
  verdict_ = std::string(verdictOf(m));

  double gain = m.DirectMs - m.TunnelMs;
  // The sum covers every sample since the start, the deque only the last kGainWindow, so the mean
  // and the median may span different periods.
  ++samples_;
  gainSum_ += gain;
  gains_.push_back(gain);
  if (gains_.size() > kGainWindow) gains_.pop_front();
  median_ = Median(gains_);

  std::string_view decided = decision_.UseTunnel ? kViaTunnel : kViaDirect;
  // One agreeing verdict resets the run and clears staleness at once. The result is true only when
  // the flag flips, in either direction, not on each stale sample.
  differing_ = verdict_ == decided ? 0 : differing_ + 1;
  bool stale = differing_ >= kStaleAfter;
  bool changed = stale != stale_;
  stale_ = stale;
  return changed;
}

LiveRegionView RegionTrack::View() const {
  LiveRegionView v{.GameID = decision_.GameID,
                   .RegionID = decision_.RegionID,
                   .Decision = std::string(decision_.UseTunnel ? kViaTunnel : kViaDirect),
                   .Verdict = verdict_,
                   .At = at_,
                   .Since = since_,
                   .Samples = samples_,
                   .Stale = stale_};
  if (last_) {
    v.DirectMs = last_->DirectMs;
    v.DirectLoss = last_->DirectLoss;
    v.TunnelMs = last_->TunnelMs;
    v.TunnelLoss = last_->TunnelLoss;
    // Positive when the tunnel is faster: direct 80 and tunnel 50 give 30.
    v.GainMs = last_->DirectMs - last_->TunnelMs;
  }
  if (samples_ > 0) {
    v.MeanGainMs = gainSum_ / static_cast<double>(samples_);
    v.MedianGainMs = median_;
  }
  return v;
}

}  // namespace velmora::core
