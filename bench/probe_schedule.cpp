// probe_schedule [-count N] [-interval D]: runs one UDP probe run against a
// local socket that only timestamps arrivals, and prints how far each probe
// arrived from its ideal time (first arrival + i * interval) as JSON.

#include <algorithm>
#include <boost/asio.hpp>
#include <cmath>
#include <iostream>
#include <thread>

#include "base/flags.h"
#include "base/json.h"
#include "pkg/udpecho/udpecho.h"

namespace {

using namespace velmora;
using namespace std::chrono_literals;
namespace asio = boost::asio;

std::vector<Clock::time_point> Collect(asio::ip::udp::socket& socket, size_t want, Duration limit) {
  std::vector<Clock::time_point> at;
  at.reserve(want);
  std::array<uint8_t, 2048> buffer{};
  std::function<void()> next = [&] {
    socket.async_receive(asio::buffer(buffer), [&](const boost::system::error_code& ec, size_t) {
      if (ec) return;
      at.push_back(Clock::now());
      if (at.size() < want) next();
    });
  };
  next();
  static_cast<asio::io_context&>(socket.get_executor().context()).run_for(limit);
  return at;
}

double Ms(Duration d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  long long count = 1500;
  Duration interval = 40ms;
  FlagSet flags("probe_schedule");
  flags.Int(&count, "count", "number of probes");
  flags.DurationFlag(&interval, "interval", "spacing of the probes");
  if (!flags.Parse(std::vector<std::string>(argv + 1, argv + argc))) return 2;
  if (count < 2 || interval <= Duration::zero()) {
    std::cerr << "probe_schedule: want -count of at least 2 and a positive -interval\n";
    return 2;
  }

  asio::io_context ioc;
  asio::ip::udp::socket sink(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  std::string address = Cat("127.0.0.1:", sink.local_endpoint().port());
  std::jthread prober([&] { (void)udpecho::Probe(Context::Background(), address, count, interval); });
  auto at = Collect(sink, static_cast<size_t>(count), interval * count + 10s);
  prober.join();

  std::vector<double> errors;  // ms, actual minus ideal
  for (size_t i = 0; i < at.size(); ++i) {
    errors.push_back(Ms(at[i] - (at[0] + interval * static_cast<int64_t>(i))));
  }
  double sum = 0, sumAbs = 0;
  for (double e : errors) {
    sum += e;
    sumAbs += std::fabs(e);
  }
  auto n = static_cast<double>(errors.size());
  // Drift: the mean error of the last tenth against the first tenth.
  size_t tenth = std::max<size_t>(errors.size() / 10, 1);
  double head = 0, tail = 0;
  for (size_t i = 0; i < tenth; ++i) {
    head += errors[i];
    tail += errors[errors.size() - 1 - i];
  }
  std::vector<double> sorted = errors;
  std::transform(sorted.begin(), sorted.end(), sorted.begin(), [](double e) { return std::fabs(e); });
  std::sort(sorted.begin(), sorted.end());
  Json out{{"probes", count},
           {"arrived", at.size()},
           {"interval_ms", Ms(interval)},
           {"mean_error_ms", sum / n},
           {"mean_abs_error_ms", sumAbs / n},
           {"p95_abs_error_ms", sorted[static_cast<size_t>(0.95 * (n - 1))]},
           {"max_abs_error_ms", sorted.back()},
           {"drift_ms", (tail - head) / static_cast<double>(tenth)},
           {"span_error_ms", errors.back()}};
  std::cout << json::Dump(out) << std::endl;
  return at.size() == static_cast<size_t>(count) ? 0 : 1;
}
