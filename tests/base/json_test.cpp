#include <gtest/gtest.h>

#include "base/json.h"
#include "base/rfc3339.h"

namespace velmora {
namespace {

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  Json j = Json::object();
  j["name"] = std::string("ok\xff");
  EXPECT_EQ(json::Dump(j), "{\"name\":\"ok\xEF\xBF\xBD\"}");
}

TEST(Json, ParseErrorsBecomeErrors) {
  EXPECT_FALSE(json::ParseValue("{").has_value());
  EXPECT_FALSE(json::ParseValue("").has_value());
  auto wrongType = json::Parse<std::vector<int>>("{\"a\":1}");
  EXPECT_FALSE(wrongType.has_value());
}

TEST(Json, OmitEmptyAndGetLeaveZeroValues) {
  Json j = Json::object();
  json::PutOmitEmpty(j, "a", std::string());
  json::PutOmitEmpty(j, "b", 0);
  json::PutOmitEmpty(j, "c", std::vector<int>{});
  json::PutOmitEmpty(j, "d", 5);
  EXPECT_EQ(json::Dump(j), "{\"d\":5}");
  int missing = 9;
  json::Get(j, "zz", missing);
  EXPECT_EQ(missing, 9);
}

TEST(RFC3339, RoundTripsOffsetsAndFractions) {
  for (const char* text : {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07.25+03:30",
                           "1999-12-31T23:59:59.123456789-08:00", "0001-01-01T00:00:00Z"}) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(FormatRFC3339(*t), text);
  }
}

TEST(RFC3339, SameInstantInDifferentZonesIsEqual) {
  auto a = ParseRFC3339("2026-01-01T03:30:00+03:30");
  auto b = ParseRFC3339("2026-01-01T00:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->utc(), b->utc());
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->isZero);
}

// Any four-digit year is a valid time, beyond what a nanosecond instant holds.
TEST(RFC3339, YearsFarFromNowRoundTripAndCompare) {
  for (const char* text : {"0000-01-01T00:00:00Z", "0001-01-01T00:00:00.5Z", "1066-10-14T09:00:00+01:00",
                           "1677-09-21T00:12:43.145224191Z", "2262-04-11T23:47:16.854775808Z",
                           "9999-12-31T23:59:59.999999999-12:00"}) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_FALSE(t->isZero) << text;
    EXPECT_EQ(FormatRFC3339(*t), text);
  }
  auto early = *ParseRFC3339("1000-01-01T00:00:00Z");
  auto late = *ParseRFC3339("3000-01-01T00:00:00Z");
  auto now = *ParseRFC3339("2026-01-01T00:00:00Z");
  EXPECT_EQ(early.utc(), Time::Instant::min());
  EXPECT_EQ(late.utc(), Time::Instant::max());
  EXPECT_LT(early.utc(), now.utc());
  EXPECT_FALSE(early == late);
  EXPECT_EQ(*ParseRFC3339("3000-01-01T03:00:00+03:00"), late);
  EXPECT_EQ(Time::At(now.utc(), 210), now);
}

TEST(RFC3339, RejectsMalformed) {
  for (const char* text : {"", "2026-01-01", "2026-13-01T00:00:00Z", "2026-01-01T00:00:00",
                           "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00+0300"}) {
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace velmora
