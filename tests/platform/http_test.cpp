#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/context.h"
#include "platform/platform.h"
#include "test_http_server.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::RefusingBase;
using testing::TestHttpServer;
using testing::TestPki;
using testing::Answer;
using testing::Hang;
using testing::Redirect;
using testing::StallMidBody;
using testing::TestRequest;

HttpClientOptions Limit(std::chrono::milliseconds timeout) {
  HttpClientOptions o;
  o.timeout = timeout;
  return o;
}

HttpClientOptions Redirects(int max) {
  HttpClientOptions o;
  o.maxRedirects = max;
  return o;
}

HttpRequest Get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

TEST(HttpClient, SendsTheRequestAsGivenAndReadsTheAnswer) {
  TestHttpServer server([](const TestRequest&) {
    return Answer(201, "hello", "Made It");
  });
  HttpRequest req;
  req.method = "POST";
  req.url = server.Base() + "/v1/login";
  req.headers = {{"Authorization", "Bearer tok"}};
  req.body = R"({"a":1})";
  auto res = NewHttpClient()->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->reason, "Made It");
  EXPECT_EQ(res->body, "hello");
  EXPECT_FALSE(res->truncated);
  EXPECT_TRUE(res->bodyError.empty());

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/login");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok");
  // Nothing of the transport's own making beyond what HTTP needs.
  EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
}

TEST(HttpClient, ErrorStatusesAreAnswersWithTheirReason) {
  TestHttpServer server([](const TestRequest&) { return Answer(503, "<html>"); });
  auto res = NewHttpClient()->Do(Context::Background(), Get(server.Base() + "/x"));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->reason, "Service Unavailable");  // the server's standard phrase
  EXPECT_EQ(res->body, "<html>");
}

TEST(HttpClient, FollowsRedirectsBeforeAnswering) {
  TestHttpServer target([](const TestRequest& r) {
    return Answer(200, r.method + " " + r.target + " " + r.body);
  });
  TestHttpServer redirector([&](const TestRequest& r) {
    int status = r.target == "/see-other" ? 303 : r.target == "/temporary" ? 307 : 302;
    return Redirect(status, target.Base() + "/landed");
  });
  struct Case {
    std::string path, method, body, want;
  };
  const Case cases[] = {
      {"/found", "GET", "", "GET /landed "},
      {"/see-other", "POST", "x=1", "GET /landed "},
      {"/temporary", "POST", "x=1", "POST /landed x=1"},
  };
  for (const auto& c : cases) {
    HttpRequest req = Get(redirector.Base() + c.path);
    req.method = c.method;
    req.body = c.body;
    auto res = NewHttpClient()->Do(Context::Background(), req);
    ASSERT_TRUE(res) << c.path << ": " << res.error().Message();
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->body, c.want) << c.path;
  }
}

// A sign-in body re-sent by a 307/308 must never leave in clear.
TEST(HttpClient, NeverFollowsARedirectFromHttpsToHttp) {
  if (!testing::TlsTestServersAvailable()) GTEST_SKIP() << "no TLS test servers here";
  TestPki pki;
  TestHttpServer plain([](const TestRequest&) { return Answer(200, "caught"); });
  for (int status : {301, 302, 303, 307, 308}) {
    TestHttpServer secure([&](const TestRequest&) { return Redirect(status, plain.Base() + "/x"); },
                          pki.Leaf(-1, 1));
    HttpClientOptions options;
    options.caFile = pki.CaFile();
    HttpRequest req = Get(secure.Base() + "/v1/login");
    req.method = "POST";
    req.body = R"({"password":"secret"})";
    auto res = NewHttpClient(options)->Do(Context::Background(), req);
    if (res) {
      EXPECT_EQ(res->status, status) << "the redirect itself is the answer";
    }
    EXPECT_EQ(secure.Requests().size(), 1u) << status;
  }
  EXPECT_TRUE(plain.Requests().empty());
}

TEST(HttpClient, EndlessRedirectsFail) {
  TestHttpServer loop([&](const TestRequest&) {
    return Redirect(302, "/again");
  });
  auto res = NewHttpClient(Redirects(3))->Do(Context::Background(), Get(loop.Base() + "/"));
  ASSERT_FALSE(res);
  EXPECT_EQ(loop.Requests().size(), 4u);
}

TEST(HttpClient, KeepsNoMoreThanTheBodyCap) {
  const size_t cap = 4u << 20;
  TestHttpServer server([&](const TestRequest&) {
    return Answer(200, std::string(cap + 1000, 'z'));
  });
  HttpRequest req = Get(server.Base() + "/big");
  req.maxBody = cap;
  auto res = NewHttpClient()->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body.size(), cap);
  EXPECT_TRUE(res->truncated);

  req.maxBody = 0;
  res = NewHttpClient()->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body.size(), cap + 1000);
  EXPECT_FALSE(res->truncated);
}

TEST(HttpClient, ABodyThatStallsPastTheLimitStillGivesTheStatus) {
  TestHttpServer server([](const TestRequest&) {
    return StallMidBody(200, "partial");
  });
  auto res = NewHttpClient(Limit(500ms))->Do(Context::Background(), Get(server.Base() + "/"));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "partial");
  EXPECT_FALSE(res->bodyError.empty());
}

TEST(HttpClient, CancellationEndsAHangingRequestAtOnce) {
  TestHttpServer server([](const TestRequest&) { return Hang(); });
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto res = NewHttpClient(Limit(60s))->Do(ctx, Get(server.Base() + "/hang"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), Canceled())) << res.error().Message();
  EXPECT_NE(res.error().Message().find("/hang"), std::string::npos);
  EXPECT_LT(took, 20s);  // far below the client's own limit
}

TEST(HttpClient, ADeadlineEndsTheRequestWithDeadlineExceeded) {
  TestHttpServer server([](const TestRequest&) { return Hang(); });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  auto res = NewHttpClient(Limit(60s))->Do(ctx, Get(server.Base() + "/"));
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), DeadlineExceeded())) << res.error().Message();
}

TEST(HttpClient, AnEndedContextSendsNothing) {
  TestHttpServer server([](const TestRequest&) { return Answer(200, ""); });
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto res = NewHttpClient()->Do(ctx, Get(server.Base() + "/"));
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), Canceled()));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, TheOverallLimitEndsAHangingRequest) {
  TestHttpServer server([](const TestRequest&) { return Hang(); });
  auto res = NewHttpClient(Limit(300ms))->Do(Context::Background(), Get(server.Base() + "/"));
  ASSERT_FALSE(res);
  EXPECT_FALSE(Is(res.error(), Canceled()));
  EXPECT_FALSE(IsCertTimeInvalid(res.error()));
}

TEST(HttpClient, ARefusedConnectionIsAnError) {
  auto res = NewHttpClient()->Do(Context::Background(), Get(RefusingBase() + "/"));
  ASSERT_FALSE(res);
  EXPECT_FALSE(IsCertTimeInvalid(res.error()));
  EXPECT_FALSE(res.error().Message().empty());
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  auto res = NewHttpClient()->Do(Context::Background(), Get("file:///etc/passwd"));
  ASSERT_FALSE(res);
}

TEST(HttpClient, TellsACertificateOutsideItsValidityPeriodApart) {
  if (!testing::TlsTestServersAvailable()) GTEST_SKIP() << "no TLS test servers here";
  TestPki pki;
  struct Case {
    const char* name;
    int notBefore, notAfter;
    bool unknownAuthority;
    bool trustTestAuthority;
    bool wantOk, wantCertTime;
  };
  const Case cases[] = {
      {"valid", -1, 1, false, true, true, false},
      {"expired", -3, -1, false, true, false, true},
      {"not yet valid", 1, 3, false, true, false, true},
      {"unknown authority", -1, 1, true, true, false, false},
      {"not in the system's trust", -1, 1, false, false, false, false},
  };
  for (const auto& c : cases) {
    TestHttpServer server([](const TestRequest&) { return Answer(200, "secret"); },
                          pki.Leaf(c.notBefore, c.notAfter, c.unknownAuthority));
    HttpClientOptions options;
    if (c.trustTestAuthority) options.caFile = pki.CaFile();
    auto res = NewHttpClient(options)->Do(Context::Background(), Get(server.Base() + "/v1/time"));
    EXPECT_EQ(res.has_value(), c.wantOk) << c.name;
    if (res) {
      EXPECT_EQ(res->body, "secret") << c.name;
    } else {
      EXPECT_EQ(IsCertTimeInvalid(res.error()), c.wantCertTime)
          << c.name << ": " << res.error().Message();
      EXPECT_TRUE(server.Requests().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora::platform
