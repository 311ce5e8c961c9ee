#include "platform/listener.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(ListenerOwners, PicksTheSocketsThatTakeTheConnection) {
  const std::vector<ListeningSocket> table = {
      {"127.0.0.1", 8080, 0},  {"0.0.0.0", 8080, 1000}, {"127.0.0.1", 9090, 1000},
      {"0.0.0.0", 7070, 1000}, {"::", 6060, 65534},     {"::1", 5050, 0},
      {"::ffff:127.0.0.1", 4040, 33}, {"127.0.0.1", 3030, 0}, {"127.0.0.1", 3030, 1000},
  };
  struct Case {
    const char* name;
    const char* ip;
    uint16_t port;
    std::vector<uint64_t> owners;
  } cases[] = {
      {"the exact address wins over the wildcard", "127.0.0.1", 8080, {0}},
      {"another port is never taken", "127.0.0.1", 8081, {}},
      {"the IPv4 wildcard takes what no exact socket does", "127.0.0.1", 7070, {1000}},
      {"a dual-stack wildcard takes IPv4 too", "127.0.0.1", 6060, {65534}},
      {"an IPv6 address", "::1", 5050, {0}},
      {"the IPv4 wildcard does not take IPv6", "::1", 7070, {}},
      {"a mapped address is its IPv4 self", "127.0.0.1", 4040, {33}},
      {"a shared port names every owner", "127.0.0.1", 3030, {0, 1000}},
      {"a name is no address", "localhost", 8080, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListenerOwners(table, c.ip, c.port), c.owners);
  }
}

TEST(JudgeListener, TheServiceOnlyWhenEveryOwnerIsIt) {
  const std::vector<ListeningSocket> table = {
      {"127.0.0.1", 1, 7}, {"127.0.0.1", 2, 8}, {"127.0.0.1", 3, 7}, {"127.0.0.1", 3, 8}};
  struct Case {
    uint16_t port;
    bool isService;
    const char* found;
  } cases[] = {
      {1, true, "user 7"},
      {2, false, "user 8"},
      {3, false, "user 8"},
      {4, false, "no listener in the system's table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    ListenerVerdict v = JudgeListener(table, "127.0.0.1", c.port, 7, "user");
    EXPECT_EQ(v.isService, c.isService);
    EXPECT_EQ(v.found, c.found);
    EXPECT_EQ(v.expected, "user 7");
  }
}

TEST(ParseProcNetTcp, ReadsListeningSocketsAndSkipsTheRest) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 0100007F:1F91 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
      "   2: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 3 1\n"
      "   3: 0100007G:0051 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4 1\n"
      "   4: 0100007F:0052 00000000:0000 0A\n";
  auto rows = ParseProcNetTcp(v4, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ip, "127.0.0.1");
  EXPECT_EQ(rows[0].port, 8080);
  EXPECT_EQ(rows[0].owner, 0u);
  EXPECT_EQ(rows[1].ip, "0.0.0.0");
  EXPECT_EQ(rows[1].port, 80);
  EXPECT_EQ(rows[1].owner, 65534u);

  const std::string v6 =
      "  sl  local_address                         remote_address                        st\n"
      "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000   104        0 5 1\n"
      "   1: 0000000000000000FFFF00000100007F:1F91 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 6 1\n";
  rows = ParseProcNetTcp(v6, true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ip, "::1");
  EXPECT_EQ(rows[0].owner, 104u);
  EXPECT_EQ(rows[1].ip, "::ffff:127.0.0.1");
  EXPECT_EQ(rows[1].port, 8081);
  // The IPv4 table's lines do not pass as IPv6 ones.
  EXPECT_TRUE(ParseProcNetTcp(v4, true).empty());
}

}  // namespace
}  // namespace velmora::platform
