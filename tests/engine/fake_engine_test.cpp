// The fake engine's check must accept what the configuration builder writes
// and reject files that a real engine would refuse, or the supervisor and
// integration tests prove nothing.
#include <gtest/gtest.h>

#include "base/json.h"
#include "engine_test_util.h"
#include "platform/process.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

platform::ProcessOutcome RunCheck(const fs::path& file) {
  return platform::RunProcess(Context::Background(),
                              {.exe = FAKE_ENGINE_PATH, .args = {"check", "-c", file.string()}});
}

TEST(FakeEngineTest, AcceptsEveryGoldenConfiguration) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(GOLDEN_DIR)) {
    SCOPED_TRACE(entry.path().filename().string());
    auto outcome = RunCheck(entry.path());
    EXPECT_FALSE(outcome.err) << outcome.output;
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

TEST(FakeEngineTest, RejectsBrokenConfigurationsWithOneLine) {
  testing::ScratchDir scratch;
  const Json valid =
      json::ParseValue(testing::ReadText(fs::path(GOLDEN_DIR) / "through_entry.json")).value();
  struct Case {
    const char* name;
    std::function<void(Json&)> breakIt;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"missing top-level key", [](Json& c) { c.erase("log"); }, "config: missing key \"log\""},
      {"extra top-level key", [](Json& c) { c["experimental"] = Json::object(); },
       "config: unknown key \"experimental\""},
      {"unknown outbound type", [](Json& c) { c["outbounds"][0]["type"] = "vmess"; },
       "outbounds[0]: unknown outbound type \"vmess\""},
      {"detour to a missing outbound", [](Json& c) { c["outbounds"].erase(1); },
       "outbounds[0].detour: no outbound \"entry\""},
      {"port out of range", [](Json& c) { c["outbounds"][1]["server_port"] = 70000; },
       "outbounds[1].server_port: not a port number"},
      {"rule to unknown outbound", [](Json& c) { c["route"]["rules"][2]["outbound"] = "proxy"; },
       "route.rules[2].outbound: unknown tag \"proxy\""},
      {"reversed port range", [](Json& c) { c["route"]["rules"][2]["port_range"][0] = "9:1"; },
       "route.rules[2].port_range: bad range \"9:1\""},
      {"unknown rule field", [](Json& c) { c["route"]["rules"][2]["port"] = 1; },
       "route.rules[2]: unknown key \"port\""},
      {"resolver detour to nowhere", [](Json& c) { c["dns"]["servers"][0]["detour"] = "x"; },
       "dns.servers[0].detour: unknown tag \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json broken = valid;
    c.breakIt(broken);
    fs::path file = scratch.path() / "engine.json";
    std::ofstream(file, std::ios::trunc) << json::DumpIndented(broken, 2);
    auto outcome = RunCheck(file);
    ASSERT_TRUE(outcome.err);
    EXPECT_EQ(outcome.err->Message(), "exit status 1");
    EXPECT_EQ(outcome.output, c.want + "\n");
  }
}

}  // namespace
}  // namespace velmora::engine
