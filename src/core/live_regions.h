#pragma once
// The live figures of one chosen game region during a connection: its last
// measurement, the session's gains, and whether the connect-time decision has
// gone stale. Bookkeeping only; the Core measures and feeds it (private to the Core).

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "base/rfc3339.h"
#include "core/views.h"
#include "pkg/catalog/catalog.h"
#include "route/route.h"

namespace velmora::core {

// Measurements in a row whose verdict differs from the decision before the
// decision counts as stale: one or two can be a passing spike.
inline constexpr int kStaleAfter = 3;
// The latest gains kept for the median: a day at one measurement per 30 s.
inline constexpr size_t kGainWindow = 2880;

inline constexpr std::string_view kViaTunnel = "tunnel";
inline constexpr std::string_view kViaDirect = "direct";

// `now` in the local zone, as live figures are stamped.
Time LocalTime(std::chrono::system_clock::time_point now);

class RegionTrack {
 public:
  // `decision` is the region's connect-time decision for `game`, made with
  // `minGainMs`; the session's figures count from `since`.
  RegionTrack(DecisionView decision, catalog::Game game, double minGainMs, Time since);

  // One measurement taken at `at`. One that is not usable (failed, or a path
  // without a figure) changes nothing: it is no evidence either way. Returns
  // whether the stale mark changed.
  bool Record(const route::Measurement& m, const Time& at);

  std::string Key() const { return decision_.GameID + "/" + decision_.RegionID; }
  bool Stale() const { return stale_; }
  // The last usable measurement, if any.
  const std::optional<route::Measurement>& Last() const { return last_; }
  LiveRegionView View() const;

 private:
  // Which path the figures favour, judged against the decision: a tunnelled
  // region turns direct only once direct is faster outright; a direct region
  // turns tunnel when the decision rule would now send it through the tunnel.
  std::string_view verdictOf(const route::Measurement& m) const;

  DecisionView decision_;
  catalog::Game game_;  // AlwaysTunnel cleared: the live figures judge the paths themselves
  bool always_ = false;
  double minGainMs_ = 0;
  Time since_;

  std::optional<route::Measurement> last_;
  std::optional<Time> at_;
  std::string verdict_;
  int differing_ = 0;  // measurements in a row whose verdict differs from the decision
  bool stale_ = false;
  int64_t samples_ = 0;
  double gainSum_ = 0;
  std::deque<double> gains_;  // the latest kGainWindow gains, oldest first
  double median_ = 0;
};

}  // namespace velmora::core
