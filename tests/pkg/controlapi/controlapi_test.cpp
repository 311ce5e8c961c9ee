#include <gtest/gtest.h>

#include "pkg/controlapi/controlapi.h"

namespace velmora::controlapi {
namespace {

TEST(EntrySecret, DerivesStable24CharacterPassword) {
  auto a = EntrySecret("c2VjcmV0LWtleS1ieXRlcw==");
  auto b = EntrySecret("c2VjcmV0LWtleS1ieXRlcw==");
  auto other = EntrySecret("b3RoZXIta2V5");
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->size(), 24u);
  EXPECT_TRUE(a->ends_with("=="));
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *other);
}

TEST(EntrySecret, Errors) {
  auto empty = EntrySecret("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "controlapi: empty tunnel secret");
  auto bad = EntrySecret("not base64!");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Message(), "controlapi: empty tunnel secret");
}

TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int order;
    bool ok;
  } cases[] = {
      {"0.4.0", "0.4.1", -1, true},     {"1.0", "1.0.0", 0, true},
      {"1.0.0-rc1", "1.0.0", -1, true}, {"1.0.0", "1.0.0-rc1", 1, true},
      {"1.0.0-rc1", "1.0.0-rc2", 0, true}, {"1.0.0", "latest", 0, false},
      {"10.0", "9.9", 1, true},         {"v1.2.3", " 1.2.3 ", 0, true},
      {"1.2+x-y", "1.2", 0, true},      {"1.2.3-beta.1+build.7", "1.2.3", -1, true},
      {"01.2", "1.2", 0, true},         {"1.2.3.4", "1.2.3.5", -1, true},
      {"1.2.3.4.5", "1", 0, false},     {"1..2", "1", 0, false},
      {"1.a", "1", 0, false},           {"V1.2", "1.2", 0, false},
      {"v", "1", 0, false},             {"", "1", 0, false},
      {"1234567890", "1", 0, false},    {"123456789", "1", 1, true},
  };
  for (const auto& c : cases) {
    auto [order, ok] = CompareVersions(c.a, c.b);
    EXPECT_EQ(order, c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(ok, c.ok) << c.a << " vs " << c.b;
  }
}

TEST(CheckBase, PlainHttpOnlyToLoopback) {
  struct Case {
    const char* base;
    bool allowed;
  } cases[] = {
      {"https://control.example", true},   {"HTTPS://control.example/api", true},
      {"http://127.0.0.1:8080", true},      {"http://127.9.0.1", true},
      {"HTTP://127.0.0.1/api/", true},      {"http://[::1]:9", true},
      {"http://user@127.0.0.1:1/", true},   {"http://control.example", false},
      {"http://localhost:8080", false},     {"http://127.0.0.1.evil.example", false},
      {"http://128.0.0.1", false},          {"http://127.0.0.256", false},
      {"http://127.0.0", false},            {"http://127.0.0.1@evil.example/", false},
      {"http://[::2]:9", false},            {"http://[::1", false},
      {"ftp://127.0.0.1", false},           {"control.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckBase(c.base).has_value(), c.allowed) << c.base;
}

TEST(RelayLegRegion, Prefix) { EXPECT_EQ(RelayLegRegion("fra-1"), "relay:fra-1"); }

TEST(Documents, OmitEmptyFields) {
  Relay r{.ID = "r1", .Name = "R", .Addr = "1.2.3.4", .Port = 443, .Protocol = "hysteria2"};
  EXPECT_EQ(json::Dump(json::From(r)),
            R"({"id":"r1","name":"R","addr":"1.2.3.4","port":443,"protocol":"hysteria2","path":[]})");
  ConfigDoc empty;
  EXPECT_EQ(json::Dump(json::From(empty)),
            R"({"relays":[],"catalog_version":0,"tunnel_user":"","tunnel_secret":"","min_gain_ms":0.0,"clock_max_skew_sec":0.0,"probe_interval_sec":0})");
}

TEST(Documents, ConfigRoundTripsEveryFieldAndIgnoresUnknownKeys) {
  const char* text = R"({
    "relays": [{"id":"r1","name":"Frankfurt","addr":"::1","port":443,"protocol":"shadowsocks",
                "params":{"method":"aes-256-gcm","server_key":"k"},"path":["a","b"],"echo_port":7000,
                "future":1}],
    "entries": [{"id":"e1","name":"Tehran","addr":"10.0.0.1","port":8388,"protocol":"shadowsocks",
                 "params":{"method":"m"},"echo_port":7001}],
    "catalog_version": 12, "tunnel_user": "u", "tunnel_secret": "c2VjcmV0",
    "min_gain_ms": 4.5, "clock_max_skew_sec": 90, "probe_interval_sec": 300, "extra": {"x": []}})";
  auto doc = json::Parse<ConfigDoc>(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Relays.at(0).Path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(doc->Relays.at(0).Params.at("server_key"), "k");
  EXPECT_EQ(doc->Entries.at(0).EchoPort, 7001);
  EXPECT_EQ(doc->ProbeIntervalSec, 300);
  auto again = json::Parse<ConfigDoc>(json::Dump(json::From(*doc)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *doc);
}

TEST(Documents, WrongTypeIsAnError) {
  EXPECT_FALSE(json::Parse<ConfigDoc>(R"({"relays":"none"})").has_value());
  EXPECT_FALSE(json::Parse<ProbeLeg>(R"({"updated_at":"yesterday"})").has_value());
}

// Values a record cannot hold are a document error, never a silently changed value.
TEST(Documents, OutOfRangeAndMisshapenValuesAreErrors) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view complaint;
  } cases[] = {
      {"huge float port", R"({"relays":[{"id":"a","port":1e300}]})", "out of range for \"port\""},
      {"2^64-1 version", R"({"catalog_version":18446744073709551615})", "out of range"},
      {"2^63 version", R"({"catalog_version":9223372036854775808})", "out of range"},
      {"-2^63-1 as float", R"({"probe_interval_sec":-9.3e18})", "out of range"},
      {"fractional port", R"({"relays":[{"port":443.5}]})", "out of range"},
      {"string in relays", R"({"relays":["a"]})", "expected an object, got string"},
      {"null in entries", R"({"entries":[null]})", "expected an object, got null"},
      {"array in relays", R"({"relays":[[]]})", "expected an object, got array"},
      {"document not an object", R"([1,2])", "expected an object, got array"},
  };
  for (const auto& c : cases) {
    auto doc = json::Parse<ConfigDoc>(c.text);
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_TRUE(doc.error().Message().starts_with("json: ")) << c.name;
    EXPECT_NE(doc.error().Message().find(c.complaint), std::string::npos)
        << c.name << ": " << doc.error().Message();
  }
  for (const char* leg : {R"({"rtt_ms":-1})", R"({"loss_pct":-0.5})", R"({"jitter_ms":-3})"}) {
    EXPECT_FALSE(json::Parse<ProbeLeg>(leg).has_value()) << leg;
    EXPECT_FALSE(json::Parse<ProbesDoc>(Cat(R"({"legs":[)", leg, "]}")).has_value()) << leg;
  }
}

TEST(Documents, EdgesOfTheRangeAreAccepted) {
  auto doc = json::Parse<ConfigDoc>(
      R"({"catalog_version":9223372036854775807,"probe_interval_sec":-9223372036854775808,)"
      R"("relays":[{"port":443.0,"echo_port":0}]})");
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->CatalogVersion, INT64_MAX);
  EXPECT_EQ(doc->ProbeIntervalSec, INT64_MIN);
  ASSERT_EQ(doc->Relays.size(), 1u);
  EXPECT_EQ(doc->Relays[0].Port, 443);
  auto leg = json::Parse<ProbeLeg>(R"({"rtt_ms":0,"loss_pct":0,"jitter_ms":0})");
  EXPECT_TRUE(leg.has_value());
}

TEST(Documents, ProbeLegTimesAndLoginResponseDefaults) {
  auto leg = json::Parse<ProbeLeg>(
      R"({"relay_id":"e1","region_id":"relay:r1","rtt_ms":12.5,"loss_pct":0.5,"updated_at":"2026-12-14T05:00:00.5Z"})");
  ASSERT_TRUE(leg.has_value());
  EXPECT_FALSE(leg->UpdatedAt.isZero);
  EXPECT_EQ(json::Dump(json::From(*leg)),
            R"({"relay_id":"e1","region_id":"relay:r1","rtt_ms":12.5,"loss_pct":0.5,"updated_at":"2026-12-14T05:00:00.5Z"})");
  auto unknownTime = json::Parse<ProbeLeg>(R"({"relay_id":"e1"})");
  ASSERT_TRUE(unknownTime.has_value());
  EXPECT_TRUE(unknownTime->UpdatedAt.isZero);

  auto login = json::Parse<LoginResponse>(R"({"device_token":"t","config":{"relays":[]}})");
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->AccountEmail, "");
  EXPECT_EQ(login->DeviceToken, "t");
}

TEST(Documents, VersionAndErrorDocs) {
  VersionDoc v{.Version = "0.5.0", .URL = "https://x"};
  EXPECT_EQ(json::Dump(json::From(v)),
            R"({"version":"0.5.0","url":"https://x","sha256":"","notes_fa":""})");
  auto err = json::Parse<ErrorDoc>(R"({"error":"locked"})");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Error, "locked");
  EXPECT_EQ(err->MessageFA, "");
}

}  // namespace
}  // namespace velmora::controlapi
