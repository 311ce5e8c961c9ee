#include "quality/quality.h"

#include <map>
#include <mutex>
#include <thread>

#include "base/hostport.h"

namespace velmora::quality {
namespace {

using controlapi::ProbeLeg;
using SysTime = std::chrono::system_clock::time_point;

struct Hop {
  std::string addr;
  bool tcp = false;
  bool ok = false;
  std::string Key() const { return Cat(tcp ? "tcp " : "udp ", addr); }
};

struct Probed {
  udpecho::Stats st;
  std::optional<Error> err;
};

Hop FirstHop(const Route& route) {
  auto addr = EchoAddr(route);
  return Hop{addr.value_or(""), FirstHopTCP(route), addr.has_value()};
}

// Only the first leg for the entry and relay counts, even when it is stale.
std::optional<ProbeLeg> FindLeg(const std::vector<ProbeLeg>& legs, SysTime now, Duration maxAge,
                                const Route& route) {
  std::string region = controlapi::RelayLegRegion(route.Relay.ID);
  for (const auto& leg : legs) {
    if (leg.RelayID != route.Entry->ID || leg.RegionID != region) continue;
    if (leg.UpdatedAt.isZero || now - leg.UpdatedAt.utc() > maxAge) return std::nullopt;
    return leg;
  }
  return std::nullopt;
}

SysTime NowOf(const Tester& t) { return t.Now ? t.Now() : std::chrono::system_clock::now(); }
Duration MaxAgeOf(const Tester& t) { return t.MaxLegAge > Duration::zero() ? t.MaxLegAge : kDefaultMaxLegAge; }
std::vector<ProbeLeg> LegsOf(const Tester& t) { return t.Legs ? t.Legs() : std::vector<ProbeLeg>{}; }

Result Graded(const Route& route, Metrics metrics) {
  std::string grade = GradeOf(metrics);
  return Result{route, metrics, std::move(grade)};
}

}  // namespace

std::vector<Route> Routes(const controlapi::ConfigDoc& config) {
  std::vector<Route> routes;
  for (const auto& relay : config.Relays) routes.push_back(Route{relay.ID, relay.Name, std::nullopt, relay});
  for (const auto& entry : config.Entries) {
    for (const auto& relay : config.Relays) {
      if (relay.Protocol != "shadowsocks") continue;
      routes.push_back(Route{Cat(entry.ID, ">", relay.ID), Cat(entry.Name, " > ", relay.Name), entry, relay});
    }
  }
  return routes;
}

std::optional<std::string> EchoAddr(const Route& route) {
  const std::string& host = route.Entry ? route.Entry->Addr : route.Relay.Addr;
  int64_t port = route.Entry ? route.Entry->EchoPort : route.Relay.EchoPort;
  if (port == 0) return std::nullopt;
  return JoinHostPort(host, port);
}

bool FirstHopTCP(const Route& route) { return route.Entry.has_value(); }

Metrics Compose(const udpecho::Stats& stats, const std::optional<ProbeLeg>& leg) {
  if (stats.Received == 0 || (leg && leg->LossPct >= 100)) return Metrics{};
  Metrics m{true, stats.P50, stats.P95, stats.Jitter, stats.LossPct};
  if (leg) {
    m.PingMs += leg->RTTMs;
    m.P95Ms += leg->RTTMs;
    m.JitterMs += leg->JitterMs;
    // Two independent legs in series.
    m.LossPct = 100 * (1 - (1 - stats.LossPct / 100) * (1 - leg->LossPct / 100));
  }
  return m;
}

std::string GradeOf(const Metrics& m) {
  if (!m.OK) return std::string(kUnknown);
  if (m.LossPct < 1 && m.JitterMs < 15) return std::string(kGood);
  if (m.LossPct < 5 && m.JitterMs < 40) return std::string(kPoor);
  return std::string(kBad);
}

bool Better(const Result& a, const Result& b) {
  if (a.Metrics.OK != b.Metrics.OK) return a.Metrics.OK;
  double lossLead = b.Metrics.LossPct - a.Metrics.LossPct;
  if (lossLead > 0.5) return true;
  if (lossLead < -0.5) return false;
  if (a.Metrics.P95Ms != b.Metrics.P95Ms) return a.Metrics.P95Ms < b.Metrics.P95Ms;
  return a.Metrics.PingMs < b.Metrics.PingMs;
}

std::optional<Result> Best(const std::vector<Result>& results) {
  const Result* best = nullptr;
  for (const auto& r : results) {
    if (!r.Metrics.OK) continue;
    if (best == nullptr || Better(r, *best)) best = &r;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

LegLookup Tester::Leg(const Route& route) const {
  if (!route.Entry) return LegLookup{std::nullopt, true};
  auto leg = FindLeg(LegsOf(*this), NowOf(*this), MaxAgeOf(*this), route);
  return LegLookup{leg, leg.has_value()};
}

std::vector<Result> Tester::Test(const Context& ctx, const std::vector<Route>& routes,
                                 int64_t count) const {
  const SysTime now = NowOf(*this);
  const Duration maxAge = MaxAgeOf(*this);
  const auto legs = LegsOf(*this);
  const udpecho::ProbeFunc udp = Probe ? Probe : udpecho::ProbeFunc(udpecho::Probe);
  const udpecho::ProbeFunc tcp = StreamProbe ? StreamProbe : udpecho::ProbeFunc(udpecho::ProbeStream);

  std::mutex mu;  // guards runs while the probe tasks write to it
  std::map<std::string, Probed> runs;
  {
    std::vector<std::jthread> tasks;
    for (const auto& route : routes) {
      Hop hop = FirstHop(route);
      if (!hop.ok) continue;
      std::string key = hop.Key();
      {
        std::lock_guard lock(mu);
        if (!runs.try_emplace(key).second) continue;
      }
      tasks.emplace_back([&, hop, key] {
        auto st = (hop.tcp ? tcp : udp)(ctx, hop.addr, count, kProbeInterval);
        std::lock_guard lock(mu);
        if (st) {
          runs[key].st = *st;
        } else {
          runs[key].err = st.error();
        }
      });
    }
  }  // joins every task

  std::vector<Result> results;
  for (const auto& route : routes) {
    Hop hop = FirstHop(route);
    if (!hop.ok) {
      results.push_back(Graded(route, Metrics{}));
      continue;
    }
    const Probed& run = runs.at(hop.Key());
    if (run.err) {
      results.push_back(Graded(route, Metrics{}));
    } else if (route.Entry) {
      auto leg = FindLeg(legs, now, maxAge, route);
      results.push_back(Graded(route, leg ? Compose(run.st, leg) : Metrics{}));
    } else {
      results.push_back(Graded(route, Compose(run.st, std::nullopt)));
    }
  }
  return results;
}

}  // namespace velmora::quality
