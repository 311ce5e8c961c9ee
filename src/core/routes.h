#pragma once
// Route choice over test results (private to the Core): resolving the user's
// choice, the automatic choice and the route views that clients show.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hostport.h"
#include "core/views.h"
#include "pkg/catalog/catalog.h"
#include "pkg/controlapi/controlapi.h"
#include "quality/quality.h"

namespace velmora::core {

// Results older than this are tested again before a connection uses them.
inline constexpr std::chrono::seconds kResultsFreshFor{600};
// Probes per first hop: a quick test before connecting, a full one on request.
inline constexpr int64_t kQuickProbes = 50;
inline constexpr int64_t kFullProbes = 1500;
// The estimated time to a region that a relay cannot be shown to reach.
inline constexpr double kUnreachableLegMs = 1000;
// How much more loss than the best route a candidate may have.
inline constexpr double kLossTolerancePct = 0.5;

// The chosen route when it measured OK, else the automatic choice.
std::optional<quality::Result> pick(const std::vector<quality::Result>& results,
                                    std::string_view choice,
                                    const std::vector<catalog::Game>& games,
                                    const std::vector<controlapi::ProbeLeg>& legs);

// Among the results within kLossTolerancePct of the best one's loss, the one
// with the least summed estimated time to every region of the games.
std::optional<quality::Result> autoPick(const std::vector<quality::Result>& results,
                                        const std::vector<catalog::Game>& games,
                                        const std::vector<controlapi::ProbeLeg>& legs);

// The TCP endpoint that must accept connections for the route to be usable;
// none for a hysteria2 relay reached directly.
std::optional<std::string> proxyHop(const quality::Route& r);

bool hasRoute(const std::vector<quality::Route>& routes, std::string_view id);

// `results` minus every result of route `id`, order kept.
std::vector<quality::Result> without(const std::vector<quality::Result>& results,
                                     std::string_view id);

// The first matching leg's time, or kUnreachableLegMs when there is none or it
// lost everything.
double legMs(const std::vector<controlapi::ProbeLeg>& legs, std::string_view relayID,
             std::string_view regionID);

// One result per route in route-list order, each with the current route
// record; none when some route has no result.
std::optional<std::vector<quality::Result>> current(const std::vector<quality::Result>& results,
                                                    const std::vector<quality::Route>& routes);

// The results whose route is still listed, in their own order, each with the
// current route record.
std::vector<quality::Result> known(const std::vector<quality::Result>& results,
                                   const std::vector<quality::Route>& routes);

// One view per result, the one that `pick` resolves to marked chosen.
std::vector<RouteView> routeViews(const std::vector<quality::Result>& results,
                                  std::string_view choice,
                                  const std::vector<catalog::Game>& games,
                                  const std::vector<controlapi::ProbeLeg>& legs);

}  // namespace velmora::core
