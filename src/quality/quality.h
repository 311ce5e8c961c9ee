#pragma once
// Routes to the relays of the configuration, their measured quality and grade,
// and the choice of the best one. Only a route's first hop is probed from this
// computer; the entry-to-relay leg comes from the control server's measurements.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "pkg/controlapi/controlapi.h"
#include "pkg/udpecho/udpecho.h"

namespace velmora::quality {

// One way to a relay: directly, or through an entry server.
struct Route {
  std::string ID;    // relay id, or entry id ">" relay id
  std::string Name;  // relay name, or entry name " > " relay name
  std::optional<controlapi::Entry> Entry;
  controlapi::Relay Relay;
  bool operator==(const Route&) const = default;
};

// The quality of a whole route; every number is 0 when OK is false.
struct Metrics {
  bool OK = false;
  double PingMs = 0;
  double P95Ms = 0;
  double JitterMs = 0;
  double LossPct = 0;
  bool operator==(const Metrics&) const = default;
};

inline constexpr std::string_view kGood = "good";
inline constexpr std::string_view kPoor = "poor";
inline constexpr std::string_view kBad = "bad";
inline constexpr std::string_view kUnknown = "unknown";

struct Result {
  quality::Route Route;
  quality::Metrics Metrics;
  std::string Grade;  // "good", "poor", "bad" or "unknown"
  bool operator==(const Result&) const = default;
};

// Every relay directly, then every entry to every shadowsocks relay.
std::vector<Route> Routes(const controlapi::ConfigDoc& config);

// "host:port" of the route's first hop ("[v6host]:port"); none without an echo port.
std::optional<std::string> EchoAddr(const Route& route);

// Entry servers are probed over TCP, relays reached directly over UDP.
bool FirstHopTCP(const Route& route);

// The figures of a whole route from its first hop's run and, for a route
// through an entry, the entry-to-relay leg.
Metrics Compose(const udpecho::Stats& stats, const std::optional<controlapi::ProbeLeg>& leg);

std::string GradeOf(const Metrics& metrics);

// Whether `a` beats `b`: clearly less loss (by more than 0.5 points), else lower
// P95, else lower ping. A result with OK beats one without.
bool Better(const Result& a, const Result& b);

// The first best result with OK in list order (ties keep the earlier one).
std::optional<Result> Best(const std::vector<Result>& results);

// What Tester::Leg finds: no leg is needed for a direct route.
struct LegLookup {
  std::optional<controlapi::ProbeLeg> Leg;
  bool OK = false;
};

inline constexpr Duration kDefaultMaxLegAge = std::chrono::minutes(15);
inline constexpr Duration kProbeInterval = std::chrono::milliseconds(40);

// The tester's settings; it keeps no other state and may be shared by callers.
struct Tester {
  udpecho::ProbeFunc Probe;        // UDP probe; udpecho::Probe when unset
  udpecho::ProbeFunc StreamProbe;  // TCP probe; udpecho::ProbeStream when unset
  std::function<std::vector<controlapi::ProbeLeg>()> Legs;  // no legs when unset
  std::function<std::chrono::system_clock::time_point()> Now;  // system clock when unset
  Duration MaxLegAge{0};  // 15 minutes when not positive

  // The fresh entry-to-relay leg of a route through an entry, fetched anew.
  LegLookup Leg(const Route& route) const;

  // One result per route, in order. Each distinct first hop (address and
  // transport) is probed once with `count` probes, all hops in parallel.
  // Cancellation only shortens the runs; the caller decides what it means.
  std::vector<Result> Test(const Context& ctx, const std::vector<Route>& routes, int64_t count) const;
};

}  // namespace velmora::quality
