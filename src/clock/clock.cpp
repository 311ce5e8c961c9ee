/*
 * Estimates how far the local clock is off by reading it before and after a time request and
 * comparing the server's answer with the middle of the two. Check goes through the bases in order
 * and returns at the first usable answer.
 */
#include "clock/clock.h"

#include <cmath>

#include "base/json.h"
#include "pkg/controlapi/controlapi.h"

namespace velmora::clock {
namespace {

std::string TimeURL(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return Cat(base, "/v1/time");
}

int64_t UnixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

bool Skew::Exceeds(double limitSeconds) const { return OK && std::fabs(Offset) > limitSeconds; }

Skew Check(const Context& ctx, const std::vector<std::string>& bases,
           std::shared_ptr<platform::HttpClient> http, WallClock now) {
  if (!http) {
    platform::HttpClientOptions options;
    options.timeout = kRequestLimit;
    http = platform::NewHttpClient(options);
  }
  if (!now) now = [] { return std::chrono::system_clock::now(); };

  for (const std::string& base : bases) {
    if (!controlapi::CheckBase(base)) continue;
    platform::HttpRequest request;
    request.url = TimeURL(base);
    request.maxBody = controlapi::kMaxBody;
    // Read right before the request, since the estimate assumes the server took its time halfway
    // between the two readings.
    auto t0 = now();
    auto response = http->Do(ctx, request);
    if (!response) continue;
    auto doc = json::Parse<controlapi::TimeDoc>(response->body);
    auto t1 = now();
    if (!doc || response->status != 200 || doc->UnixMs <= 0) continue;
    // With t0 at 10.000 s, t1 at 10.400 s and a server time of 12.200 s, the midpoint is 10.200 s
    // and the offset +2.0 s.
    auto midpoint = t0 + (t1 - t0) / 2;
    return Skew{static_cast<double>(doc->UnixMs - UnixMillis(midpoint)) / 1000.0, true};
  }
  return Skew{};
}

}  // namespace velmora::clock
