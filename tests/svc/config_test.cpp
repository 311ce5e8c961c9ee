/*
 * Checks how the service turns its command line into a configuration. Argument lists are passed in
 * directly and a string stream stands in for the error output, so the usage text can be read back.
 * A good list yields defaults, split server names and absolute paths; a bad one yields an error
 * whose message is compared exactly. The last test covers the default data folder, which depends
 * on an environment variable.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "config.h"
#include "test_support.h"

namespace velmora::svc {
namespace {

using namespace std::chrono_literals;

TEST(ParseFlags, DefaultsAndSplitting) {
  std::ostringstream err;
  // The list is split at commas, blanks around each part are trimmed and empty parts are dropped:
  // "a, b,,c " gives a, b and c.
  auto cfg = parseFlags({"-control", "a, b,,c "}, err);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->Control, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(cfg->Platform, "windows");
  EXPECT_EQ(cfg->SyncEvery, 10min);
  EXPECT_EQ(cfg->Data, std::filesystem::absolute(defaultData()));
  EXPECT_EQ(cfg->Engine.filename(), "velmora-engine.exe");
  EXPECT_EQ(cfg->RegionEvery, 30s);
  EXPECT_EQ(err.str(), "");
}

TEST(ParseFlags, EveryFlag) {
  std::ostringstream err;
  // Covers both ways to give a value, "-data=/d" and "-engine /e", and a duration of several
  // units: 1h30m is 90 minutes.
  auto cfg = parseFlags({"-data=/d", "-control", "http://x", "-engine", "/e", "-platform",
                         "android", "-sync-every", "1h30m", "-region-every", "45s"},
                        err);
  ASSERT_TRUE(cfg.has_value());
  // The expected path goes through absolute as well, because on Windows "/d" has no drive and is
  // not yet absolute.
  EXPECT_EQ(cfg->Data, std::filesystem::absolute("/d"));
  EXPECT_EQ(cfg->Engine, std::filesystem::absolute("/e"));
  EXPECT_EQ(cfg->Platform, "android");
  EXPECT_EQ(cfg->SyncEvery, 90min);
  EXPECT_EQ(cfg->RegionEvery, 45s);
}

// The engine starts in another folder; relative paths must keep naming what
// they named where the service started.
TEST(ParseFlags, RelativePathsAreTakenFromTheStartingFolder) {
  std::ostringstream err;
  auto cfg = parseFlags({"-control", "x", "-data", "state/./here", "-engine", "../bin/engine"}, err);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  // Dot parts are resolved too: "state/./here" loses its dot and "../bin/engine" starts at the
  // parent of the current folder.
  EXPECT_EQ(cfg->Data, std::filesystem::current_path() / "state" / "here");
  EXPECT_EQ(cfg->Engine, std::filesystem::current_path().parent_path() / "bin" / "engine");
}

TEST(ParseFlags, ControlIsRequired) {
  // The second list has the flag but only blanks and commas in it. Nothing is left after
  // splitting, so the error is the same as for a missing flag.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        std::vector<std::string>{"-control", " , ,, "}}) {
    std::ostringstream err;
    auto cfg = parseFlags(args, err);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().Message(), "-control is required");
  }
}

TEST(ParseFlags, SyncEveryMustBeAPositiveDuration) {
  struct Case {
    std::string value;
    std::string why;
  } cases[] = {
      {std::string(400, '9') + "s", "parse error"},
      {"0", "must be positive"},
      {"0s", "must be positive"},
      {"-5m", "must be positive"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    auto cfg = parseFlags({"-control", "x", "-sync-every", c.value}, err);
    ASSERT_FALSE(cfg.has_value()) << c.value;
    EXPECT_EQ(cfg.error().Message(),
              "invalid value \"" + c.value + "\" for flag -sync-every: " + c.why);
    EXPECT_NE(err.str().find("Usage of velmora-svc:"), std::string::npos) << c.value;
  }
  // One nanosecond is accepted, so being above zero is the only lower bound.
  std::ostringstream err;
  auto cfg = parseFlags({"-control", "x", "-sync-every", "1ns"}, err);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->SyncEvery, std::chrono::nanoseconds(1));
}

TEST(ParseFlags, BadFlagsPrintTheListing) {
  std::ostringstream err;
  auto cfg = parseFlags({"-sync-every", "often", "-control", "x"}, err);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().Message(), "invalid value \"often\" for flag -sync-every: parse error");
  std::string listing = err.str();
  // The data and engine fragments stop after "(default " because the paths that follow depend on
  // the machine.
  for (const char* line :
       {"Usage of velmora-svc:", "  -control string\n    \tcomma-separated control server base URLs\n",
        "    \tdata directory (default ", "    \tpath of the bundled engine executable (default ",
        "  -platform string\n    \twindows or android (windows on dev machines too) (default \"windows\")",
        "  -sync-every duration\n    \thow often to refresh config and catalog (default 10m0s)"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line;
  }
}

TEST(DefaultData, FromProgramData) {
  testing::SetEnv("ProgramData", "/pd");
  EXPECT_EQ(defaultData(), "/pd/Velmora");
  // An empty variable adds no separator, so the result is the relative "Velmora" and not
  // "/Velmora" at the root; parseFlags makes it absolute later.
  testing::SetEnv("ProgramData", "");
  EXPECT_EQ(defaultData(), "Velmora");
  testing::SetEnv("ProgramData", std::nullopt);
}

}  // namespace
}  // namespace velmora::svc
