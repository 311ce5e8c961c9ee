/*
 * Exercises the control API client over test HTTP servers, and over a recording HTTP client where
 * only the chosen address matters. A call walks the base list in order: a usable answer or a
 * refusal with an error document ends it and moves that base to the front, while other failures go
 * on to the next base. When the list is exhausted, the caller gets an UnreachableError with the
 * last failure and flags gathered on the way. The tests read request counts, the order of Bases()
 * and the token to see which path a call took.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "controlapi/controlapi.h"
#include "test_http_server.h"

namespace velmora::controlapi {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Hang;
using testing::RefusingBase;
using testing::TestHttpServer;
using testing::TestPki;
using testing::TestReply;
using testing::TestRequest;

const char* const kConfigBody = R"({"relays":[{"id":"r1","name":"Frankfurt"}],"min_gain_ms":5})";
const char* const kBadToken = R"({"error":"bad_token","message_fa":"نشست منقضی شده"})";
const char* const kMaintenance = R"({"error":"maintenance"})";

TestReply Config() { return Answer(200, kConfigBody); }

Client MakeClient(std::vector<std::string> bases, std::string token = "") {
  Client::Options options;
  options.Bases = std::move(bases);
  options.Token = std::move(token);
  return Client(std::move(options));
}

Client MakeClient(std::vector<std::string> bases, std::shared_ptr<platform::HttpClient> http) {
  Client::Options options;
  options.Bases = std::move(bases);
  options.HTTP = std::move(http);
  return Client(std::move(options));
}

// Records a test failure when the error has another type, then returns an empty object so that the
// caller can go on reading fields without a null dereference.
const UnreachableError& Unreachable(const Error& err) {
  const UnreachableError* u = As<UnreachableError>(err);
  if (u == nullptr) {
    ADD_FAILURE() << "not an UnreachableError: " << err.Message();
    static const UnreachableError none;
    return none;
  }
  return *u;
}

TEST(Client, FailsOverAndPromotesTheBaseThatAnswered) {
  TestHttpServer down([](const TestRequest&) { return Answer(503, "<html>down</html>"); });
  TestHttpServer up([](const TestRequest&) { return Config(); });
  TestHttpServer spare([](const TestRequest&) { return Config(); });
  Client client = MakeClient({down.Base(), up.Base(), spare.Base()});

  auto config = client.Config(Context::Background());
  ASSERT_TRUE(config) << config.error().Message();
  ASSERT_EQ(config->Relays.size(), 1u);
  EXPECT_EQ(config->Relays[0].Name, "Frankfurt");
  EXPECT_EQ(config->MinGainMs, 5);
  // Only the base that answered moves; the failed one slides back a place and the untried one
  // keeps its position.
  EXPECT_EQ(client.Bases(), (std::vector<std::string>{up.Base(), down.Base(), spare.Base()}));

  ASSERT_TRUE(client.Config(Context::Background()));
  // The count stays at one after two calls, because the second call starts at the promoted base
  // and never gets to the failed one.
  EXPECT_EQ(down.Requests().size(), 1u) << "the promoted base is tried first";
  EXPECT_EQ(up.Requests().size(), 2u);
  EXPECT_TRUE(spare.Requests().empty());
}

TEST(Client, AnUnreachableFirstBaseMovesOnToTheNext) {
  TestHttpServer up([](const TestRequest&) { return Config(); });
  std::string refusing = RefusingBase();
  // The space in the scheme keeps this from being a valid URL. It has to count as a failure of
  // that base alone, not as an error of the whole call.
  const std::string malformed = "ht tp://no such thing";
  Client client = MakeClient({malformed, refusing, up.Base()});
  ASSERT_TRUE(client.Config(Context::Background()));
  EXPECT_EQ(client.Bases(), (std::vector<std::string>{up.Base(), malformed, refusing}));
}

TEST(Client, JoinsBasesWithTrailingSlashesAndPathPrefixes) {
  // Anything but the two exact paths gets a 404, so a doubled slash or a lost prefix makes the
  // call fail.
  TestHttpServer up([](const TestRequest& r) {
    return r.target == "/api/v1/config" || r.target == "/v1/config" ? Config() : Answer(404, "");
  });
  const std::string bases[] = {up.Base() + "/", up.Base() + "///", up.Base() + "/api/",
                               up.Base() + "/api"};
  for (const auto& base : bases) {
    std::string refusing = RefusingBase();
    Client client = MakeClient({refusing, base});
    auto config = client.Config(Context::Background());
    ASSERT_TRUE(config) << base << ": " << config.error().Message();
    // The list keeps each base as it was configured, trailing slashes included. Trimming happens
    // only when the request address is built, so promotion can still match the entry by its exact
    // text.
    EXPECT_EQ(client.Bases(), (std::vector<std::string>{base, refusing})) << base;
  }
  for (const auto& r : up.Requests()) EXPECT_EQ(r.target.find("//"), std::string::npos) << r.target;
}

TEST(Client, ARefusalWithAnErrorDocumentEndsTheCallAtOnce) {
  TestHttpServer down([](const TestRequest&) { return Answer(502, ""); });
  TestHttpServer refusing([](const TestRequest&) { return Answer(401, kBadToken); });
  TestHttpServer spare([](const TestRequest&) { return Config(); });
  Client client = MakeClient({down.Base(), refusing.Base(), spare.Base()}, "old-token");

  // The empty 502 sends the call on to the second base, whose 401 carries an error code and is
  // therefore the final word; the third base would have succeeded but must not be asked.
  auto config = client.Config(Context::Background());
  ASSERT_FALSE(config);
  const APIError* api = As<APIError>(config.error());
  ASSERT_NE(api, nullptr) << config.error().Message();
  EXPECT_EQ(api->Status, 401);
  EXPECT_EQ(api->Code, "bad_token");
  EXPECT_EQ(api->MessageFA, "نشست منقضی شده");
  EXPECT_EQ(config.error().Message(), "control api: 401 bad_token");
  // A refusal stays a plain APIError and is not wrapped, so callers can tell "the server said no"
  // from "no server could be reached".
  EXPECT_EQ(As<UnreachableError>(config.error()), nullptr);
  EXPECT_TRUE(spare.Requests().empty());
  // Refusing still counts as answering, so this base is promoted just like one that succeeded.
  EXPECT_EQ(client.Bases(), (std::vector<std::string>{refusing.Base(), down.Base(), spare.Base()}));
}

TEST(Client, FailedAnswersWithoutARefusalMoveOnAndNameTheStatus) {
  struct Case {
    const char* name;
    TestReply reply;
    std::string wantStatus;
    bool wantServerError;
  };
  // A 4xx ends a call only when its document has a non-empty error code, so the rows with an empty
  // body, HTML or an empty code all move on. A 5xx moves on even with a document, but that
  // document sets ServerError. A 204 is no success either. The last row shows that the reason
  // phrase the server sent is quoted in place of the standard one.
  const Case cases[] = {
      {"404 empty", Answer(404, ""), "404 Not Found", false},
      {"400 html", Answer(400, "<html>bad</html>"), "400 Bad Request", false},
      {"403 empty code", Answer(403, R"({"error":""})"), "403 Forbidden", false},
      {"204", Answer(204, ""), "204 No Content", false},
      {"503 html", Answer(503, "<html>busy</html>"), "503 Service Unavailable", false},
      {"503 document", Answer(503, kMaintenance), "503 Service Unavailable", true},
      {"500 document, own reason", Answer(500, kMaintenance, "Oops"), "500 Oops", true},
  };
  for (const auto& c : cases) {
    TestHttpServer first([&](const TestRequest&) { return c.reply; });
    // Both bases give the same reply, so the call has to run through the whole list and report the
    // second one as the last failure.
    TestHttpServer second([&](const TestRequest&) { return c.reply; });
    Client client = MakeClient({first.Base(), second.Base()});
    auto config = client.Config(Context::Background());
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(first.Requests().size(), 1u) << c.name;
    EXPECT_EQ(second.Requests().size(), 1u) << c.name;
    const UnreachableError& u = Unreachable(config.error());
    EXPECT_EQ(u.ServerError, c.wantServerError) << c.name;
    EXPECT_FALSE(u.ClockSkew) << c.name;
    std::string last = "control api: unexpected " + c.wantStatus + " from " + second.Base();
    EXPECT_EQ(u.Last.Message(), last) << c.name;
    EXPECT_EQ(config.error().Message(), "control api: all bases failed: " + last) << c.name;
    // No base answered usefully, so nothing is promoted and the next call starts in the configured
    // order.
    EXPECT_EQ(client.Bases(), (std::vector<std::string>{first.Base(), second.Base()})) << c.name;
  }
}

TEST(Client, ServerErrorStaysSetWhenALaterBaseFailsOtherwise) {
  TestHttpServer busy([](const TestRequest&) { return Answer(503, kMaintenance); });
  std::string refusing = RefusingBase();
  Client client = MakeClient({busy.Base(), refusing});
  auto config = client.Config(Context::Background());
  ASSERT_FALSE(config);
  const UnreachableError& u = Unreachable(config.error());
  // The flag comes from the first base's 503 document and must outlive the connection failure that
  // follows, while Last describes only the later failure.
  EXPECT_TRUE(u.ServerError);
  EXPECT_NE(u.Last.Message().find(refusing), std::string::npos) << u.Last.Message();
}

TEST(Client, AMalformedAnswerCountsAsAFailureOfThatBase) {
  // These cover text that is not JSON, a document of the wrong top-level type, a field of the
  // wrong type, a truncated document and an empty body.
  const std::string bodies[] = {"not json", "[1,2]", R"({"relays":"many"})", R"({"relays":[)",
                                ""};
  for (const auto& body : bodies) {
    TestHttpServer broken([&](const TestRequest&) { return Answer(200, body); });
    TestHttpServer up([](const TestRequest&) { return Config(); });
    Client client = MakeClient({broken.Base(), up.Base()});
    EXPECT_TRUE(client.Config(Context::Background())) << body;

    // With no second base to rescue the call, the parse failure itself becomes the last error and
    // can be inspected.
    Client alone = MakeClient({broken.Base()});
    auto config = alone.Config(Context::Background());
    ASSERT_FALSE(config) << body;
    const std::string& last = Unreachable(config.error()).Last.Message();
    // Searching backwards from position 0 is a starts-with test. Only the prefix is compared,
    // since what follows is the detail of the JSON error.
    EXPECT_EQ(last.rfind("control api: bad response from " + broken.Base() + ": json", 0), 0u)
        << last;
  }
}

TEST(Client, A200WithoutWantedOutputSucceedsWhateverTheBody) {
  TestHttpServer up([](const TestRequest&) { return Answer(200, "<html>fine</html>"); });
  Client client = MakeClient({up.Base()});
  // The null output pointer says that no document is wanted, so the body is not parsed and HTML
  // does no harm.
  EXPECT_TRUE(client.Do(Context::Background(), "POST", "/v1/ping", Json::object(), nullptr));
}

TEST(Client, ReadsNoMoreThanFourMebibytesOfABody) {
  auto versionOfSize = [](size_t size) {
    std::string head = R"({"version":"1.2.3","notes_fa":")";
    std::string tail = R"("})";
    // The padding makes the body exactly the requested size and leaves it valid JSON, so a failure
    // can come only from the size limit and not from the content.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    size_t size;
    bool wantOk;
  };
  // A body of exactly the limit is accepted, and a single byte more is a failure.
  const Case cases[] = {{kMaxBody, true}, {kMaxBody + 1, false}, {kMaxBody + 100000, false}};
  EXPECT_EQ(kMaxBody, 4194304u);
  for (const auto& c : cases) {
    TestHttpServer up([&](const TestRequest&) { return Answer(200, versionOfSize(c.size)); });
    Client client = MakeClient({up.Base()});
    auto version = client.Version(Context::Background(), "windows");
    EXPECT_EQ(version.has_value(), c.wantOk) << c.size;
    if (version) {
      EXPECT_EQ(version->Version, "1.2.3");
    }
  }
}

TEST(Client, FollowsRedirectsBeforeJudgingTheStatus) {
  // Only the moved config path succeeds here; every other path is refused with an error document,
  // which the probes call below relies on.
  TestHttpServer target([](const TestRequest& r) {
    return r.target == "/moved/v1/config" ? Config() : Answer(401, kBadToken);
  });
  TestHttpServer mover([&](const TestRequest& r) {
    // The config request gets a 301 and any other a 307, both to the same path under /moved on the
    // target server.
    return testing::Redirect(r.target == "/v1/config" ? 301 : 307, target.Base() + "/moved" + r.target);
  });
  std::string refusing = RefusingBase();
  Client client = MakeClient({refusing, mover.Base()});
  auto config = client.Config(Context::Background());
  ASSERT_TRUE(config) << config.error().Message();
  // Promotion goes by the entry in the list, not by the address where the redirect ended.
  EXPECT_EQ(client.Bases()[0], mover.Base()) << "the configured base is promoted";

  // The 307 leads to a 401 with an error document. The client must judge that final status, so the
  // result is a refusal and not an unexpected 307.
  auto probes = client.Probes(Context::Background());
  ASSERT_FALSE(probes);
  const APIError* api = As<APIError>(probes.error());
  ASSERT_NE(api, nullptr) << probes.error().Message();
  EXPECT_EQ(api->Status, 401);
}

TEST(Client, CancellationEndsTheCallAtOnceAndStaysFindable) {
  TestHttpServer hanging([](const TestRequest&) { return Hang(); });
  TestHttpServer spare([](const TestRequest&) { return Config(); });
  // No HTTP client given: the default one would wait 10 seconds on its own.
  Client client = MakeClient({hanging.Base(), spare.Base()});
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancels from another thread after 200 ms, while the call is waiting on the hanging base. The
  // jthread joins by itself when the test ends.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto config = client.Config(ctx);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(config);
  // The cancellation is wrapped in an UnreachableError, yet Is must still find it inside, because
  // callers use that to tell a cancelled call from a network failure.
  EXPECT_TRUE(Is(config.error(), Canceled())) << config.error().Message();
  EXPECT_NE(As<UnreachableError>(config.error()), nullptr);
  EXPECT_TRUE(spare.Requests().empty()) << "later attempts fail at once";
  // The bound lies below the default client's 10 seconds, so passing shows that the cancellation
  // ended the call and not that timeout.
  EXPECT_LT(took, 8s);
}

TEST(Client, ADeadlineEndsTheCallWithDeadlineExceeded) {
  TestHttpServer hanging([](const TestRequest&) { return Hang(); });
  Client client = MakeClient({hanging.Base()});
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  auto config = client.Config(ctx);
  ASSERT_FALSE(config);
  // An expired deadline is reported as its own kind of error, distinct from a cancellation by the
  // caller.
  EXPECT_TRUE(Is(config.error(), DeadlineExceeded())) << config.error().Message();
}

TEST(Client, SendsTheTokenAndTakesTheOneLoginGives) {
  TestHttpServer up([](const TestRequest& r) {
    if (r.target == "/v1/login") {
      return Answer(200, R"({"device_token":"new-token","config":{"tunnel_user":"u1"},"account_email":"a@b.c"})");
    }
    return Config();
  });
  Client client = MakeClient({up.Base()});
  ASSERT_TRUE(client.Config(Context::Background()));

  // The password contains a quotation mark so that the body check below also covers JSON escaping.
  auto login = client.Login(Context::Background(), "a@b.c", "pw\"1", "dev-1", "windows");
  ASSERT_TRUE(login) << login.error().Message();
  EXPECT_EQ(login->DeviceToken, "new-token");
  EXPECT_EQ(login->Config.TunnelUser, "u1");
  EXPECT_EQ(login->AccountEmail, "a@b.c");
  // Login stores the new token in the client itself; the caller does not have to set it before the
  // next call.
  EXPECT_EQ(client.Token(), "new-token");
  ASSERT_TRUE(client.Config(Context::Background()));

  auto seen = up.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u) << "no token, no header";
  EXPECT_EQ(seen[1].method, "POST");
  // Comparing the whole string fixes the order of the keys as well as their values.
  EXPECT_EQ(seen[1].body,
            R"({"email":"a@b.c","password":"pw\"1","device_id":"dev-1","platform":"windows"})");
  EXPECT_EQ(seen[1].headers.count("authorization"), 0u);
  // The client sends no content type, even on a POST with a JSON body.
  EXPECT_EQ(seen[1].headers.count("content-type"), 0u);
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].headers["authorization"], "Bearer new-token");
  EXPECT_TRUE(seen[2].body.empty());
}

TEST(Client, AFailedLoginKeepsTheToken) {
  TestHttpServer up([](const TestRequest&) {
    return Answer(401, R"({"error":"bad_login","message_fa":""})");
  });
  // The client starts with a token here, so a refused login has something to lose.
  Client client = MakeClient({up.Base()}, "kept");
  auto login = client.Login(Context::Background(), "a@b.c", "wrong", "dev-1", "windows");
  ASSERT_FALSE(login);
  const APIError* api = As<APIError>(login.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, "bad_login");
  EXPECT_EQ(api->MessageFA, "");
  EXPECT_EQ(client.Token(), "kept");
  // An existing token goes along with the login request too.
  EXPECT_EQ(up.Requests()[0].headers["authorization"], "Bearer kept");
}

TEST(Client, EachDocumentComesFromItsPath) {
  // Each document is served at one exact target, query string included, so a wrong path ends in a
  // 404 and a failed call.
  TestHttpServer up([](const TestRequest& r) {
    if (r.target == "/v1/catalog") return Answer(200, R"({"version":7,"games":[{"id":"g1"}]})");
    if (r.target == "/v1/probes") {
      return Answer(200, R"({"legs":[{"relay_id":"r1","region_id":"g1/eu","rtt_ms":12.5}]})");
    }
    if (r.target == "/v1/version?platform=windows") {
      return Answer(200, R"({"version":"0.5.0","url":"https://x/dl","min_version":"0.3.0"})");
    }
    return Answer(404, "");
  });
  Client client = MakeClient({up.Base()});
  auto ctx = Context::Background();

  auto catalog = client.Catalog(ctx);
  ASSERT_TRUE(catalog) << catalog.error().Message();
  EXPECT_EQ(catalog->Version, 7);
  ASSERT_EQ(catalog->Games.size(), 1u);
  EXPECT_EQ(catalog->Games[0].ID, "g1");

  auto probes = client.Probes(ctx);
  ASSERT_TRUE(probes) << probes.error().Message();
  ASSERT_EQ(probes->Legs.size(), 1u);
  EXPECT_EQ(probes->Legs[0].RegionID, "g1/eu");
  EXPECT_EQ(probes->Legs[0].RTTMs, 12.5);

  auto version = client.Version(ctx, "windows");
  ASSERT_TRUE(version) << version.error().Message();
  EXPECT_EQ(version->Version, "0.5.0");
  EXPECT_EQ(version->MinVersion, "0.3.0");
}

TEST(Client, ThePlatformIsEscapedAsAQueryValue) {
  TestHttpServer up([](const TestRequest&) { return Answer(200, R"({"version":"1"})"); });
  Client client = MakeClient({up.Base()});
  ASSERT_TRUE(client.Version(Context::Background(), "win dows&x=1/é"));
  // Spaces become plus signs and reserved characters are percent-encoded, so the value cannot
  // start a second parameter. The accented letter is encoded byte by byte from its UTF-8 form, as
  // C3 and A9.
  EXPECT_EQ(up.Requests()[0].target, "/v1/version?platform=win+dows%26x%3D1%2F%C3%A9");

  // Letters, hyphen, underscore, dot and tilde pass unchanged. A literal plus must become %2B, or
  // it would be read back as a space.
  const std::pair<std::string, std::string> cases[] = {
      {"windows", "windows"}, {"a-b_c.d~e", "a-b_c.d~e"}, {"", ""}, {"a+b", "a%2Bb"}, {"#?", "%23%3F"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(QueryEscape(in), want) << in;
}

TEST(Client, NoBasesIsItsOwnError) {
  Client client = MakeClient({});
  auto config = client.Config(Context::Background());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().Message(), "control api: no base URLs configured");
  // With no base there was no attempt, so the error must not claim that servers were unreachable.
  EXPECT_EQ(As<UnreachableError>(config.error()), nullptr);
}

TEST(Client, PromoteMovesOneBaseToTheFrontAndKeepsTheOthersInOrder) {
  struct Case {
    std::string base;
    std::vector<std::string> want;
  };
  // Promoting "d" shifts a, b and c back one place and leaves e alone. An unknown base changes
  // nothing, and "b/" counts as unknown because entries are compared by exact text.
  const Case cases[] = {
      {"d", {"d", "a", "b", "c", "e"}},
      {"b", {"b", "a", "c", "d", "e"}},
      {"a", {"a", "b", "c", "d", "e"}},
      {"x", {"a", "b", "c", "d", "e"}},
      {"b/", {"a", "b", "c", "d", "e"}},
  };
  for (const auto& c : cases) {
    Client client = MakeClient({"a", "b", "c", "d", "e"});
    client.promote(c.base);
    EXPECT_EQ(client.Bases(), c.want) << c.base;
  }
}

TEST(Client, CertificateTimeFailuresMarkClockSkew) {
  if (!testing::TlsTestServersAvailable()) GTEST_SKIP() << "no TLS test servers here";
  TestPki pki;
  platform::HttpClientOptions trustTestAuthority;
  trustTestAuthority.caFile = pki.CaFile();
  trustTestAuthority.timeout = 10s;
  // The client trusts the test authority, so a rejected leaf below fails because of its dates or
  // its issuer and not because the authority is missing.
  auto http = platform::NewHttpClient(trustTestAuthority);
  auto config = [](const TestRequest&) { return Config(); };

  // The two numbers bound the validity period relative to now: -1 to 1 covers the present, -3 to
  // -1 is over and 1 to 3 has not begun. The extra argument below gives a leaf from an authority
  // the client does not know.
  TestHttpServer valid(config, pki.Leaf(-1, 1));
  TestHttpServer expired(config, pki.Leaf(-3, -1));
  TestHttpServer notYetValid(config, pki.Leaf(1, 3));
  TestHttpServer unknownAuthority(config, pki.Leaf(-1, 1, true));
  std::string refusing = RefusingBase();

  struct Case {
    const char* name;
    std::vector<std::string> bases;
    bool wantClockSkew;
  };
  // One certificate rejected for its dates is enough to set the flag, whether it comes before or
  // after a refused connection. An unknown issuer says nothing about the local clock and leaves it
  // unset.
  const Case cases[] = {
      {"expired", {expired.Base()}, true},
      {"not yet valid, then refused", {notYetValid.Base(), refusing}, true},
      {"refused, then expired", {refusing, expired.Base()}, true},
      {"unknown authority", {unknownAuthority.Base()}, false},
      {"unknown authority, then refused", {unknownAuthority.Base(), refusing}, false},
  };
  for (const auto& c : cases) {
    Client client = MakeClient(c.bases, http);
    auto result = client.Config(Context::Background());
    ASSERT_FALSE(result) << c.name;
    const UnreachableError& u = Unreachable(result.error());
    EXPECT_EQ(u.ClockSkew, c.wantClockSkew) << c.name << ": " << u.Last.Message();
    EXPECT_FALSE(u.ServerError) << c.name;
  }

  // A certificate failure still moves on to the next base, so one expired server does not block
  // the call.
  Client client = MakeClient({expired.Base(), valid.Base()}, http);
  auto result = client.Config(Context::Background());
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(client.Bases()[0], valid.Base());
}

TEST(Client, ConcurrentCallsShareBasesAndToken) {
  TestHttpServer up([](const TestRequest&) { return Config(); });
  std::string refusing = RefusingBase();
  Client client = MakeClient({refusing, up.Base()});
  {
    // The threads are joined when this vector leaves its scope, so the checks below see the final
    // state with no caller still running.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&client, i] {
        for (int k = 0; k < 10; ++k) {
          client.setToken("token-" + std::to_string(i));
          EXPECT_TRUE(client.Config(Context::Background()));
          // Promoting the last and the first entry in turn, with the list copied just before,
          // makes the threads work from stale copies and compete over the order.
          client.promote(k % 2 == 0 ? client.Bases().back() : client.Bases().front());
        }
      });
    }
  }
  auto bases = client.Bases();
  // The final order depends on scheduling, so both lists are sorted and only their contents
  // compared.
  std::sort(bases.begin(), bases.end());
  std::vector<std::string> want{refusing, up.Base()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(bases, want) << "promotions never lose or duplicate a base";
  // Any of the four threads may have set the token last; the prefix shows only that a whole value
  // survived.
  EXPECT_EQ(client.Token().rfind("token-", 0), 0u);
}

TEST(Client, ASignInWithoutADeviceTokenIsTheServersError) {
  TestHttpServer up([](const TestRequest&) {
    return Answer(200, R"({"device_token":"","config":{},"account_email":"a@b.c"})");
  });
  Client client = MakeClient({up.Base()}, "kept");
  auto login = client.Login(Context::Background(), "a@b.c", "pw", "dev-1", "windows");
  ASSERT_FALSE(login);
  // A 200 whose device token is empty cannot sign anyone in. It is reported as a server error, and
  // the token held before stays in place.
  EXPECT_TRUE(Unreachable(login.error()).ServerError) << login.error().Message();
  EXPECT_EQ(client.Token(), "kept");
}

TEST(Client, ALateRefusalClearsOnlyTheTokenItRefused) {
  Client client = MakeClient({RefusingBase()}, "old");
  client.setToken("new");
  // Clearing takes the token that was refused and acts only if it is still the current one.
  // Otherwise a late refusal of "old" would wipe out the "new" token set in the meantime.
  client.clearToken("old");
  EXPECT_EQ(client.Token(), "new");
  client.clearToken("new");
  EXPECT_EQ(client.Token(), "");
}

// Records the addresses asked for and answers every one with a configuration.
class RecordingHttp final : public platform::HttpClient {
 public:
  Result<platform::HttpResponse> Do(const Context&, const platform::HttpRequest& r) override {
    std::lock_guard lock(mu);
    urls.push_back(r.url);
    return platform::HttpResponse{.status = 200, .body = kConfigBody};
  }
  // Guards urls while requests are recorded. The test reads the list without the lock, which works
  // because its calls have returned by then.
  std::mutex mu;
  std::vector<std::string> urls;
};

TEST(Client, PlainHttpGoesOnlyToLoopbackBases) {
  auto http = std::make_shared<RecordingHttp>();
  // Of the four bases only the numeric loopback address is contacted. Plain HTTP to a remote host
  // is passed over, and so is the name localhost, which is not taken as proof of a loopback
  // address.
  Client client = MakeClient({"http://control.example", "http://localhost:1",
                              "http://127.0.0.1:1/api", "https://control.example"},
                             http);
  ASSERT_TRUE(client.Config(Context::Background()));
  // Putting the insecure base first must not get it used: the second call passes it over again and
  // goes to the loopback address.
  client.promote("http://control.example");
  ASSERT_TRUE(client.Config(Context::Background()));
  EXPECT_EQ(http->urls, (std::vector<std::string>{"http://127.0.0.1:1/api/v1/config",
                                                  "http://127.0.0.1:1/api/v1/config"}));

  // With nothing but an insecure base the call fails, and the message names the loopback rule so
  // that the cause can be recognised.
  Client insecureOnly = MakeClient({"http://control.example"}, http);
  auto config = insecureOnly.Config(Context::Background());
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().Message().find("loopback"), std::string::npos)
      << config.error().Message();
}

}  // namespace
}  // namespace velmora::controlapi
