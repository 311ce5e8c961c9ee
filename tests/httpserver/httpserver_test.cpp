#include "httpserver/httpserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_client.h"

namespace velmora::httpserver {
namespace {

using testing::TestClient;
using namespace std::chrono_literals;

// A one-shot signal between a handler thread and the test.
class Signal {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A server on a loopback port chosen by the system.
struct Served {
  explicit Served(Handler handler, Options options = {})
      : server(Listener::Open("127.0.0.1", 0).value(), std::move(handler), options) {
    server.Start().value();
  }
  TestClient Connect() { return TestClient(server.Address()); }
  Server server;
};

// One raw request on a connection of its own and the answer it must get.
struct AnswerCase {
  std::string name, request;
  int status;
  std::string body;
};

// Sends `c`'s request and checks its answer. A refusal (`closes`) must close
// the connection; otherwise, with `reuse`, the connection must serve again.
void ExpectAnswer(Served& s, const AnswerCase& c, bool closes, bool reuse) {
  SCOPED_TRACE(c.name);
  auto client = s.Connect();
  client.Send(c.request);
  auto res = client.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, c.status);
  EXPECT_EQ(res->body, c.body);
  if (closes) {
    EXPECT_EQ(res->Header("connection"), "close");
    EXPECT_TRUE(client.WaitClosed(5s));
  } else if (reuse) {
    EXPECT_TRUE(client.Roundtrip("GET", "/again").has_value());
  }
}

Response Plain(const Context&, const Request& req) {
  return Response::Text(200, "hello " + req.path);
}

TEST(RouterTest, DispatchesByMethodAndExactPath) {
  Router router;
  router.Handle("GET", "/a", [](const Context&, const Request&) {
    return Response::Text(200, "alpha");
  });
  router.Handle("POST", "/a", [](const Context&, const Request&) {
    return Response::Text(201, "posted");
  });
  router.Handle("POST", "/only-post", [](const Context&, const Request&) {
    return Response::Json(200, "{}");
  });

  struct Case {
    std::string method, path;
    int status;
    std::string body, allow;
  };
  const Case cases[] = {
      {"GET", "/a", 200, "alpha", ""},
      {"POST", "/a", 201, "posted", ""},
      {"PUT", "/a", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
      {"GET", "/only-post", 405, "Method Not Allowed\n", "POST"},
      {"HEAD", "/only-post", 405, "Method Not Allowed\n", "POST"},
      {"GET", "/missing", 404, "404 page not found\n", ""},
      {"GET", "/a/", 404, "404 page not found\n", ""},
      {"GET", "/A", 404, "404 page not found\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response res = router.Dispatch(Context::Background(), req);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.Header("allow"), c.allow);
    if (c.status >= 400) {
      EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST(RouterTest, HeadForGetKeepsHeadersAndDropsBody) {
  Router router;
  router.Handle("GET", "/doc", [](const Context&, const Request&) {
    return Response::Json(200, R"({"k":1})").SetHeader("Cache-Control", "no-store");
  });
  Request req;
  req.method = "HEAD";
  req.path = "/doc";
  Response res = router.Dispatch(Context::Background(), req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.Header("Cache-Control"), "no-store");
  EXPECT_EQ(res.Header("Content-Length"), "7");
}

TEST(ServerTest, HeadOverTheWireSendsLengthButNoBody) {
  Router router;
  router.Handle("GET", "/doc", [](const Context&, const Request&) {
    return Response::Json(200, R"({"k":1})");
  });
  Served s(router.AsHandler());
  auto client = s.Connect();
  auto head = client.Roundtrip("HEAD", "/doc");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("content-length"), "7");
  EXPECT_EQ(head->Header("content-type"), "application/json");
  // Stray body bytes would be read as the start of the next answer.
  auto get = client.Roundtrip("GET", "/doc");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, R"({"k":1})");
  auto missing = client.Roundtrip("GET", "/nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
}

TEST(ServerTest, RequestCarriesWhatTheClientSent) {
  std::mutex mu;
  Request seen;
  Served s([&](const Context&, const Request& req) {
    std::lock_guard lock(mu);
    seen = req;
    return Response::Text(200, "ok");
  });
  auto client = s.Connect();
  client.Send(
      "POST /echo/x?y=1&z HTTP/1.1\r\nHost: example:9\r\nX-Thing: v\r\n"
      "Content-Length: 5\r\n\r\nhello");
  auto res = client.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  EXPECT_EQ(res->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->Header("x-content-type-options"), "nosniff");

  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/echo/x?y=1&z");
  EXPECT_EQ(seen.path, "/echo/x");
  EXPECT_EQ(seen.query, "y=1&z");
  EXPECT_EQ(seen.host, "example:9");
  EXPECT_EQ(seen.Header("x-THING"), "v");
  EXPECT_EQ(seen.Header("missing"), "");
  EXPECT_EQ(seen.body, "hello");
  EXPECT_FALSE(seen.bodyTooLarge);
  // 127.0.0.1 and a port: digits without a leading zero.
  ASSERT_TRUE(seen.remoteAddr.starts_with("127.0.0.1:")) << seen.remoteAddr;
  std::string port = seen.remoteAddr.substr(std::string_view("127.0.0.1:").size());
  EXPECT_TRUE(!port.empty() && port[0] != '0' && port.find_first_not_of("0123456789") == std::string::npos)
      << seen.remoteAddr;
}

TEST(ServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  std::mutex mu;
  std::vector<std::string> peers;
  Served s([&](const Context&, const Request& req) {
    std::lock_guard lock(mu);
    peers.push_back(req.remoteAddr);
    return Response::Text(200, std::to_string(peers.size()));
  });
  auto client = s.Connect();
  for (int i = 1; i <= 3; ++i) {
    auto res = client.Roundtrip("GET", "/n");
    ASSERT_TRUE(res) << "request " << i;
    EXPECT_EQ(res->body, std::to_string(i));
  }
  // Two pipelined requests in one write are answered in order.
  client.Send("GET /p HTTP/1.1\r\nHost: t\r\n\r\nGET /q HTTP/1.1\r\nHost: t\r\n\r\n");
  auto fourth = client.Read();
  auto fifth = client.Read();
  ASSERT_TRUE(fourth && fifth);
  EXPECT_EQ(fourth->body, "4");
  EXPECT_EQ(fifth->body, "5");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(peers.size(), 5u);
    for (const auto& p : peers) EXPECT_EQ(p, peers.front());
  }
  auto last = client.Roundtrip("GET", "/n", "", "Connection: close\r\n");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Header("connection"), "close");
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST(ServerTest, Http10WithoutKeepAliveIsClosedAfterTheAnswer) {
  Served s(Plain);
  auto client = s.Connect();
  client.Send("GET /old HTTP/1.0\r\n\r\n");
  auto res = client.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello /old");
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST(ServerTest, BodyOverTheLimitReachesTheHandlerFlagged) {
  Options options;
  options.bodyLimit = 16;
  Served s(
      [](const Context&, const Request& req) {
        if (req.bodyTooLarge) return Response::Text(413, "too large");
        return Response::Text(200, req.body);
      },
      options);

  const std::string sixteen(16, 'x');
  const AnswerCase cases[] = {
      {"at the limit",
       "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 16\r\n\r\n" + sixteen, 200, sixteen},
      {"declared over the limit",
       "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 17\r\n\r\n" + sixteen + "y", 413,
       "too large"},
      {"chunked over the limit",
       "POST /b HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n",
       413, "too large"},
  };
  for (const auto& c : cases) ExpectAnswer(s, c, c.status == 413, true);
}

TEST(ServerTest, HeaderTimeoutClosesSilentConnections) {
  Options options;
  options.headerTimeout = 300ms;
  Served s(Plain, options);

  auto silent = s.Connect();
  EXPECT_TRUE(silent.WaitClosed(10s));

  auto partial = s.Connect();
  partial.Send("GET / HTTP/1.1\r\nHost:");
  EXPECT_TRUE(partial.WaitClosed(10s));

  // Between requests a kept-alive connection may stay quiet longer than the
  // header time-out: that clock starts with the next request's first byte.
  auto kept = s.Connect();
  ASSERT_TRUE(kept.Roundtrip("GET", "/1"));
  std::this_thread::sleep_for(900ms);
  auto again = kept.Roundtrip("GET", "/2");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "hello /2");
}

TEST(ServerTest, IdleTimeoutClosesQuietKeptAliveConnections) {
  Options options;
  options.idleTimeout = 300ms;
  Served s(Plain, options);
  auto client = s.Connect();
  ASSERT_TRUE(client.Roundtrip("GET", "/1"));
  EXPECT_TRUE(client.WaitClosed(10s));
}

TEST(ServerTest, ReadTimeoutBoundsASlowBody) {
  Options options;
  options.readTimeout = 300ms;
  Served s(Plain, options);
  auto client = s.Connect();
  client.Send("POST /slow HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(client.WaitClosed(10s));
}

TEST(ServerTest, ClientClosingCancelsTheRunningHandler) {
  const std::string request = "GET /long HTTP/1.1\r\nHost: t\r\n\r\n";
  struct Case {
    std::string name, sent;
  } cases[] = {
      {"one request", request},
      // What follows the running request must not hide the client's going.
      {"another pipelined behind it", request + "GET /next HTTP/1.1\r\nHost: t\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Signal started, finished;
    std::atomic<bool> canceled{false};
    std::atomic<int> calls{0};
    Served s([&](const Context& ctx, const Request&) {
      if (++calls > 1) return Response::Text(200, "second");
      started.Set();
      canceled = !ctx.WaitFor(60s);
      finished.Set();
      return Response::Text(200, "late");
    });
    auto client = s.Connect();
    client.Send(c.sent);
    ASSERT_TRUE(started.WaitFor(10s));
    client.Close();
    ASSERT_TRUE(finished.WaitFor(10s)) << "the handler was not cancelled";
    EXPECT_TRUE(canceled);
  }
}

TEST(ServerTest, HeaderCheckRefusesBeforeTheBodyIsRead) {
  std::atomic<int> handled{0};
  std::mutex mu;
  std::vector<std::string> checkedBodies;
  Options options;
  options.headerCheck = [&](const Request& req) -> std::optional<Response> {
    {
      std::lock_guard lock(mu);
      checkedBodies.push_back(req.body);
    }
    if (req.Header("X-Key") != "k") return Response::Text(401, "unauthorized\n");
    return std::nullopt;
  };
  Served s(
      [&](const Context&, const Request& req) {
        ++handled;
        return Response::Text(200, req.body);
      },
      options);

  const AnswerCase cases[] = {
      // The body never comes: only an answer given on the header alone arrives.
      {"refused with a body still to come",
       "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\nabc", 401,
       "unauthorized\n"},
      {"refused instead of 100 Continue",
       "POST /b HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       401, "unauthorized\n"},
      {"refused body over the limit",
       "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999\r\n\r\n", 401,
       "unauthorized\n"},
      {"let through", "POST /b HTTP/1.1\r\nHost: t\r\nX-Key: k\r\nContent-Length: 4\r\n\r\nbody",
       200, "body"},
  };
  for (const auto& c : cases) ExpectAnswer(s, c, c.status != 200, false);
  EXPECT_EQ(handled, 1);
  std::lock_guard lock(mu);
  EXPECT_EQ(checkedBodies, std::vector<std::string>(4, ""));
}

TEST(ServerTest, AtTheCapIdleConnectionsMakeRoomAndBusyOnesAreKept) {
  Options options;
  options.maxConnections = 2;
  options.answerHeaders = {{"X-Own", "1"}};
  options.headerCheck = [](const Request& req) -> std::optional<Response> {
    if (req.path == "/refused") return Response::Text(403, "no\n");
    return std::nullopt;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int blocked = 0;
  Served s(
      [&](const Context&, const Request& req) {
        if (req.path != "/block") return Response::Text(200, "quick");
        std::unique_lock lock(mu);
        ++blocked;
        cv.notify_all();
        cv.wait_for(lock, 20s, [&] { return release; });
        return Response::Text(200, "released");
      },
      options);

  // Two silent strangers fill the server; a newcomer closes the older one.
  auto silentOld = s.Connect();
  auto silentNew = s.Connect();
  auto newcomer = s.Connect();
  auto answer = newcomer.Roundtrip("GET", "/quick");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "quick");
  EXPECT_TRUE(silentOld.WaitClosed(5s));

  // A silent stranger goes before an older connection whose request passed the check.
  auto another = s.Connect();
  EXPECT_TRUE(silentNew.WaitClosed(5s));
  auto again = newcomer.Roundtrip("GET", "/quick");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "quick");

  // Connections running a request are never closed for a newcomer: it is told.
  another.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  newcomer.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return blocked == 2; }));
  }
  auto turnedAway = s.Connect();
  auto busy = turnedAway.Read();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "busy\n");
  EXPECT_EQ(busy->Header("x-own"), "1");
  EXPECT_TRUE(turnedAway.WaitClosed(5s));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto* c : {&another, &newcomer}) {
    auto res = c->Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "released");
  }
}

TEST(ServerTest, CloseCancelsLongHandlersAndReturns) {
  Signal started;
  std::atomic<bool> canceled{false};
  auto s = std::make_unique<Served>([&](const Context& ctx, const Request& req) {
    if (req.path != "/long") return Response::Text(200, "quick");
    started.Set();
    canceled = !ctx.WaitFor(60s);
    return Response::Text(200, "late");
  });
  auto client = s->Connect();
  client.Send("GET /long HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(started.WaitFor(10s));
  auto idle = s->Connect();
  ASSERT_TRUE(idle.Roundtrip("GET", "/x").has_value());

  std::thread closer([&] { s->server.Close(); });
  closer.join();  // would hang for a minute if the handler were not cancelled
  EXPECT_TRUE(canceled);
  EXPECT_TRUE(client.WaitClosed(5s));
  EXPECT_TRUE(idle.WaitClosed(5s));
  EXPECT_THROW(s->Connect(), std::exception);
  s->server.Close();  // a second close does nothing
  s.reset();
}

TEST(ServerTest, CloseBeforeStartDoesNotHang) {
  Server server(Listener::Open("127.0.0.1", 0).value(), Plain);
  EXPECT_FALSE(server.Address().empty());
  server.Close();
  EXPECT_TRUE(server.Start());  // after Close: nothing is served
}

TEST(ServerTest, RequestsOnSeveralConnectionsRunInParallel) {
  constexpr int kConnections = 4;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  Served s([&](const Context&, const Request&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // Every handler waits until all of them run at the same time.
    bool together = cv.wait_for(lock, 20s, [&] { return arrived == kConnections; });
    return Response::Text(together ? 200 : 503, together ? "together" : "alone");
  });
  std::vector<TestClient> clients;
  for (int i = 0; i < kConnections; ++i) clients.push_back(s.Connect());
  for (auto& c : clients) c.Send("GET /wait HTTP/1.1\r\nHost: t\r\n\r\n");
  for (auto& c : clients) {
    auto res = c.Read(false, 30s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
}

TEST(ServerTest, BrokenRequestsAndThrowingHandlers) {
  Options options;
  options.headerLimit = 256;
  options.answerHeaders = {{"X-Own", "1"}, {"Content-Type", "text/plain; charset=utf-8; own"}};
  Served s(
      [](const Context&, const Request& req) -> Response {
        if (req.path == "/throw") throw std::runtime_error("boom");
        return Response::Text(200, req.body);
      },
      options);

  auto garbage = s.Connect();
  garbage.Send("NOT HTTP AT ALL\r\n\r\n");
  auto bad = garbage.Read();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(garbage.WaitClosed(5s));

  auto huge = s.Connect();
  huge.Send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(400, 'a') + "\r\n\r\n");
  auto big = huge.Read();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 431);

  auto thrower = s.Connect();
  auto failed = thrower.Roundtrip("GET", "/throw");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  auto after = thrower.Roundtrip("POST", "/fine", "still here");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "still here");
  // The answers the server made itself carry its headers; the handler's do not.
  for (const auto* own : {&*bad, &*big, &*failed}) {
    SCOPED_TRACE(own->status);
    EXPECT_EQ(own->Header("x-own"), "1");
    EXPECT_EQ(own->Header("content-type"), "text/plain; charset=utf-8; own");
  }
  EXPECT_EQ(after->Header("x-own"), "");
}

TEST(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  Served s([](const Context&, const Request& req) { return Response::Text(200, req.body); });
  auto client = s.Connect();
  client.Send("POST /up HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  client.Send("hello");
  auto res = client.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
}

TEST(ListenerTest, OpensOnIpLiteralsOnly) {
  EXPECT_FALSE(Listener::Open("localhost", 0).has_value());
  EXPECT_FALSE(Listener::Open("", 0).has_value());

  auto v4 = Listener::Open("127.0.0.1", 0);
  ASSERT_TRUE(v4.has_value()) << v4.error().Message();
  EXPECT_NE(v4->Port(), 0);
  EXPECT_EQ(v4->Address(), "127.0.0.1:" + std::to_string(v4->Port()));
  auto taken = Listener::Open("127.0.0.1", v4->Port());
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().Message().find("httpserver: listen"), std::string::npos);
}

TEST(ListenerTest, NoOtherSocketMayBindTheListenersAddress) {
  auto ours = Listener::Open("127.0.0.1", 0);
  ASSERT_TRUE(ours.has_value());
  // What another local program would try in order to receive our connections.
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor thief(io);
  boost::system::error_code ec;
  thief.open(asio::ip::tcp::v4(), ec);
  ASSERT_FALSE(ec);
  thief.set_option(asio::socket_base::reuse_address(true), ec);
  thief.bind({asio::ip::make_address("127.0.0.1"), ours->Port()}, ec);
  EXPECT_TRUE(ec) << "a second socket bound port " << ours->Port();
}

TEST(ListenerTest, ServesIpv6Loopback) {
  auto v6 = Listener::Open("::1", 0);
  if (!v6) GTEST_SKIP() << "no IPv6 loopback: " << v6.error().Message();
  EXPECT_EQ(v6->Address(), "[::1]:" + std::to_string(v6->Port()));
  Server server(std::move(*v6), Plain);
  ASSERT_TRUE(server.Start());
  TestClient client(server.Address());
  auto res = client.Roundtrip("GET", "/six");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello /six");
}

}  // namespace
}  // namespace velmora::httpserver
