#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <thread>

#include "background.h"
#include "ipc/ipc.h"
#include "loopback.h"
#include "platform/platform.h"
#include "test_support.h"

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records calls and answers with what the test set.
class FakeAPI : public core::API {
 public:
  std::atomic<int> calls{0};
  std::string lastEmail, lastPassword, lastRoute;
  bool lastFull = true;
  std::vector<std::string> lastGames;
  std::optional<Error> fail;
  std::atomic<bool> connectCancelled{false};
  std::mutex statusMu;
  core::Status status{.State = "disconnected", .Engine = "stopped"};  // statusMu
  std::mutex holdMu;
  std::condition_variable holdCv;
  bool holding = false;  // holdMu
  int held = 0;          // holdMu

  core::Status Status() override {
    ++calls;
    std::lock_guard lock(statusMu);
    return status;
  }
  void SetStatus(core::Status st) {
    std::lock_guard lock(statusMu);
    status = std::move(st);
  }
  std::vector<core::Finding> Diagnose(const Context&) override { ++calls; return {}; }
  Result<void> Login(const Context&, const std::string& e, const std::string& p) override {
    ++calls;
    lastEmail = e;
    lastPassword = p;
    return answer();
  }
  Result<void> Sync(const Context&) override { ++calls; return answer(); }
  Result<void> SetGames(const std::vector<std::string>& g) override {
    ++calls;
    lastGames = g;
    return answer();
  }
  Result<void> SetOwnGame(const std::string&, bool) override { ++calls; return answer(); }
  // While holding, Connect and TestRoutes wait to be released, counted in `held`.
  void Hold() {
    std::lock_guard lock(holdMu);
    holding = true;
  }
  bool WaitUntilHeld(int n) {
    std::unique_lock lock(holdMu);
    return holdCv.wait_for(lock, 10s, [&] { return held == n; });
  }
  void Release() {
    {
      std::lock_guard lock(holdMu);
      holding = false;
    }
    holdCv.notify_all();
  }
  // Whether the call was held.
  bool HeldHere() {
    std::unique_lock lock(holdMu);
    if (!holding) return false;
    ++held;
    holdCv.notify_all();
    holdCv.wait(lock, [&] { return !holding; });
    return true;
  }

  Result<void> Connect(const Context& ctx) override {
    ++calls;
    if (HeldHere()) return Fail(core::newError("cancelled"));
    // Runs until the request's context ends.
    if (!ctx.WaitFor(20s)) connectCancelled = true;
    return Fail(core::newError("cancelled"));
  }
  Result<void> Disconnect() override { ++calls; return answer(); }
  Result<void> Logout() override { ++calls; return answer(); }
  Result<std::vector<core::RouteView>> TestRoutes(const Context&, bool full) override {
    ++calls;
    HeldHere();
    lastFull = full;
    return std::vector<core::RouteView>{};
  }
  std::vector<core::GameView> Games() override { ++calls; return {}; }
  core::LiveView Live() override { ++calls; return {}; }
  core::AutoSetting Auto() override { ++calls; return lastAuto; }
  Result<void> SetAuto(const core::AutoChange& c) override {
    ++calls;
    if (c.Enabled) lastAuto.Enabled = *c.Enabled;
    if (c.DisconnectAfterS) lastAuto.DisconnectAfterS = *c.DisconnectAfterS;
    return answer();
  }
  core::AutoSetting lastAuto;
  Result<void> SetRoute(const std::string& id) override {
    ++calls;
    lastRoute = id;
    return answer();
  }

 private:
  Result<void> answer() {
    if (fail) return Fail(*fail);
    return {};
  }
};

TEST(LoopbackHost, Table) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"localhost:1234", true}, {"localhost", true},     {"127.0.0.5", true},
      {"127.0.0.1:80", true},   {"[::1]:80", true},      {"[::1]", true},
      {"::1", true},            {"LOCALHOST", false},    {"LOCALHOST:80", false},
      {"example.com", false},   {"10.0.0.1:80", false},  {"", false},
      {"128.0.0.1", false},     {"localhost.evil.com", false}, {"[::2]:80", false},
      // A port that is no port, or brackets that hold no IPv6 address.
      {"127.0.0.1:abc", false}, {"localhost:99999", false}, {"127.0.0.1:", false},
      {"[::1]]]", false},       {"[::1]:", false},       {"[::1]:65536", false},
      {"[::1", false},          {"[127.0.0.1]:80", false}, {"localhost:-1", false},
      {"127.0.0.1:+80", false}, {"[::1]x", false},       {"localhost:65535", true},
  };
  for (const auto& c : cases) EXPECT_EQ(LoopbackHost(c.host), c.ok) << c.host;
}

struct IpcTest : ::testing::Test {
  fs::path dir;
  FakeAPI api;
  std::unique_ptr<httpserver::Server> server;
  std::string token;
  std::shared_ptr<platform::HttpClient> http = platform::NewHttpClient({.timeout = 10s});

  void SetUp() override {
    dir = testing::ScratchPath("ipc");
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (server) server->Close();
    fs::remove_all(dir);
  }
  void Serve(ReportFunc report = {}) {
    auto l = ListenOn(dir, "127.0.0.1:0");
    ASSERT_TRUE(l.has_value()) << l.error().Message();
    token = l->token;
    Served served = NewServer(api, token, std::move(report));
    server = std::make_unique<httpserver::Server>(std::move(l->listener), std::move(served.handler),
                                                  std::move(served.options));
    ASSERT_TRUE(server->Start());
  }
  platform::HttpResponse Call(std::string method, std::string path, std::string body = {},
                              std::optional<std::string> auth = std::nullopt,
                              std::optional<std::string> host = std::nullopt) {
    platform::HttpRequest req{.method = method, .url = "http://" + server->Address() + path};
    req.headers.emplace_back("Authorization", auth.value_or("Bearer " + token));
    if (host) req.headers.emplace_back("Host", *host);
    if (!body.empty() || method == "POST" || method == "PUT") {
      req.body = body;
      req.hasBody = true;
    }
    auto resp = http->Do(Context::Background(), req);
    EXPECT_TRUE(resp.has_value()) << (resp ? "" : resp.error().Message());
    return resp ? *resp : platform::HttpResponse{};
  }
};

// The reads never wait behind the calls that go out to the network.
TEST_F(IpcTest, ReadsAreAnsweredWhileAConnectAndARouteTestAreHeld) {
  Serve();
  api.Hold();
  auto connect = velmora::testing::Async([&] { return Call("POST", "/v1/connect"); });
  auto test = velmora::testing::Async([&] { return Call("POST", "/v1/routes/test", "{}"); });
  bool bothHeld = api.WaitUntilHeld(2);
  if (bothHeld) {
    for (const char* path : {"/v1/status", "/v1/games", "/v1/live"}) {
      EXPECT_EQ(Call("GET", path).status, 200) << path;
    }
    EXPECT_EQ(Call("HEAD", "/v1/status").status, 200);
    EXPECT_EQ(Call("GET", "/v1/nothing").status, 404);
    EXPECT_EQ(Call("GET", "/v1/connect").status, 405);
    EXPECT_EQ(Call("GET", "/v1/status", {}, "Bearer wrong").status, 401);
  }
  api.Release();
  EXPECT_TRUE(bothHeld);
  EXPECT_EQ(connect.get().status, 400);
  EXPECT_EQ(test.get().status, 200);
}

// The status text is kept between polls, but any change, however deep, shows at once.
TEST_F(IpcTest, EveryChangeOfTheStatusShowsInTheNextPoll) {
  Serve();
  core::Status st{.State = "connected", .Engine = "running"};
  st.Routes = {{.ID = "a", .PingMs = 10, .Chosen = true}, {.ID = "b", .PingMs = 20}};
  st.Decisions = {{.GameID = "g", .RegionID = "eu", .UseTunnel = true, .GainMs = 5}};
  std::vector<std::pair<const char*, std::function<void(core::Status&)>>> changes{
      {"state", [](core::Status& s) { s.State = "disconnected"; }},
      {"a route's ping", [](core::Status& s) { s.Routes[1].PingMs = 21; }},
      {"the chosen route", [](core::Status& s) { s.Routes[0].Chosen = false; }},
      {"a decision's gain", [](core::Status& s) { s.Decisions[0].GainMs = 6; }},
      {"an update notice", [](core::Status& s) { s.Update = core::UpdateView{.Latest = "9.9.9"}; }},
      {"own games", [](core::Status& s) { s.OwnGames = true; }},
  };
  api.SetStatus(st);
  std::string before = Call("GET", "/v1/status").body;
  EXPECT_EQ(Call("GET", "/v1/status").body, before);
  for (const auto& [name, change] : changes) {
    change(st);
    api.SetStatus(st);
    std::string after = Call("GET", "/v1/status").body;
    EXPECT_NE(after, before) << name;
    EXPECT_EQ(after, json::Dump(json::From(st)) + "\n") << name;
    before = after;
  }
}

TEST_F(IpcTest, ListenOnWritesDiscoveryFileForLocalUsers) {
  Serve();
  std::ifstream in(dir / "ipc.json");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  auto doc = json::ParseValue(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["addr"], server->Address());
  EXPECT_EQ((*doc)["token"], token);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(text.back(), '}');  // compact, no final line feed
  if (auto mode = testing::PermissionBits(dir / "ipc.json")) {
    EXPECT_EQ(*mode, 0644u);
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("ipc-")) << e.path();
  }
}

TEST_F(IpcTest, ListenOnRemovesItsOwnStaleTemporaries) {
  for (const char* name : {"ipc-42.tmp", "ipc-7.tmp", "state-42.tmp", "ipc-x.tmp"}) {
    std::ofstream(dir / name) << "{";
  }
  Serve();
  EXPECT_FALSE(fs::exists(dir / "ipc-42.tmp"));
  EXPECT_FALSE(fs::exists(dir / "ipc-7.tmp"));
  EXPECT_TRUE(fs::exists(dir / "state-42.tmp"));
  EXPECT_TRUE(fs::exists(dir / "ipc-x.tmp"));
}

TEST_F(IpcTest, ListenOnRefusesNonLoopbackAndBadAddresses) {
  for (const char* addr : {"0.0.0.0:0", "10.1.2.3:0", "localhost:0", "[::]:0"}) {
    auto l = ListenOn(dir, addr);
    ASSERT_FALSE(l.has_value()) << addr;
    EXPECT_EQ(l.error().Message(), "ipc: refusing to listen on a non-loopback address") << addr;
  }
  EXPECT_FALSE(ListenOn(dir, "127.0.0.1").has_value());
  EXPECT_FALSE(fs::exists(dir / "ipc.json"));
}

TEST_F(IpcTest, ListenOnFailsWhenDiscoveryFileCannotBeWritten) {
  auto l = ListenOn(dir / "missing", "127.0.0.1:0");
  EXPECT_FALSE(l.has_value());
}

TEST_F(IpcTest, ShareReadFailureDoesNotStopListening) {
  auto l = ListenOn(dir, "127.0.0.1:0",
                    [](const fs::path&) -> Result<void> { return Fail("no icacls here"); });
  EXPECT_TRUE(l.has_value());
}

TEST_F(IpcTest, HostAndTokenChecks) {
  Serve();
  std::string port = server->Address().substr(server->Address().rfind(':'));
  struct Case {
    std::optional<std::string> auth;
    std::optional<std::string> host;
    int status;
    std::string body;
  } cases[] = {
      {std::nullopt, "evil.example" + port, 403, "forbidden\n"},
      {std::nullopt, "LOCALHOST" + port, 403, "forbidden\n"},
      {std::nullopt, "localhost:1234", 200, ""},
      {std::nullopt, "127.0.0.5", 200, ""},
      {std::nullopt, "[::1]:80", 200, ""},
      {"bearer TOKEN", std::nullopt, 401, "unauthorized\n"},
      {"Bearer  TOKEN", std::nullopt, 401, "unauthorized\n"},
      {"Bearer TOKENx", std::nullopt, 401, "unauthorized\n"},
      {"", std::nullopt, 401, "unauthorized\n"},
  };
  for (auto c : cases) {
    if (c.auth && c.auth->find("TOKEN") != std::string::npos) {
      c.auth->replace(c.auth->find("TOKEN"), 5, token);
    }
    auto r = Call("GET", "/v1/status", "", c.auth, c.host);
    EXPECT_EQ(r.status, c.status) << c.auth.value_or("(token)") << " " << c.host.value_or("");
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST_F(IpcTest, RoutingAnswers) {
  Serve();
  auto status = Call("GET", "/v1/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body.back(), '\n');
  EXPECT_EQ(Call("GET", "/v1/nope").status, 404);
  EXPECT_EQ(Call("GET", "/v1/login").status, 405);
  EXPECT_EQ(Call("HEAD", "/v1/status").status, 200);
  EXPECT_EQ(Call("GET", "/v1/games").body, "[]\n");
  EXPECT_EQ(Call("GET", "/v1/diagnose").body, "[]\n");
  EXPECT_EQ(Call("GET", "/v1/live").body,
            "{\"points\":[],\"route_name\":\"\",\"decisions\":[],\"regions\":[]}\n");
  EXPECT_EQ(Call("POST", "/v1/sync").body, "{\"ok\":true}\n");
}

TEST_F(IpcTest, ReportIsPlainTextBehindTheToken) {
  std::atomic<int> made{0};
  Serve([&made](const Context&) {
    ++made;
    return std::string("Velmora support report\nسلام\n");
  });
  auto r = Call("GET", "/v1/report");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Velmora support report\nسلام\n");
  EXPECT_EQ(Call("GET", "/v1/report", "", "Bearer wrong").status, 401);
  EXPECT_EQ(Call("POST", "/v1/report").status, 405);
  EXPECT_EQ(made.load(), 1);
}

TEST_F(IpcTest, NoReportRouteWithoutABuilder) {
  Serve();
  EXPECT_EQ(Call("GET", "/v1/report").status, 404);
}

TEST_F(IpcTest, BodiesAreCheckedBeforeTheCore) {
  Serve();
  int before = api.calls;
  auto empty = Call("POST", "/v1/routes/test", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "bad json\n");
  EXPECT_EQ(Call("PUT", "/v1/games", R"({"games":"cs2"})").body, "bad json\n");
  EXPECT_EQ(Call("PUT", "/v1/games", "[1]").body, "bad json\n");
  auto big = Call("POST", "/v1/login", std::string(65537, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "too large\n");
  EXPECT_EQ(api.calls, before);

  EXPECT_EQ(Call("POST", "/v1/routes/test", "{}").body, "[]\n");
  EXPECT_FALSE(api.lastFull);
  EXPECT_EQ(Call("POST", "/v1/login", R"({"email":"a@b.c","password":"p w","x":1})").status, 200);
  EXPECT_EQ(api.lastEmail, "a@b.c");
  EXPECT_EQ(api.lastPassword, "p w");
  EXPECT_EQ(Call("PUT", "/v1/route", R"({"id":"e1>r1"})").status, 200);
  EXPECT_EQ(api.lastRoute, "e1>r1");
  // A body of exactly the limit is accepted.
  std::string padded = R"({"games":["a"]})";
  padded += std::string(65536 - padded.size(), ' ');
  EXPECT_EQ(Call("PUT", "/v1/games", padded).status, 200);
  EXPECT_EQ(api.lastGames, (std::vector<std::string>{"a"}));
}

TEST_F(IpcTest, AutoSettingIsReadStrictly) {
  Serve();
  EXPECT_EQ(Call("PUT", "/v1/auto", R"({"enabled":true,"disconnect_after_s":600})").status, 200);
  EXPECT_EQ(Call("GET", "/v1/auto").body, "{\"enabled\":true,\"disconnect_after_s\":600}\n");
  EXPECT_EQ(Call("PUT", "/v1/auto", R"({"disconnect_after_s":0})").status, 200);
  EXPECT_EQ(api.lastAuto, (core::AutoSetting{.Enabled = true, .DisconnectAfterS = 0}));
  int before = api.calls;
  for (const char* body : {R"({"enabled":true,"grace":5})", R"({"enabled":1})",
                           R"({"disconnect_after_s":"300"})", R"({"disconnect_after_s":2.5})",
                           R"([true])", R"(null)"}) {
    auto r = Call("PUT", "/v1/auto", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_NE(r.body.find("\"code\":\"auto_bad_request\""), std::string::npos) << body;
  }
  EXPECT_EQ(Call("PUT", "/v1/auto", "{").body, "bad json\n");
  EXPECT_EQ(api.calls, before);
  EXPECT_EQ(Call("GET", "/v1/auto", "", std::string("Bearer wrong")).status, 401);
}

TEST_F(IpcTest, ErrorsBecomeErrorDocuments) {
  Serve();
  api.fail = core::newError("no_games");
  auto coded = Call("PUT", "/v1/games", R"({"games":[]})");
  EXPECT_EQ(coded.status, 400);
  auto doc = json::ParseValue(coded.body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["code"], "no_games");
  EXPECT_EQ((*doc)["message_fa"], core::msgFA("no_games"));

  api.fail = Wrap(Error("engine: cannot stop"), "core");
  auto plain = Call("POST", "/v1/disconnect");
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, R"({"code":"internal","message_fa":"یه مشکلی پیش اومد؛ دوباره بزن."})"
                        "\n");
}

TEST_F(IpcTest, StrangersAreRefusedOnTheirHeaderWithoutWaitingForTheBody) {
  Serve();
  auto colon = server->Address().rfind(':');
  auto port = static_cast<uint16_t>(std::stoi(server->Address().substr(colon + 1)));
  struct Case {
    std::string name, headers, status;
  } cases[] = {
      {"no token", "Host: 127.0.0.1\r\n", "HTTP/1.1 401"},
      {"wrong token", "Host: 127.0.0.1\r\nAuthorization: Bearer 00\r\n", "HTTP/1.1 401"},
      {"public host", "Host: evil.example\r\nAuthorization: Bearer " + token + "\r\n",
       "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::testing::LoopbackClient client(port);
    // The announced body never comes; the answer must not wait for it.
    client.Write("POST /v1/login HTTP/1.1\r\n" + c.headers +
                 "Content-Length: 60000\r\n\r\n{\"email\":");
    std::string answer = client.ReadUntil("\r\n\r\n", 10s);
    EXPECT_TRUE(answer.starts_with(c.status)) << answer;
  }
  EXPECT_EQ(api.calls, 0);
}

TEST_F(IpcTest, ClientGivingUpCancelsTheRunningOperation) {
  Serve();
  auto colon = server->Address().rfind(':');
  velmora::testing::LoopbackClient client(
      static_cast<uint16_t>(std::stoi(server->Address().substr(colon + 1))));
  std::string req = "POST /v1/connect HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    token + "\r\nContent-Length: 0\r\n\r\n";
  client.Write(req);
  // While the connect runs, a status request on another connection answers.
  for (int i = 0; i < 100 && api.calls == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Call("GET", "/v1/status").status, 200);
  client.Close();
  for (int i = 0; i < 500 && !api.connectCancelled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(api.connectCancelled);
}

}  // namespace
}  // namespace velmora::ipc
