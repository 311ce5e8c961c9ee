#pragma once
// The lines a connect leaves in the service log: what a support person needs
// to see why a region went where it went, or why the connect failed.

#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/views.h"
#include "quality/quality.h"

namespace velmora::core {

// "region cs2/eu: tunnel_faster, gain 12.5 ms (direct 40.0 ms 0% loss,
// tunnel 27.5 ms 0.5% loss)"; without a usable measurement only the reason.
std::string decisionLine(const DecisionView& d, const route::Measurement& m);

// One line per region, then the route and relay chosen.
void logChoice(const quality::Route& via, const std::vector<DecisionView>& decisions,
               const Measurements& measured);

// "route test quick: 5 routes, 4 measured, best Edge > Alpha (15.0 ms, 0% loss)";
// "..., none measured" when no route answered.
std::string routeTestLine(bool full, const std::vector<quality::Result>& results);

// "route test full: cancelled" and the like: a test that ended with an error code.
std::string routeTestFailedLine(bool full, std::string_view code);

// A text on one line and at most `max` bytes, for outside output (such as the
// engine's) that may run over many lines.
std::string oneLine(std::string_view text, size_t max);

}  // namespace velmora::core
