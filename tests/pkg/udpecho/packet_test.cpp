#include <gtest/gtest.h>

#include "pkg/udpecho/udpecho.h"

namespace velmora::udpecho {
namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Packet, FirstProbeBytes) {
  EXPECT_EQ(Hex(NewPacket()),
            "4452434831"
            "00000000"
            "acafaea9a8abaab5b4b7b6b1b0b3b2bdbcbfbeb9b8bbba8584878681808382"
            "8d8c8f8e89888b8a9594979691909392"
            "9d9c9f9e99989b9ae5e4e7e6");
}

TEST(Packet, SequenceIsBigEndianAndRoundTrips) {
  Packet p = NewPacket();
  PutSequence(p, 0x01020304);
  EXPECT_EQ(p[5], 1);
  EXPECT_EQ(p[8], 4);
  EXPECT_EQ(EchoSequence(p), 0x01020304u);
  // Only the first nine bytes matter in an echo.
  EXPECT_EQ(EchoSequence(std::span<const uint8_t>(p).first(9)), 0x01020304u);
}

TEST(Packet, RejectsShortOrForeignEchoes) {
  Packet p = NewPacket();
  EXPECT_EQ(EchoSequence(std::span<const uint8_t>(p).first(8)), std::nullopt);
  p[4] = '2';
  EXPECT_EQ(EchoSequence(p), std::nullopt);
}

TEST(SplitHostPort, Cases) {
  struct Case {
    std::string address;
    std::string host;  // empty: an error is expected
    std::string port;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1:9000", "127.0.0.1", "9000"},
                                         {"[::1]:53", "::1", "53"},
                                         {"relay.example:7", "relay.example", "7"},
                                         {"127.0.0.1", "", ""},
                                         {"::1:53", "", ""},
                                         {"[::1:53", "", ""},
                                         {"host:", "", ""}}) {
    auto got = SplitHostPort(c.address);
    if (c.host.empty()) {
      EXPECT_FALSE(got.has_value()) << c.address;
    } else {
      ASSERT_TRUE(got.has_value()) << c.address << ": " << got.error().Message();
      EXPECT_EQ(got->first, c.host);
      EXPECT_EQ(got->second, c.port);
    }
  }
}

}  // namespace
}  // namespace velmora::udpecho
