#include "localapi/localapi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/hostport.h"
#include "base/json.h"
#include "fake_service.h"
#include "platform/platform.h"

namespace velmora::localapi {
namespace {

using httpserver::Request;
using httpserver::Response;
using testing::FakeService;
using testing::ScratchDir;
using namespace std::chrono_literals;

Response Answer(int status, std::string body) { return Response::Json(status, std::move(body)); }

Client ClientOf(const FakeService& svc, std::string token = "tok") {
  return Client("http://" + svc.Address(), std::move(token));
}

TEST(Dial, ReadsTheDiscoveryFile) {
  ScratchDir dir;
  auto missing = Dial(dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::IsNotExist(missing.error()));

  std::ofstream(dir.path() / "ipc.json") << "{not json";
  EXPECT_FALSE(Dial(dir.path()).has_value());

  std::ofstream(dir.path() / "ipc.json") << R"({"addr":"127.0.0.1:9","token":"abc","extra":[1]})";
  auto client = Dial(dir.path());
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  EXPECT_EQ(client->Base(), "http://127.0.0.1:9");
  EXPECT_EQ(client->Token(), "abc");
}

TEST(Dial, MissingTokenSendsAnEmptyBearer) {
  FakeService svc([](const Context&, const Request& req) {
    return req.Header("Authorization") == "Bearer tok" ? Answer(200, "{}")
                                                       : Response::Text(401, "unauthorized\n");
  });
  ScratchDir dir;
  std::ofstream(dir.path() / "ipc.json") << R"({"addr":")" << svc.Address() << R"("})";
  auto client = Dial(dir.path(), [](const std::string&, uint16_t) { return Result<void>{}; });
  ASSERT_TRUE(client.has_value());
  auto got = client->Sync(Context::Background());
  ASSERT_FALSE(got.has_value());
  const auto* status = As<StatusError>(got.error());
  ASSERT_NE(status, nullptr) << got.error().Message();
  EXPECT_EQ(status->Code, 401);
  EXPECT_EQ(got.error().Message(), "ipc: POST /v1/sync: status 401");
  // The trailing space is optional white space on the wire, so the server sees "Bearer".
  EXPECT_EQ(svc.Last().Header("Authorization"), "Bearer");
}

TEST(Client, RequestsCarryTheirRouteAndBody) {
  FakeService svc([](const Context&, const Request&) { return Answer(200, R"({"ok":true})"); });
  Client c = ClientOf(svc);
  Context bg = Context::Background();
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
    const char* method;
    const char* path;
    const char* body;  // compact JSON, "" for none
  };
  std::vector<Case> cases{
      {"set games", [&] { return c.SetGames(bg, {"cs2", "dota"}); }, "PUT", "/v1/games",
       R"({"games":["cs2","dota"]})"},
      {"own game", [&] { return c.SetOwnGame(bg, "game.exe", true); }, "POST", "/v1/own-games",
       R"({"exe":"game.exe","add":true})"},
      {"login", [&] { return c.Login(bg, "a@b.c", "pw"); }, "POST", "/v1/login",
       R"({"email":"a@b.c","password":"pw"})"},
      {"automatic route", [&] { return c.SetRoute(bg, ""); }, "PUT", "/v1/route", R"({"id":""})"},
      {"sync", [&] { return c.Sync(bg); }, "POST", "/v1/sync", ""},
      {"connect", [&] { return c.Connect(bg); }, "POST", "/v1/connect", ""},
      {"disconnect", [&] { return c.Disconnect(bg); }, "POST", "/v1/disconnect", ""},
      {"logout", [&] { return c.Logout(bg); }, "POST", "/v1/logout", ""},
  };
  for (const auto& tc : cases) {
    auto got = tc.call();
    EXPECT_TRUE(got.has_value()) << tc.name << ": " << got.error().Message();
    Request last = svc.Last();
    EXPECT_EQ(last.method, tc.method) << tc.name;
    EXPECT_EQ(last.path, tc.path) << tc.name;
    EXPECT_EQ(last.body, tc.body) << tc.name;
    EXPECT_EQ(last.Header("Authorization"), "Bearer tok") << tc.name;
    EXPECT_EQ(last.Header("Content-Type"), "") << tc.name;
  }
}

// One region with live figures and one without, as the service writes them.
constexpr std::string_view kLiveRegions =
    R"([{"game_id":"arena","region_id":"me","direct_ms":110.5,"direct_loss":0.0,"tunnel_ms":29.0,)"
    R"("tunnel_loss":1.5,"gain_ms":81.5,"decision":"tunnel","verdict":"direct",)"
    R"("at":"2026-01-02T03:04:35+03:30","since":"2026-01-02T03:04:05+03:30","mean_gain_ms":80.25,)"
    R"("median_gain_ms":81.5,"samples":4,"stale":true},)"
    R"({"game_id":"arena","region_id":"eu","direct_ms":null,"direct_loss":null,"tunnel_ms":null,)"
    R"("tunnel_loss":null,"gain_ms":null,"decision":"direct","verdict":"","at":null,)"
    R"("since":"2026-01-02T03:04:05+03:30","mean_gain_ms":null,"median_gain_ms":null,)"
    R"("samples":0,"stale":false}])";

TEST(Client, DecodesResults) {
  FakeService svc([](const Context&, const Request& req) {
    if (req.path == "/v1/status") {
      return Answer(200, R"({"state":"connected","games":["cs2"],"catalog_version":7,)"
                         R"("update":{"latest":"0.5.0","url":"https://x/y"},"future_key":1})");
    }
    if (req.path == "/v1/games") return Answer(200, R"([{"id":"cs2","launch_uri":"steam://run/730",)"
                                                    R"("regions":[{"id":"eu","name":"EU"}]}])");
    if (req.path == "/v1/live") {
      return Answer(200, R"({"points":[{"t":"2026-01-02T03:04:05Z","route_ms":null,"loss_pct":2}],)"
                         R"("route_name":"R","decisions":[],"regions":)" + std::string(kLiveRegions) + "}");
    }
    if (req.path == "/v1/routes/test") return Answer(200, R"([{"id":"r1","ping_ms":12.5}])");
    return Answer(200, R"([{"code":"no_net","message_fa":"m","fix_fa":"f"}])");
  });
  Client c = ClientOf(svc);
  Context bg = Context::Background();
  auto status = c.Status(bg);
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ(status->State, "connected");
  EXPECT_EQ(status->CatalogVersion, 7);
  ASSERT_TRUE(status->Update.has_value());
  EXPECT_EQ(status->Update->URL, "https://x/y");

  auto games = c.Games(bg);
  ASSERT_TRUE(games.has_value());
  ASSERT_EQ(games->size(), 1u);
  EXPECT_EQ((*games)[0].LaunchURI, "steam://run/730");
  EXPECT_EQ((*games)[0].Regions[0].Name, "EU");

  auto live = c.Live(bg);
  ASSERT_TRUE(live.has_value()) << live.error().Message();
  ASSERT_EQ(live->Points.size(), 1u);
  EXPECT_FALSE(live->Points[0].RouteMs.has_value());
  EXPECT_EQ(live->Points[0].LossPct, 2);
  // The bridge hands the regions on as it decoded them: written again, they are the service's text.
  ASSERT_EQ(live->Regions.size(), 2u);
  EXPECT_TRUE(live->Regions[0].Stale);
  EXPECT_EQ(json::Dump(Json(live->Regions)), kLiveRegions);

  auto routes = c.TestRoutes(bg, true);
  ASSERT_TRUE(routes.has_value());
  EXPECT_EQ((*routes)[0].PingMs, 12.5);
  EXPECT_EQ(svc.Last().body, R"({"full":true})");

  auto findings = c.Diagnose(bg);
  ASSERT_TRUE(findings.has_value());
  EXPECT_EQ((*findings)[0].FixFA, "f");
}

TEST(Client, RefusalsBecomeErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<core::Error> wantRecord;  // else a StatusError with `status`
  };
  std::vector<Case> cases{
      {"error document", 400, R"({"code":"not_signed_in","message_fa":"وارد شو"})",
       core::Error{"not_signed_in", "وارد شو"}},
      {"code without message", 400, R"({"code":"x"})", core::Error{"x", ""}},
      {"message without code", 400, R"({"message_fa":"m"})", std::nullopt},
      {"empty code", 500, R"({"code":"","message_fa":"m"})", std::nullopt},
      {"plain text", 401, "unauthorized\n", std::nullopt},
      {"no content counts as failure", 204, "", std::nullopt},
      {"created counts as failure", 201, R"({"ok":true})", std::nullopt},
  };
  for (const auto& tc : cases) {
    FakeService svc([&](const Context&, const Request&) { return Answer(tc.status, tc.body); });
    auto got = ClientOf(svc).Logout(Context::Background());
    ASSERT_FALSE(got.has_value()) << tc.name;
    if (tc.wantRecord) {
      const auto* rec = As<core::Error>(got.error());
      ASSERT_NE(rec, nullptr) << tc.name;
      EXPECT_EQ(rec->Code, tc.wantRecord->Code) << tc.name;
      EXPECT_EQ(rec->MessageFA, tc.wantRecord->MessageFA) << tc.name;
    } else {
      const auto* se = As<StatusError>(got.error());
      ASSERT_NE(se, nullptr) << tc.name << ": " << got.error().Message();
      EXPECT_EQ(se->Code, tc.status) << tc.name;
      EXPECT_EQ(se->Method, "POST") << tc.name;
      EXPECT_EQ(se->Path, "/v1/logout") << tc.name;
    }
  }
}

TEST(Client, UndecodableSuccessIsAnError) {
  FakeService svc([](const Context&, const Request&) { return Answer(200, R"({"state":5})"); });
  auto got = ClientOf(svc).Status(Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(As<TransportError>(got.error()), nullptr);
}

TransportKind KindOf(const Error& err) {
  const auto* t = As<TransportError>(err);
  return t ? t->Kind : static_cast<TransportKind>(-1);
}

TEST(Client, NobodyListeningIsADialFailure) {
  std::string address;
  {
    FakeService gone([](const Context&, const Request&) { return Answer(200, "{}"); });
    address = gone.Address();
  }
  auto got = Client("http://" + address, "tok").Status(Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(KindOf(got.error()), TransportKind::Dial) << got.error().Message();
}

TEST(Client, ConnectionClosedMidRequestIsLost) {
  std::promise<void> arrived;
  FakeService svc([&](const Context& ctx, const Request&) {
    arrived.set_value();
    ctx.Wait();
    // Late enough that the closing server has no connection left to answer on.
    std::this_thread::sleep_for(200ms);
    return Answer(200, "{}");
  });
  std::thread closer([&] {
    arrived.get_future().wait();
    svc.Close();
  });
  auto got = ClientOf(svc).Connect(Context::Background());
  closer.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(KindOf(got.error()), TransportKind::Lost) << got.error().Message();
}

TEST(Client, CallerDeadlineAndCancellationEndTheCall) {
  FakeService svc([](const Context& ctx, const Request&) {
    ctx.WaitFor(10s);
    return Answer(200, "{}");
  });
  auto [timed, stop] = WithTimeout(Context::Background(), 100ms);
  auto got = ClientOf(svc).Connect(timed);
  stop();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), DeadlineExceeded())) << got.error().Message();

  auto [cancelled, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    while (svc.requests < 2) std::this_thread::sleep_for(5ms);
    cancel();
  });
  got = ClientOf(svc).Connect(cancelled);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), Canceled())) << got.error().Message();
}

TEST(Client, ReadsKeepTheirConnectionAndSurviveItsClose) {
  httpserver::Options options;
  options.idleTimeout = 100ms;
  std::mutex mu;
  std::vector<std::string> peers;
  FakeService svc([&](const Context&, const Request& req) {
    std::lock_guard lock(mu);
    peers.push_back(req.remoteAddr);
    return Answer(200, R"({"state":"x"})");
  }, "tok", options);
  Client c = ClientOf(svc);
  ASSERT_TRUE(c.Status(Context::Background()).has_value());
  ASSERT_TRUE(c.Status(Context::Background()).has_value());
  // The server has closed the idle connection by now: the read goes out again.
  std::this_thread::sleep_for(400ms);
  auto third = c.Status(Context::Background());
  ASSERT_TRUE(third.has_value()) << third.error().Message();
  ASSERT_TRUE(c.Sync(Context::Background()).has_value());
  ASSERT_TRUE(c.Sync(Context::Background()).has_value());
  std::lock_guard lock(mu);
  ASSERT_EQ(peers.size(), 5u);
  EXPECT_EQ(peers[0], peers[1]);
  EXPECT_NE(peers[1], peers[2]);
  // Actions always go out on a connection of their own.
  EXPECT_NE(peers[3], peers[4]);
}

TEST(Client, ARefusedListenerGetsNothing) {
  FakeService svc([](const Context&, const Request&) { return Answer(200, "{}"); });
  std::vector<std::pair<std::string, uint16_t>> checked;
  Client c("http://" + svc.Address(), "tok", [&](const std::string& ip, uint16_t port) -> Result<void> {
    checked.emplace_back(ip, port);
    return Fail("owned by user 65534");
  });
  auto got = c.Login(Context::Background(), "a@b.c", "secret");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(KindOf(got.error()), TransportKind::NotService);
  EXPECT_EQ(got.error().Message(), "localapi: POST /v1/login: owned by user 65534");
  EXPECT_EQ(svc.requests, 0);
  // The address checked is the one the connection reached.
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(JoinHostPort(checked[0].first, checked[0].second), svc.Address());
}

TEST(Client, MalformedBaseFailsWithoutContact) {
  for (const char* base : {"http://", "https://127.0.0.1:1", "127.0.0.1:1"}) {
    auto got = Client(base, "tok").Status(Context::Background());
    ASSERT_FALSE(got.has_value()) << base;
  }
}

}  // namespace
}  // namespace velmora::localapi
