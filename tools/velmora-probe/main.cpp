// velmora-probe ADDR [-tcp] [-count N] [-interval D]: one probe run, printed as
// one JSON object on one line.

#include <iostream>

#include "base/flags.h"
#include "base/json.h"
#include "pkg/udpecho/udpecho.h"

namespace {

using namespace velmora;
using namespace std::chrono_literals;

// Bounds the run's memory (a few bytes per probe) and its length.
constexpr long long kMaxCount = 1'000'000;

Json ToJson(const udpecho::Stats& st) {
  return Json{{"sent", st.Sent},     {"received", st.Received}, {"p50", st.P50},
              {"avg", st.Avg},       {"p95", st.P95},           {"jitter", st.Jitter},
              {"loss_pct", st.LossPct}};
}

int Run(std::vector<std::string> args) {
  // The address may come before or after the flags.
  std::string address;
  if (!args.empty() && !args.front().starts_with('-')) {
    address = args.front();
    args.erase(args.begin());
  }
  bool stream = false;
  long long count = 50;
  Duration interval = 40ms;
  FlagSet flags("velmora-probe");
  flags.Bool(&stream, "tcp", "probe over one TCP connection instead of UDP datagrams");
  flags.Int(&count, "count", "number of probes");
  flags.DurationFlag(&interval, "interval", "spacing of the probes");
  if (auto parsed = flags.Parse(args); !parsed) return 2;
  if (address.empty() && !flags.Args().empty()) address = flags.Args().front();
  if (address.empty()) {
    std::cerr << "velmora-probe: missing address (host:port)\n";
    flags.PrintUsage();
    return 2;
  }
  if (count > kMaxCount) {
    std::cerr << "velmora-probe: -count above " << kMaxCount << "\n";
    return 2;
  }

  auto ctx = Context::Background();
  auto st = stream ? udpecho::ProbeStream(ctx, address, count, interval)
                   : udpecho::Probe(ctx, address, count, interval);
  if (!st) {
    std::cerr << "velmora-probe: " << st.error().Message() << "\n";
    return 1;
  }
  std::cout << json::Dump(ToJson(*st)) << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
