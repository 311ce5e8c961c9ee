#include <gtest/gtest.h>

#include "base/hex.h"

namespace velmora {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hex, LowerCaseHighNibbleFirst) {
  EXPECT_EQ(HexLower(std::vector<uint8_t>{0x00, 0xAB, 0x0F, 0xF0}), "00ab0ff0");
}

TEST(Base64, RoundTripsAllPaddingLengths) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(Bytes(c.plain)), c.encoded);
    auto back = Base64Decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << c.encoded;
    EXPECT_EQ(*back, Bytes(c.plain));
  }
}

TEST(Base64, SkipsLineBreaks) {
  auto back = Base64Decode("Zm9v\r\nYg==\n");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Bytes("foob"));
}

TEST(Base64, RejectsBadInput) {
  for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "Zm9-", "=Zg="}) {
    EXPECT_FALSE(Base64Decode(text).has_value()) << text;
  }
  EXPECT_EQ(Base64Decode("Zm9v!").error().Message(), "illegal base64 data at input byte 4");
}

}  // namespace
}  // namespace velmora

#include "base/hostport.h"

namespace velmora {
namespace {

TEST(HostPort, SplitJoinAndParse) {
  struct Case {
    std::string text;
    bool ok;
    std::string host, port;
  } cases[] = {
      {"127.0.0.1:80", true, "127.0.0.1", "80"}, {"[::1]:53", true, "::1", "53"},
      {"localhost:", true, "localhost", ""},     {"example.com", false, "", ""},
      {"::1:53", false, "", ""},                 {"[::1:53", false, "", ""},
      {"[::1]", false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = SplitHostPort(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (got) {
      EXPECT_EQ(got->first, c.host) << c.text;
      EXPECT_EQ(got->second, c.port) << c.text;
    }
  }
  EXPECT_EQ(JoinHostPort("::1", 53), "[::1]:53");
  EXPECT_EQ(JoinHostPort("relay.example", 443), "relay.example:443");
  EXPECT_EQ(*ParsePort("0"), 0);
  EXPECT_EQ(*ParsePort("65535"), 65535);
  for (const char* bad : {"", "65536", "-1", "8o", "123456"}) EXPECT_FALSE(ParsePort(bad)) << bad;
}

// The same answers on every system: Windows' own address parser is laxer.
TEST(HostPort, LoopbackAddressesAreExactLiterals) {
  struct Case {
    const char* text;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},         {"127.255.0.9", true},       {"::1", true},
      {"0:0:0:0:0:0:0:1", true},   {"::ffff:127.0.0.1", true},  {"128.0.0.1", false},
      {"127.0.0", false},          {"127.1", false},            {"127.0.0.256", false},
      {"::2", false},              {"::ffff:10.0.0.1", false},  {"localhost", false},
      {"127.0.0.1 ", false},       {"", false},                 {"127.0.0.0", true},
      {"127.000.0.1", false},      {"0127.0.0.1", false},       {"127.0.0.01", false},
      {"127..0.1", false},         {"127.0.0.1.", false},       {".127.0.0.1", false},
      {"1270.0.0.1", false},       {"+127.0.0.1", false},       {"127.0.0.1/8", false},
      {"[::1]", false},            {"::1:", false},             {"::1%1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackIP(c.text), c.loopback) << c.text;
}

}  // namespace
}  // namespace velmora
