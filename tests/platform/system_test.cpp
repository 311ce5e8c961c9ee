#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "platform/open.h"
#include "platform/platform.h"
#include "test_support.h"

namespace velmora::platform {
namespace {

using testing::ScratchPath;
using testing::SetEnv;

// Sets an environment variable for one scope and puts the previous value back.
class EnvScope {
 public:
  EnvScope(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) previous_ = old;
    SetEnv(name, value);
  }
  ~EnvScope() { SetEnv(name_, previous_); }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// TZ for one test, with the zone rules reloaded on the way in and out.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    env_.emplace("TZ", zone);
    ::tzset();
  }
  ~ZoneScope() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<EnvScope> env_;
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

// A stand-in xdg-open in a folder put first on PATH: it records its argument
// and then blocks until the test opens its FIFO, so a caller that waited for
// it would never return.
class FakeOpener {
 public:
  FakeOpener() : dir_(ScratchPath("open")) {
    std::filesystem::create_directories(dir_);
    EXPECT_EQ(::mkfifo((dir_ / "release").c_str(), 0600), 0);
    std::ofstream script(dir_ / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "seen.tmp").string() << "'\n"
           << "mv '" << (dir_ / "seen.tmp").string() << "' '" << (dir_ / "seen").string() << "'\n"
           << "read line < '" << (dir_ / "release").string() << "'\n";
    script.close();
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
  }
  ~FakeOpener() {
    // Lets a stand-in that waits on the FIFO end; one that never got there
    // finds it gone. Non-blocking: with no reader the open fails at once.
    int fd = ::open((dir_ / "release").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      (void)!::write(fd, "go\n", 3);
      ::close(fd);
    }
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir() const { return dir_; }
  // The argument the stand-in got, once it has written it.
  std::string Seen() const {
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "seen"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(dir_ / "seen");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path dir_;
};

TEST(OpenWithDefaultHandler, HandsTheAddressOverVerbatimWithoutWaiting) {
  FakeOpener opener;
  EnvScope path("PATH", opener.dir().string() + ":/usr/bin:/bin");
  const std::string address = "http://127.0.0.1:1/?a=1&b=$(touch pwned);'\"`x` *";
  ASSERT_TRUE(OpenWithDefaultHandler(address));
  EXPECT_EQ(opener.Seen(), address);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(OpenWithDefaultHandler, AMissingXdgOpenIsAnError) {
  auto empty = ScratchPath("no-opener");
  std::filesystem::create_directories(empty);
  EnvScope path("PATH", empty.string());
  auto opened = OpenWithDefaultHandler("http://127.0.0.1:1/");
  std::filesystem::remove_all(empty);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "start xdg-open: No such file or directory");
}

}  // namespace
}  // namespace velmora::platform
