#include <gtest/gtest.h>

#include <sstream>

#include "base/flags.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(Duration, ParsesGoSyntax) {
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"10m", 10min}, {"1h30m", 90min}, {"250ms", 250ms}, {"1.5s", 1500ms},
      {"0", 0s},      {"-2s", -2s},     {"3us", 3us},     {"2h45m30.5s", 2h + 45min + 30500ms},
      {"7ns", 7ns},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(*d, c.want) << c.text;
  }
}

TEST(Duration, RejectsMalformed) {
  std::string huge(400, '9');  // beyond what a double holds
  // The largest count of nanoseconds, written out, rounds up past it as a double.
  for (std::string text : {"", "10", "m", "1x", "1.2.3s", "h1", "--1s", "1 m", "9999999999h",
                           "2562047h47m16.854775807s", "-2562047h47m16.854775807s"}) {
    EXPECT_FALSE(ParseDuration(text).has_value()) << text;
  }
  for (std::string text : {huge + "s", "-" + huge + "ns", "1" + huge + "." + huge + "h"}) {
    EXPECT_FALSE(ParseDuration(text).has_value()) << text.size();
  }
}

TEST(Duration, FormatsLikeGo) {
  EXPECT_EQ(FormatDuration(10min), "10m0s");
  EXPECT_EQ(FormatDuration(90min), "1h30m0s");
  EXPECT_EQ(FormatDuration(250ms), "250ms");
  EXPECT_EQ(FormatDuration(1500ms), "1.5s");
  EXPECT_EQ(FormatDuration(0s), "0s");
  EXPECT_EQ(FormatDuration(-3s), "-3s");
  EXPECT_EQ(FormatDuration(1500us), "1.5ms");
}

struct FlagFixture : ::testing::Test {
  std::ostringstream out;
  FlagSet set{"prog", &out};
  std::string name = "def";
  bool verbose = false;
  Duration every = 10min;
  long long count = 3;
  void SetUp() override {
    set.String(&name, "name", "the name");
    set.Bool(&verbose, "v", "verbose output");
    set.DurationFlag(&every, "every", "how often");
    set.Int(&count, "count", "how many");
  }
};

TEST_F(FlagFixture, AcceptsBothValueForms) {
  ASSERT_TRUE(set.Parse({"-name", "x", "--every=1h30m", "-v", "-count=7", "rest", "-name"}));
  EXPECT_EQ(name, "x");
  EXPECT_EQ(every, 90min);
  EXPECT_TRUE(verbose);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(set.Args(), (std::vector<std::string>{"rest", "-name"}));
  EXPECT_EQ(out.str(), "");
}

TEST_F(FlagFixture, BoolTakesOnlyTheEqualsForm) {
  ASSERT_TRUE(set.Parse({"-v=false", "true"}));
  EXPECT_FALSE(verbose);
  EXPECT_EQ(set.Args(), (std::vector<std::string>{"true"}));
}

TEST_F(FlagFixture, DoubleDashEndsFlags) {
  ASSERT_TRUE(set.Parse({"-v", "--", "-name", "y"}));
  EXPECT_EQ(name, "def");
  EXPECT_EQ(set.Args(), (std::vector<std::string>{"-name", "y"}));
}

TEST_F(FlagFixture, ErrorsPrintComplaintAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"-every", "soon"}, "invalid value \"soon\" for flag -every: parse error"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for flag -v: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    out.str("");
    auto r = set.Parse(c.args);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_TRUE(out.str().starts_with(c.error + "\nUsage of prog:\n")) << out.str();
  }
}

TEST_F(FlagFixture, HelpListsFlagsSortedWithDefaults) {
  auto r = set.Parse({"-help"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), HelpRequested()));
  EXPECT_EQ(out.str(),
            "Usage of prog:\n"
            "  -count int\n    \thow many (default 3)\n"
            "  -every duration\n    \thow often (default 10m0s)\n"
            "  -name string\n    \tthe name (default \"def\")\n"
            "  -v\tverbose output\n");
}

}  // namespace
}  // namespace velmora
