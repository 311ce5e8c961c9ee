/*
 * Turns region decisions, route test results and foreign output into single lines for the service
 * log. Only logChoice prints, one decision line per region and then the route; the other functions
 * return text for their callers. Nothing here keeps state, so the order of calls does not matter.
 */
#include "core/connect_log.h"

#include <algorithm>
#include <cstdio>

#include "base/log.h"

namespace velmora::core {

namespace {

std::string fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Three significant digits without trailing zeros: 0 gives "0%", 0.5 gives "0.5%" and 33.333 gives
// "33.3%".
std::string lossText(double pct) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g%%", pct);
  return buf;
}

}  // namespace

std::string decisionLine(const DecisionView& d, const route::Measurement& m) {
  std::string line = Cat("region ", d.GameID, "/", d.RegionID, ": ", d.Reason);
  if (!m.OK) return line;
  return Cat(line, ", gain ", fixed1(d.GainMs), " ms (direct ", fixed1(m.DirectMs), " ms ",
             lossText(m.DirectLoss), " loss, tunnel ", fixed1(m.TunnelMs), " ms ",
             lossText(m.TunnelLoss), " loss)");
}

namespace {
std::string_view testKind(bool full) { return full ? "full" : "quick"; }
}  // namespace

std::string routeTestLine(bool full, const std::vector<quality::Result>& results) {
  size_t measured = std::count_if(results.begin(), results.end(),
                                  [](const quality::Result& r) { return r.Metrics.OK; });
  std::string line = Cat("route test ", testKind(full), ": ", results.size(), " routes, ");
  auto best = quality::Best(results);
  if (!best) return Cat(line, "none measured");
  return Cat(line, measured, " measured, best ", best->Route.Name, " (", fixed1(best->Metrics.PingMs),
             " ms, ", lossText(best->Metrics.LossPct), " loss)");
}

std::string routeTestFailedLine(bool full, std::string_view code) {
  return Cat("route test ", testKind(full), ": ", code);
}

void logChoice(const quality::Route& via, const std::vector<DecisionView>& decisions,
               const Measurements& measured) {
  for (const auto& d : decisions) {
    // This key must match the one regionKey gives in Connect, or the line would lose its figures.
    auto it = measured.find(Cat(d.GameID, "/", d.RegionID));
    log::Print(decisionLine(d, it == measured.end() ? route::Measurement{} : it->second));
  }
  log::Print(Cat("route ", via.Name, ", relay ", via.Relay.Name, " (", via.Relay.Protocol, " ",
                 relayAddr(via.Relay), ")"));
}

std::string oneLine(std::string_view text, size_t max) {
  std::string out;
  bool lineBreak = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      // The separator waits for the next visible character, so leading, repeated and trailing
      // breaks add none: "a\r\n\n  b\n" becomes "a | b".
      lineBreak = !out.empty();
      continue;
    }
    if (lineBreak && (c == ' ' || c == '\t')) continue;  // the next line's indent
    if (lineBreak) out += " | ";
    lineBreak = false;
    out += c;
  }
  if (out.size() <= max) return out;
  // A cut inside a UTF-8 character moves back to its first byte: with a two-byte character at 599
  // and 600, a cut at 600 becomes 599.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 continuation
  return out.substr(0, cut) + "...";
}

}  // namespace velmora::core
