/*
 * Calls the bridge's request handler directly, without a socket, and checks the status, error
 * code, headers and body, and what reached the service side. A Fixture joins the server to a
 * recording backend and to lambdas that play the opener, service starter, report saver and
 * preference store. Call sends a request with a good token and a loopback host unless a test
 * replaces them. Tests set up results on the Fixture first, make the call, then read what was
 * recorded. A request that fails the guard, names no route or has a bad body must leave the
 * backend untouched.
 */
#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/json.h"

namespace velmora::bridge {
namespace {

using httpserver::Request;
using httpserver::Response;
using namespace std::chrono_literals;

// The Fixture hands this to the server and Call sends it by default, so a test for a missing token
// has to pass its own headers.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Records what reached it and the deadline it was given.
class FakeBackend : public Backend {
 public:
  // Taken by Note around the call list and the budget. Tests read the fields directly once the
  // handler has returned.
  std::mutex mu;
  std::vector<std::string> calls;
  // Time left when the call arrived, not a point in time, so it can be compared with a route's
  // limit. Empty until a context with a deadline comes in.
  std::optional<Duration> lastBudget;
  bool lastFull = false;
  // Starts with a marker so that an empty list sent by the page can be told from SetGames never
  // being called.
  std::vector<std::string> lastIds{"untouched"};
  std::vector<core::GameView> games;
  std::optional<Error> fail;
  std::optional<core::UpdateView> update;

  // Records the call before it looks at fail, so a test can count calls that were answered with an
  // error.
  Result<void> Note(const Context& ctx, std::string what) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(what));
    if (auto d = ctx.Deadline()) lastBudget = *d - Clock::now();
    if (fail) return Fail(*fail);
    return {};
  }
  // Shared path of the methods that return data: the call is noted first, and a configured failure
  // wins over the value.
  template <class T>
  Result<T> Value(const Context& ctx, std::string what, T value) {
    if (auto r = Note(ctx, std::move(what)); !r) return Fail(r.error());
    return value;
  }

  Result<core::Status> Status(const Context& ctx) override {
    return Value(ctx, "status", core::Status{.State = "disconnected", .Update = update});
  }
  Result<std::vector<core::GameView>> Games(const Context& ctx) override {
    return Value(ctx, "games", games);
  }
  Result<void> SetGames(const Context& ctx, const std::vector<std::string>& ids) override {
    // Kept before Note runs, so the ids are there even when the call is set to fail.
    lastIds = ids;
    return Note(ctx, "set-games");
  }
  Result<void> SetOwnGame(const Context& ctx, const std::string&, bool) override {
    return Note(ctx, "own-game");
  }
  Result<void> Login(const Context& ctx, const std::string&, const std::string&) override {
    return Note(ctx, "login");
  }
  Result<void> Sync(const Context& ctx) override { return Note(ctx, "sync"); }
  Result<void> Connect(const Context& ctx) override { return Note(ctx, "connect"); }
  Result<void> Disconnect(const Context& ctx) override { return Note(ctx, "disconnect"); }
  Result<void> Logout(const Context& ctx) override { return Note(ctx, "logout"); }
  Result<std::vector<core::RouteView>> TestRoutes(const Context& ctx, bool full) override {
    lastFull = full;
    return Value(ctx, "test", std::vector<core::RouteView>{});
  }
  Result<void> SetRoute(const Context& ctx, const std::string&) override { return Note(ctx, "route"); }
  Result<core::AutoSetting> Auto(const Context& ctx) override {
    return Value(ctx, "auto", core::AutoSetting{.Enabled = true, .DisconnectAfterS = 300});
  }
  Result<void> SetAuto(const Context& ctx, const core::AutoChange& change) override {
    lastAuto = change;
    return Note(ctx, "set-auto");
  }
  // Its fields are optional, which lets a test see whether a key was absent from the request or
  // sent with a value.
  core::AutoChange lastAuto;
  Result<core::LiveView> Live(const Context& ctx) override { return Value(ctx, "live", core::LiveView{}); }
  Result<std::vector<core::Finding>> Diagnose(const Context& ctx) override {
    return Value(ctx, "diagnose", std::vector<core::Finding>{});
  }
  // A test can replace this text, for example with one that contains the run token.
  std::string report = "report text\n";
  Result<std::string> Report(const Context& ctx) override { return Value(ctx, "report", report); }
};

// The lambdas hold this object's address, so a Fixture must stay where it was built and not be
// copied or moved. The server is declared last and thus destroyed first, before the fields its
// callbacks use.
struct Fixture {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::vector<std::string> opened;
  Result<void> openResult{};
  Result<void> startResult{};
  std::vector<std::string> saved;
  // The answer to a saved report carries this path and its last part as the name.
  Result<std::filesystem::path> saveResult{"/home/p/Downloads/Velmora-report-x.txt"};
  Prefs prefs;
  // Each record the setter was asked to store, including those it refused.
  std::vector<Prefs> prefsAsked;
  bool prefsFail = false;
  Server server;

  // The default site has a path and a trailing slash, so link tests must show that the path is
  // kept and the slash is not doubled.
  explicit Fixture(std::string token = kToken, std::string site = "https://velmora.example/base/") {
    // One file for each caching rule: the page and script at the top level, and one each below
    // covers and fonts.
    Files files{{"index.html", "<!doctype html>"}, {"app.js", "1"}, {"covers/cs2.webp", "RIFF"},
                {"fonts/v.woff2", "wOF2"}};
    Options options;
    options.open = [this](const std::string& address) -> Result<void> {
      // Noted before the result is returned, so a failed attempt to open a link is counted as
      // well.
      opened.push_back(address);
      return openResult;
    };
    // Reads startResult at the time of the call, which lets a test change it after the server has
    // been made.
    options.startService = [this](const Context&) { return startResult; };
    options.saveReport = [this](std::string_view text) {
      // The text is kept even if saving then fails; the disk full case counts on finding one
      // entry.
      saved.emplace_back(text);
      return saveResult;
    };
    options.prefs = [this] { return prefs; };
    // The stored record changes on success alone, so a read after a failure must still show the
    // old values.
    options.setPrefs = [this](const Prefs& next) -> Result<Prefs> {
      prefsAsked.push_back(next);
      if (prefsFail) return Fail("disk full");
      prefs = next;
      return prefs;
    };
    options.siteAddress = std::move(site);
    // The version and data folder come back word for word from /api/app.
    server = NewServer(backend, files, std::move(token), "0.4.0", "/data", std::move(options));
  }

  Response Call(std::string method, std::string path, std::string body = "",
                httpserver::Headers headers = {{"X-Velmora-Token", kToken}},
                std::string host = "127.0.0.1:8080") {
    Request req;
    req.method = std::move(method);
    req.path = req.target = std::move(path);
    req.host = std::move(host);
    req.headers = std::move(headers);
    // Mirrors req.host, so the header and the field cannot disagree in a test. Tests that build a
    // Request by hand have to set the two themselves.
    req.headers.emplace_back("Host", req.host);
    req.body = std::move(body);
    // The same background context goes in for each route, so the different budgets the backend
    // sees are set by the handler.
    return server.handler(Context::Background(), req);
  }
};

// Gives an empty string if the body is not JSON, not an object or has no error key. Pages and
// successful answers therefore compare equal to an empty expected code.
std::string ErrorCode(const Response& r) {
  auto doc = json::ParseValue(r.body);
  return doc && doc->is_object() && doc->contains("error") ? (*doc)["error"].get<std::string>() : "";
}

TEST(Guard, Cases) {
  using H = httpserver::Headers;
  // Lacks just the first character, so a comparison that looked at the end of the token alone
  // would let it through.
  std::string shortToken = std::string(kToken).substr(1);
  struct Case {
    const char* name;
    const char *method, *path;
    H headers;
    const char* host;
    int wantStatus;
    const char* wantError;  // "" for a non-JSON or success answer
  };
  H good{{"X-Velmora-Token", kToken}};
  // Host and Origin faults give 403 and a missing or wrong token 401. The host must be an exact
  // loopback name, where LOCALHOST in capitals fails, and a port must be a number in range.
  // Without a token an unlisted /api path gets 401 like a real one, so the answer does not tell
  // which routes exist; with a token it gets 404.
  const Case cases[] = {
      {"LAN host even for a page", "GET", "/index.html", {}, "192.168.1.20:8080", 403, "forbidden"},
      {"rebinding name", "GET", "/api/status", good, "evil.example:8080", 403, "forbidden"},
      {"LOCALHOST in capitals", "GET", "/", {}, "LOCALHOST:80", 403, "forbidden"},
      {"localhost", "GET", "/", {}, "localhost:8080", 200, ""},
      {"IPv6 loopback", "GET", "/", {}, "[::1]:8080", 200, ""},
      {"port that is no number", "GET", "/api/status", good, "127.0.0.1:abc", 403, "forbidden"},
      {"port out of range", "GET", "/api/status", good, "localhost:99999", 403, "forbidden"},
      {"empty port", "GET", "/", {}, "127.0.0.1:", 403, "forbidden"},
      {"stray brackets", "GET", "/", {}, "[::1]]]", 403, "forbidden"},
      {"127.0.0.1 page needs no token", "GET", "/index.html", {}, "127.0.0.1:8080", 200, ""},
      {"token and no origin", "GET", "/api/status", good, "127.0.0.1:8080", 200, ""},
      {"own origin", "GET", "/api/status", H{{"X-Velmora-Token", kToken}, {"Origin", "http://127.0.0.1:8080"}},
       "127.0.0.1:8080", 200, ""},
      {"origin differs in case", "GET", "/api/status",
       H{{"X-Velmora-Token", kToken}, {"Origin", "http://LOCALHOST:8080"}}, "localhost:8080", 403,
       "forbidden"},
      {"foreign origin", "POST", "/api/connect",
       H{{"X-Velmora-Token", kToken}, {"Origin", "http://127.0.0.1:9999"}}, "127.0.0.1:8080", 403,
       "forbidden"},
      {"null origin", "POST", "/api/connect", H{{"X-Velmora-Token", kToken}, {"Origin", "null"}},
       "127.0.0.1:8080", 403, "forbidden"},
      {"token one short", "GET", "/api/status", H{{"X-Velmora-Token", shortToken}}, "127.0.0.1:8080",
       401, "unauthorized"},
      {"no token", "GET", "/api/status", {}, "127.0.0.1:8080", 401, "unauthorized"},
      {"bare /api needs a token", "GET", "/api", {}, "127.0.0.1:8080", 401, "unauthorized"},
      {"unlisted path without token", "GET", "/api/secret", {}, "127.0.0.1:8080", 401, "unauthorized"},
      {"unlisted path with token", "GET", "/api/secret", good, "127.0.0.1:8080", 404, "not_found"},
      {"wrong method with token", "DELETE", "/api/status", good, "127.0.0.1:8080", 404, "not_found"},
      {"wrong method without token", "DELETE", "/api/status", {}, "127.0.0.1:8080", 401,
       "unauthorized"},
      {"HEAD of a GET route", "HEAD", "/api/status", good, "127.0.0.1:8080", 200, ""},
      {"static POST", "POST", "/index.html", {}, "127.0.0.1:8080", 405, ""},
      {"missing file", "GET", "/nothing.js", {}, "127.0.0.1:8080", 404, ""},
  };
  for (const auto& c : cases) {
    // A new Fixture for each row, so the call list checked below starts empty.
    Fixture f;
    Response r = f.Call(c.method, c.path, "", c.headers, c.host);
    EXPECT_EQ(r.status, c.wantStatus) << c.name;
    EXPECT_EQ(ErrorCode(r), c.wantError) << c.name;
    // Refusals must carry the security headers too, so these checks run whatever the status.
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(r.Header("Referrer-Policy"), "no-referrer") << c.name;
    EXPECT_NE(r.Header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos)
        << c.name;
    if (c.wantStatus != 200) {
      EXPECT_TRUE(f.backend->calls.empty()) << c.name;
    }
  }
}

// Plain comparison would find an empty header equal to an empty run token. Such a server must
// refuse its whole API and still hand out the page.
TEST(Guard, EmptyRunTokenMatchesNothing) {
  Fixture f("");
  EXPECT_EQ(f.Call("GET", "/api/status", "", {{"X-Velmora-Token", ""}}).status, 401);
  EXPECT_EQ(f.Call("GET", "/api/app", "", {}).status, 401);
  EXPECT_EQ(f.Call("GET", "/").status, 200);
}

// The guard judges a request by its method, path, host and headers, with no body. A returned
// response is a refusal and an empty result lets the request go on.
TEST(Guard, HeaderCheckAgreesWithTheHandler) {
  Fixture f;
  Request req;
  req.method = "POST";
  req.path = "/api/connect";
  req.host = "127.0.0.1:1";
  EXPECT_EQ(f.server.guard(req)->status, 401);
  req.headers = {{"X-Velmora-Token", kToken}};
  EXPECT_FALSE(f.server.guard(req).has_value());
  // The token is still good here, so the 403 comes from the host alone.
  req.host = "10.0.0.1:1";
  EXPECT_EQ(f.server.guard(req)->status, 403);
}

TEST(Static, CacheHeadersAndTypes) {
  Fixture f;
  struct Case {
    const char* path;
    std::string cache, type;
  };
  // The slash serves index.html. Page and script must not be stored, while covers and fonts may be
  // kept for 86400 seconds, which is one day.
  std::vector<Case> cases{
      {"/", "no-store", "text/html; charset=utf-8"},
      {"/app.js", "no-store", "text/javascript; charset=utf-8"},
      {"/covers/cs2.webp", "private, max-age=86400", "image/webp"},
      {"/fonts/v.woff2", "private, max-age=86400", "font/woff2"},
  };
  for (const auto& c : cases) {
    Response r = f.Call("GET", c.path, "", {});
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.Header("Cache-Control"), c.cache) << c.path;
    EXPECT_EQ(r.Header("Content-Type"), c.type) << c.path;
  }
  EXPECT_EQ(f.Call("GET", "/app.js", "", {}).body, "1");
  EXPECT_EQ(f.Call("GET", "/api/status").Header("Cache-Control"), "no-store");
  // A refused method on a static path has to name the methods that do work.
  EXPECT_EQ(f.Call("POST", "/app.js", "", {}).Header("Allow"), "GET, HEAD");
}

TEST(Static, ATargetWithoutAPathIsNotFound) {
  Fixture f;
  Response r = f.Call("GET", "", "", {});
  EXPECT_EQ(r.status, 404);
  // Relies on the content security policy being the first entry of answerHeaders; reordering that
  // list breaks this line.
  EXPECT_EQ(r.Header("Content-Security-Policy"), f.server.answerHeaders[0].second);
}

TEST(Static, TheServerGetsTheSecurityHeadersForItsOwnAnswers) {
  Fixture f;
  Response page = f.Call("GET", "/app.js", "", {});
  // Without the count, an empty list would let the loop below pass without checking anything.
  ASSERT_EQ(f.server.answerHeaders.size(), 4u);
  for (const auto& [name, value] : f.server.answerHeaders) {
    EXPECT_EQ(page.Header(name), value) << name;
  }
}

TEST(Routes, DeadlinesAndBodies) {
  struct Case {
    const char* name;
    const char *method, *path, *body;
    int wantStatus;
    std::string_view wantCall;  // "" when the backend must not be called
    Duration budget;            // the deadline the backend saw, roughly
  };
  // Plain reads get 15 seconds, actions and the diagnosis 75, and a full route test 240. Bodies
  // differ by route: connect ignores one, a quick test may leave it out, and a choice of games
  // needs an object. Login accepts unknown keys where the auto setting refuses them.
  const Case cases[] = {
      {"status", "GET", "/api/status", "", 200, "status", 15s},
      {"games", "GET", "/api/games", "", 200, "games", 15s},
      {"live", "GET", "/api/live", "", 200, "live", 15s},
      {"diagnose", "GET", "/api/diagnose", "", 200, "diagnose", 75s},
      {"connect", "POST", "/api/connect", "ignored body", 200, "connect", 75s},
      {"quick test without body", "POST", "/api/routes/test", "", 200, "test", 75s},
      {"full test", "POST", "/api/routes/test", R"({"full":true})", 200, "test", 240s},
      {"test body of the wrong type", "POST", "/api/routes/test", R"({"full":"yes"})", 400, "", 0s},
      {"games without body", "PUT", "/api/games", "", 400, "", 0s},
      {"games not an object", "PUT", "/api/games", "[1]", 400, "", 0s},
      {"empty choice", "PUT", "/api/games", R"({"ids":[]})", 200, "set-games", 75s},
      {"login", "POST", "/api/login", R"({"email":"a","password":"b","x":1})", 200, "login", 75s},
      {"login not JSON", "POST", "/api/login", "email=a", 400, "", 0s},
      {"route", "PUT", "/api/route", R"({"id":""})", 200, "route", 75s},
      {"auto", "GET", "/api/auto", "", 200, "auto", 15s},
      {"auto change", "PUT", "/api/auto", R"({"enabled":true,"disconnect_after_s":0})", 200,
       "set-auto", 75s},
      {"auto unknown key", "PUT", "/api/auto", R"({"enabled":true,"x":1})", 400, "", 0s},
      {"auto enabled not a boolean", "PUT", "/api/auto", R"({"enabled":"yes"})", 400, "", 0s},
      {"auto grace not whole", "PUT", "/api/auto", R"({"disconnect_after_s":1.5})", 400, "", 0s},
  };
  for (const auto& c : cases) {
    Fixture f;
    Response r = f.Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.wantStatus) << c.name << ": " << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << c.name;
    EXPECT_TRUE(r.body.ends_with("\n")) << c.name;
    if (c.wantCall.empty()) {
      EXPECT_TRUE(f.backend->calls.empty()) << c.name;
      EXPECT_EQ(ErrorCode(r), "bad_request") << c.name;
      // The backend was not called, so there is no budget to compare and the 0s in these rows has
      // no meaning.
      continue;
    }
    ASSERT_EQ(f.backend->calls.size(), 1u) << c.name;
    EXPECT_EQ(f.backend->calls[0], c.wantCall) << c.name;
    ASSERT_TRUE(f.backend->lastBudget.has_value()) << c.name;
    EXPECT_LE(*f.backend->lastBudget, c.budget) << c.name;
    // The five seconds of slack allow for a slow machine and still keep the limits apart: a 15s
    // route must show more than 10s and at most 15s, far from 75s.
    EXPECT_GT(*f.backend->lastBudget, c.budget - 5s) << c.name;
  }
  // From here on one Fixture serves exact body checks, including key order, the closing line break
  // and empty lists written as [] instead of null.
  Fixture f;
  f.Call("PUT", "/api/games", R"({"ids":[]})");
  // Passes only if the empty list reached SetGames and replaced the marker.
  EXPECT_TRUE(f.backend->lastIds.empty());
  // Neither email nor password is in the body, and the call still goes through: absent keys are
  // not a bad request here.
  EXPECT_EQ(f.Call("POST", "/api/login", R"({"x":1})").body, "{\"ok\":true}\n");
  EXPECT_EQ(f.Call("GET", "/api/games").body, "[]\n");
  EXPECT_EQ(f.Call("GET", "/api/live").body,
            "{\"points\":[],\"route_name\":\"\",\"decisions\":[],\"regions\":[]}\n");
  EXPECT_EQ(f.Call("GET", "/api/app").body, "{\"version\":\"0.4.0\",\"data_dir\":\"/data\"}\n");
  EXPECT_EQ(f.Call("GET", "/api/auto").body, "{\"enabled\":true,\"disconnect_after_s\":300}\n");
  f.Call("PUT", "/api/auto", R"({"disconnect_after_s":600})");
  // A key left out must arrive as unset. If it came as false, changing the delay alone would also
  // switch the feature off.
  EXPECT_FALSE(f.backend->lastAuto.Enabled.has_value());
  EXPECT_EQ(f.backend->lastAuto.DisconnectAfterS, 600);
}

TEST(Routes, PrefsAreReadAndChangedKeyByKey) {
  Fixture f;
  EXPECT_EQ(f.Call("GET", "/api/prefs").body, "{\"notify\":true,\"sign_in\":false}\n");
  // The answer to a change is the full record after it, not just the key that was sent.
  EXPECT_EQ(f.Call("PUT", "/api/prefs", R"({"sign_in":true})").body, "{\"notify\":true,\"sign_in\":true}\n");
  EXPECT_EQ(f.Call("PUT", "/api/prefs", R"({"notify":false,"other":1})").body,
            "{\"notify\":false,\"sign_in\":true}\n");
  // The setter gets complete records, merged from the stored one and the request: sign_in stays
  // true in the second although that request did not mention it.
  EXPECT_EQ(f.prefsAsked, (std::vector<Prefs>{{true, true}, {false, true}}));

  for (const char* bad : {R"({"notify":"yes"})", R"({"sign_in":1})", "[true]", "{"}) {
    Response r = f.Call("PUT", "/api/prefs", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(ErrorCode(r), "bad_request") << bad;
  }
  // Still two, so none of the malformed bodies got as far as the setter.
  EXPECT_EQ(f.prefsAsked.size(), 2u);

  f.prefsFail = true;
  Response refused = f.Call("PUT", "/api/prefs", R"({"notify":true})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(ErrorCode(refused), "prefs_not_saved");
  EXPECT_NE(refused.body.find("این تنظیم ذخیره نشد"), std::string::npos);
  // The refused change must not show: notify is still false from the last one that was saved.
  EXPECT_EQ(f.Call("GET", "/api/prefs").body, "{\"notify\":false,\"sign_in\":true}\n");
}

TEST(Routes, PrefsWithoutTheAppsSettingsAreNotSupported) {
  // Built by hand because a Fixture fills in the preference callbacks. With neither of them set,
  // reading and changing both answer 501.
  Server s = NewServer(std::make_shared<FakeBackend>(), {}, kToken, "0.4.0", "/data", Options{});
  for (auto [method, body] : {std::pair{"GET", ""}, std::pair{"PUT", R"({"notify":true})"}}) {
    Request req;
    req.method = method;
    req.path = req.target = "/api/prefs";
    req.host = "127.0.0.1:8080";
    req.headers = {{"X-Velmora-Token", kToken}, {"Host", req.host}};
    req.body = body;
    EXPECT_EQ(s.handler(Context::Background(), req).status, 501) << method;
  }
}

TEST(Routes, ErrorMapping) {
  struct Case {
    const char* name;
    Error err;
    int wantStatus;
    std::string wantError;
    std::string wantMessage;  // "" to skip
  };
  // An error document from the service keeps its code and message, with the general text in place
  // of an empty one. A failed dial, a lost connection or a 401 from the service counts as
  // service_down, both kinds of timeout as 504, and other failures as 500.
  std::vector<Case> cases{
      {"service error document", Error::Of(core::Error{"not_signed_in", "اول وارد شو"}), 400,
       "not_signed_in", "اول وارد شو"},
      {"service error without message", Error::Of(core::Error{"x", ""}), 400, "x",
       "یه مشکلی پیش اومد؛ دوباره بزن."},
      {"discovery unreadable", Error("velmora service is not reachable: gone", ServiceUnreachable()),
       503, "service_down", ""},
      {"dial failure", Error::Of(localapi::TransportError{localapi::TransportKind::Dial, "refused"}),
       503, "service_down", ""},
      {"connection lost", Error::Of(localapi::TransportError{localapi::TransportKind::Lost, "eof"}),
       503, "service_down", ""},
      {"token refused", Error::Of(localapi::StatusError{"GET", "/v1/status", 401}), 503,
       "service_down", ""},
      {"other status", Error::Of(localapi::StatusError{"GET", "/v1/status", 500}), 500, "internal",
       ""},
      {"deadline", Wrap(DeadlineExceeded(), "localapi: GET /v1/status"), 504, "timeout",
       "ولمورا دیر جواب داد؛ دوباره بزن."},
      {"own limit", Error::Of(localapi::TransportError{localapi::TransportKind::Timeout, "t"}), 504,
       "timeout", ""},
      {"anything else", Error("boom"), 500, "internal", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Status reports this through Note, so one route is enough to run each error through the
    // mapping.
    f.backend->fail = c.err;
    Response r = f.Call("GET", "/api/status");
    EXPECT_EQ(r.status, c.wantStatus) << c.name;
    EXPECT_EQ(ErrorCode(r), c.wantError) << c.name;
    if (!c.wantMessage.empty()) {
      EXPECT_EQ(json::ParseValue(r.body)->at("message_fa"), c.wantMessage) << c.name;
    }
  }
}

TEST(Actions, LaunchOpensOnlyOfferedLinks) {
  Fixture f;
  // The second game has no link. An empty uri in a request equals its LaunchURI, so being offered
  // is not enough and the empty link row must still be refused.
  f.backend->games = {core::GameView{.ID = "cs2", .LaunchURI = "steam://rungameid/730"},
                      core::GameView{.ID = "own", .LaunchURI = ""}};
  struct Case {
    const char* name;
    std::string body;
    int wantStatus;
    std::string wantError;
  };
  std::vector<Case> cases{
      {"offered link", R"({"uri":"steam://rungameid/730"})", 200, ""},
      {"allowed but not offered", R"({"uri":"steam://rungameid/570"})", 400, "launch_not_allowed"},
      {"not a launch link", R"({"uri":"file:///C:/Windows/system32/calc.exe"})", 400,
       "launch_not_allowed"},
      {"empty link", R"({"uri":""})", 400, "launch_not_allowed"},
      {"bad body", R"({"uri":5})", 400, "bad_request"},
  };
  for (const auto& c : cases) {
    // This Fixture serves all the rows, so links opened by an earlier one have to be cleared
    // before the count.
    f.opened.clear();
    Response r = f.Call("POST", "/api/launch", c.body);
    EXPECT_EQ(r.status, c.wantStatus) << c.name << ": " << r.body;
    EXPECT_EQ(ErrorCode(r), c.wantError) << c.name;
    EXPECT_EQ(f.opened.size(), c.wantStatus == 200 ? 1u : 0u) << c.name;
  }
  // The link is allowed this time and only the opening fails, which leads to a 500 instead of
  // launch_not_allowed.
  f.openResult = Fail("no handler");
  Response failed = f.Call("POST", "/api/launch", R"({"uri":"steam://rungameid/730"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(ErrorCode(failed), "internal");
  EXPECT_EQ(json::ParseValue(failed.body)->at("message_fa"),
            "بازی باز نشد: برنامه‌ای که باید بازش کنه راه نیفتاد. خودت بازش کن.")
      << "a handler that could not be started is named, not the general message";
}

TEST(Actions, SiteLinks) {
  struct Case {
    const char* base;
    std::optional<std::string> want;
  };
  // The base loses its query, fragment and trailing slashes before the path is added, and its
  // scheme is put in lower case: /base///?q=1#f becomes /base/signup. No link comes from another
  // scheme, a user part, a space, a line break or an empty host.
  std::vector<Case> cases{
      {"https://velmora.example", "https://velmora.example/signup"},
      {"HTTPS://velmora.example/base///?q=1#f", "https://velmora.example/base/signup"},
      {"http://velmora.example", std::nullopt},
      {"https://user@velmora.example", std::nullopt},
      {"https://velmora.example/a b", std::nullopt},
      {"https://velmora.example/\n", std::nullopt},
      {"https:///path", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteLink(c.base, "/signup"), c.want) << c.base;

  Fixture f;
  EXPECT_EQ(f.Call("POST", "/api/signup").status, 200);
  EXPECT_EQ(f.opened.back(), "https://velmora.example/base/signup");
  // This server has its own token, so the call has to send that one. A site that is not https
  // gives way to the built-in address and the button still works.
  Fixture unsafe("tok", "http://plain.example");
  unsafe.Call("POST", "/api/signup", "", {{"X-Velmora-Token", "tok"}});
  EXPECT_EQ(unsafe.opened.back(), DefaultSiteAddress() + "/signup");
}

TEST(Actions, UpdateOpensTheOfferedOrTheDownloadPage) {
  struct Case {
    const char* offered;  // nullptr: no update record
    std::string want;
  };
  // Derived from the Fixture's site: the trailing slash goes, then a slash and the fragment are
  // added.
  const std::string download = "https://velmora.example/base/#download";
  // An offered address must pass the same kind of checks as a site address but keeps its query and
  // fragment, and loses them when they are empty: get?# becomes get. Whatever fails the checks
  // leads to the download page.
  std::vector<Case> cases{
      {"https://dl.example/v0.5.0/", "https://dl.example/v0.5.0/"},
      {"https://dl.example/get?v=0.5.0&os=win#notes", "https://dl.example/get?v=0.5.0&os=win#notes"},
      {"HTTPS://dl.example/get?v=1", "https://dl.example/get?v=1"},
      {"https://dl.example?v=1", "https://dl.example?v=1"},
      {"https://dl.example/get?#", "https://dl.example/get"},
      {"http://dl.example/v0.5.0", download},
      {"https://user@dl.example/", download},
      {"https://dl.example/a b", download},
      {"", download},
      {nullptr, download},
  };
  for (const auto& c : cases) {
    Fixture f;
    // A null entry leaves the status without an update record, which is not the same case as a
    // record with an empty address.
    if (c.offered) f.backend->update = core::UpdateView{.Latest = "0.5.0", .URL = c.offered};
    EXPECT_EQ(f.Call("POST", "/api/update").status, 200) << (c.offered ? c.offered : "none");
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened.back(), c.want) << (c.offered ? c.offered : "none");
  }
  Fixture down;
  down.backend->update = core::UpdateView{.Latest = "0.5.0", .URL = "https://dl.example/"};
  // The status read fails, so the offered address cannot be known and the download page opens
  // instead of an error being shown.
  down.backend->fail = Error::Of(localapi::TransportError{localapi::TransportKind::Dial, "refused"});
  EXPECT_EQ(down.Call("POST", "/api/update").status, 200);
  EXPECT_EQ(down.opened.back(), download);
  // An ordinary status read may take 15s. This one gets at most 3s, so a slow service cannot hold
  // the click up for long.
  EXPECT_LE(*down.backend->lastBudget, 3s);
}

TEST(Actions, SiteOpensTheSiteRoot) {
  struct Case {
    const char* site;
    std::string want;
  };
  // Exactly one slash ends the address, whether the setting had none or two, and an unusable
  // setting falls back to the built-in site.
  std::vector<Case> cases{
      {"https://velmora.example", "https://velmora.example/"},
      {"https://velmora.example/base//?q=1#f", "https://velmora.example/base/"},
      {"http://velmora.example", DefaultSiteAddress() + "/"},
  };
  for (const auto& c : cases) {
    Fixture f(kToken, c.site);
    EXPECT_EQ(f.Call("POST", "/api/site").status, 200) << c.site;
    ASSERT_EQ(f.opened.size(), 1u) << c.site;
    EXPECT_EQ(f.opened.back(), c.want) << c.site;
    EXPECT_TRUE(f.backend->calls.empty()) << "the site needs nothing of the service";
  }
  Fixture f;
  f.openResult = Fail("no handler");
  EXPECT_EQ(ErrorCode(f.Call("POST", "/api/site")), "internal");
  // Opening the site does not involve the service, but it needs the token all the same.
  EXPECT_EQ(f.Call("POST", "/api/site", "", {}).status, 401);
}

// Every code the bridge answers by itself, with the text a player reads.
TEST(Messages, TheBridgesOwnTable) {
  // Pins the wording of each listed code, so a change to a message has to be made here as well.
  const std::vector<std::pair<std::string, std::string>> table{
      {"service_down",
       "سرویس ولمورا خاموشه. «راه‌اندازی سرویس» رو بزن؛ نشد؟ کامپیوتر رو ری‌استارت کن."},
      {"timeout", "ولمورا دیر جواب داد؛ دوباره بزن."},
      {"internal", "یه مشکلی پیش اومد؛ دوباره بزن."},
      {"unauthorized", "برنامه رو ببند و دوباره باز کن."},
      {"forbidden", "دسترسی رد شد."},
      {"bad_request", "درخواست درست نبود؛ دوباره بزن."},
      {"not_found", "پیدا نشد."},
      {"launch_not_allowed", "این بازی از اینجا باز نمی‌شه؛ خودت بازش کن."},
      {"not_supported", "این کار روی این سیستم نمی‌شه."},
      {"service_start_failed",
       "سرویس راه نیفتاد. کامپیوتر رو ری‌استارت کن؛ نشد؟ ولمورا رو دوباره نصب کن."},
      {"report_failed", "گزارش کامل ساخته نشد؛ دوباره بزن."},
      {"report_save_failed",
       "گزارش توی پوشه‌ی «دانلودها» ذخیره نشد؛ جای خالی دیسک رو چک کن و دوباره بزن."},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(MessageFor(code), text) << code;
  // An unknown code gets the same text as internal, so a code added without a message still shows
  // something readable.
  EXPECT_EQ(MessageFor("no_such_code"), "یه مشکلی پیش اومد؛ دوباره بزن.");

  // The answers carry them: one per code the handler can reach without a backend failure.
  Fixture f;
  // Reads with at, which throws if the key is missing, so an answer without a message fails the
  // test.
  auto message = [](const Response& r) { return json::ParseValue(r.body)->at("message_fa").get<std::string>(); };
  EXPECT_EQ(message(f.Call("PUT", "/api/games", "")), MessageFor("bad_request"));
  EXPECT_EQ(message(f.Call("GET", "/api/nothing")), MessageFor("not_found"));
  EXPECT_EQ(message(f.Call("GET", "/api/status", "", {})), MessageFor("unauthorized"));
  EXPECT_EQ(message(f.Call("GET", "/", "", {}, "192.168.1.2")), MessageFor("forbidden"));
  EXPECT_EQ(message(f.Call("POST", "/api/launch", R"({"uri":"file:///x"})")),
            MessageFor("launch_not_allowed"));
}

TEST(Actions, ServiceStart) {
  struct Case {
    const char* name;
    Result<void> result;
    int wantStatus;
    std::string wantError;
  };
  // A deadline reached while starting the service is a failed start with 500, not the 504 timeout
  // that backend calls give. Just a NotSupported error inside the failure changes the answer, to
  // 501.
  std::vector<Case> cases{
      {"started", {}, 200, ""},
      {"unsupported", Fail(Wrap(NotSupported(), "service start")), 501, "not_supported"},
      {"failed", Fail("access denied"), 500, "service_start_failed"},
      {"too slow", Fail(Wrap(DeadlineExceeded(), "service not running in time")), 500,
       "service_start_failed"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.startResult = c.result;
    Response r = f.Call("POST", "/api/service/start");
    EXPECT_EQ(r.status, c.wantStatus) << c.name;
    EXPECT_EQ(ErrorCode(r), c.wantError) << c.name;
  }
}

}  // namespace
}  // namespace velmora::bridge

namespace velmora::bridge {
namespace {

TEST(Actions, SaveReport) {
  struct Case {
    const char* name;
    std::optional<Error> backendFails;
    std::optional<Error> saveFails;
    int wantStatus;
    std::string wantError;
  };
  // A report refused by the service gives 502 report_failed, while the same status error on
  // /api/status is a 500 internal. Connection faults and timeouts keep their usual codes, so the
  // page can still offer to start the service.
  std::vector<Case> cases{
      {"saved", {}, {}, 200, ""},
      {"service down", Error::Of(localapi::TransportError{localapi::TransportKind::Dial, "no"}), {},
       503, "service_down"},
      {"service slow", Wrap(DeadlineExceeded(), "localapi: GET /v1/report"), {}, 504, "timeout"},
      {"service refused", Error::Of(localapi::StatusError{"GET", "/v1/report", 500}), {}, 502,
       "report_failed"},
      {"disk full", {}, Error("write: no space left on device"), 500, "report_save_failed"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // For rows without a backend error this assigns an empty optional, which leaves the report
    // call successful.
    f.backend->fail = c.backendFails;
    if (c.saveFails) f.saveResult = Fail(*c.saveFails);
    Response r = f.Call("POST", "/api/report");
    EXPECT_EQ(r.status, c.wantStatus) << c.name;
    EXPECT_EQ(ErrorCode(r), c.wantError) << c.name;
    // Fetching comes before saving. A backend failure saves nothing, while the disk full row still
    // shows one attempt, because the callback notes the text first.
    EXPECT_EQ(f.saved.size(), c.backendFails ? 0u : 1u) << c.name;
    if (c.wantStatus == 200) {
      auto doc = json::ParseValue(r.body);
      EXPECT_EQ(doc->at("path"), "/home/p/Downloads/Velmora-report-x.txt") << c.name;
      EXPECT_EQ(doc->at("name"), "Velmora-report-x.txt") << c.name;
    } else {
      EXPECT_EQ(json::ParseValue(r.body)->at("message_fa"), MessageFor(c.wantError)) << c.name;
    }
  }
}

TEST(Actions, TheSavedReportNeverHoldsTheRunToken) {
  Fixture f;
  // The token stands in the text twice, so removing just the first occurrence would not pass.
  f.backend->report = Cat("line with ", kToken, " and again ", kToken, "\n");
  ASSERT_EQ(f.Call("POST", "/api/report").status, 200);
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0].find(kToken), std::string::npos) << f.saved[0];
  // The rest of the report must survive; dropping the whole line would hide the token but lose the
  // content.
  EXPECT_NE(f.saved[0].find("line with"), std::string::npos);
  // Only the page may ask: without the token nothing is fetched or saved.
  Fixture stranger;
  EXPECT_EQ(stranger.Call("POST", "/api/report", "", {}).status, 401);
  EXPECT_TRUE(stranger.saved.empty());
}

TEST(Actions, SaveReportWithoutASaverIsNotSupported) {
  auto backend = std::make_shared<FakeBackend>();
  // Default options have no saveReport callback, unlike those a Fixture sets.
  Server server = NewServer(backend, {}, kToken, "0.4.0", "/data", Options{});
  Request req;
  req.method = "POST";
  req.path = req.target = "/api/report";
  req.host = "127.0.0.1:8080";
  req.headers = {{"X-Velmora-Token", kToken}, {"Host", req.host}};
  EXPECT_EQ(server.handler(Context::Background(), req).status, 501);
  // The missing saver is noticed before the service is asked, so no report is fetched that could
  // not be stored.
  EXPECT_TRUE(backend->calls.empty());
}

}  // namespace
}  // namespace velmora::bridge
