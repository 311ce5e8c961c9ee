#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

// Sets TZ for one test and puts the previous value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(LocalOffsetMinutes, FollowsTheZoneRules) {
  using namespace std::chrono;
  const auto winter = sys_days{year{2026} / 1 / 15} + hours{12};
  const auto summer = sys_days{year{2026} / 7 / 15} + hours{12};
  struct Case {
    const char* zone;
    int winter, summer;
  } cases[] = {
      {"UTC0", 0, 0},
      {"<+0330>-3:30", 210, 210},
      {"<-05>5", -300, -300},
      // Central European rules: one hour in winter, two in summer.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 60, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ZoneScope zone(c.zone);
    EXPECT_EQ(LocalOffsetMinutes(winter), c.winter);
    EXPECT_EQ(LocalOffsetMinutes(summer), c.summer);
  }
}

}  // namespace
}  // namespace velmora::platform
