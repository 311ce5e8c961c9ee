#include <memory>
#include <optional>
#include <variant>

#include "base/json.h"
#include "base/text.h"
#include "ipc/answer_text.h"
#include "ipc/ipc.h"

namespace velmora::ipc {

namespace {

using httpserver::Request;
using httpserver::Response;

struct LoginBody {
  std::string email, password;
};
struct GamesBody {
  std::vector<std::string> games;
};
struct OwnGameBody {
  std::string exe;
  bool add = false;
};
struct TestBody {
  bool full = false;
};
struct RouteBody {
  std::string id;
};

void from_json(const Json& j, LoginBody& b) {
  json::Get(j, "email", b.email);
  json::Get(j, "password", b.password);
}
void from_json(const Json& j, GamesBody& b) { json::Get(j, "games", b.games); }
void from_json(const Json& j, OwnGameBody& b) {
  json::Get(j, "exe", b.exe);
  json::Get(j, "add", b.add);
}
void from_json(const Json& j, TestBody& b) { json::Get(j, "full", b.full); }
void from_json(const Json& j, RouteBody& b) { json::Get(j, "id", b.id); }

Response JSONAnswer(int status, const Json& body) {
  return Response::Json(status, json::Dump(body) + "\n");
}

Response OK() { return JSONAnswer(200, Json{{"ok", true}}); }

// The error document: the Core's code and message, or "internal".
Response ErrorAnswer(const Error& err) {
  Json doc = Json::object();
  if (const auto* e = As<core::Error>(err)) {
    doc["code"] = e->Code;
    doc["message_fa"] = e->MessageFA;
  } else {
    doc["code"] = "internal";
    doc["message_fa"] = core::generalMessage();
  }
  return JSONAnswer(400, doc);
}

Response Reply(const Result<void>& r) { return r ? OK() : ErrorAnswer(r.error()); }

// Decodes the request body into B, or gives the 413/400 answer.
template <class B>
std::variant<B, Response> ReadBody(const Request& req) {
  if (req.bodyTooLarge) return Response::Text(413, "too large\n");
  auto value = json::ParseValue(req.body);
  if (!value || !(value->is_object() || value->is_null())) {
    return Response::Text(400, "bad json\n");
  }
  try {
    B body{};
    if (value->is_object()) from_json(*value, body);
    return body;
  } catch (const std::exception&) {
    return Response::Text(400, "bad json\n");
  }
}

// Wraps a handler that needs the decoded body B.
template <class B, class F>
httpserver::Handler WithBody(F f) {
  return [f](const Context& ctx, const Request& req) -> Response {
    auto body = ReadBody<B>(req);
    if (auto* answer = std::get_if<Response>(&body)) return std::move(*answer);
    return f(ctx, std::get<B>(body));
  };
}

// The automatic connect's change, read strictly (a setting changed by what
// the player chose); a refusal carries the Core's code.
std::variant<core::AutoChange, Response> ReadAutoChange(const Request& req) {
  if (req.bodyTooLarge) return Response::Text(413, "too large\n");
  auto value = json::ParseValue(req.body);
  if (!value) return Response::Text(400, "bad json\n");
  try {
    return value->get<core::AutoChange>();
  } catch (const std::exception&) {
    return ErrorAnswer(core::newError("auto_bad_request"));
  }
}

std::shared_ptr<httpserver::Router> Routes(core::API& api, const ReportFunc& report) {
  auto r = std::make_shared<httpserver::Router>();
  auto statusText = std::make_shared<TextOf<core::Status>>("\n");
  auto liveText = std::make_shared<LiveText>();
  // The reads marked kHere never wait on the network: they are answered on the I/O thread.
  constexpr auto kHere = httpserver::Runs::OnIoThread;
  if (report) {
    r->Handle("GET", "/v1/report", [report](const Context& ctx, const Request&) {
      return Response::Text(200, report(ctx));
    });
  }
  r->Handle("GET", "/v1/status", [&api, statusText](const Context&, const Request&) {
    return Response::Json(200, statusText->For(api.SharedStatus()));
  }, kHere);
  r->Handle("GET", "/v1/diagnose", [&api](const Context& ctx, const Request&) {
    return JSONAnswer(200, json::From(api.Diagnose(ctx)));
  });
  r->Handle("POST", "/v1/login", WithBody<LoginBody>([&api](const Context& ctx, const LoginBody& b) {
              return Reply(api.Login(ctx, b.email, b.password));
            }));
  r->Handle("POST", "/v1/sync",
            [&api](const Context& ctx, const Request&) { return Reply(api.Sync(ctx)); });
  r->Handle("PUT", "/v1/games", WithBody<GamesBody>([&api](const Context&, const GamesBody& b) {
              return Reply(api.SetGames(b.games));
            }));
  r->Handle("POST", "/v1/own-games",
            WithBody<OwnGameBody>([&api](const Context&, const OwnGameBody& b) {
              return Reply(api.SetOwnGame(b.exe, b.add));
            }));
  r->Handle("POST", "/v1/connect",
            [&api](const Context& ctx, const Request&) { return Reply(api.Connect(ctx)); });
  r->Handle("POST", "/v1/disconnect",
            [&api](const Context&, const Request&) { return Reply(api.Disconnect()); });
  r->Handle("POST", "/v1/logout",
            [&api](const Context&, const Request&) { return Reply(api.Logout()); });
  r->Handle("POST", "/v1/routes/test",
            WithBody<TestBody>([&api](const Context& ctx, const TestBody& b) {
              auto views = api.TestRoutes(ctx, b.full);
              if (!views) return ErrorAnswer(views.error());
              return JSONAnswer(200, json::From(*views));
            }));
  r->Handle("GET", "/v1/games", [&api](const Context&, const Request&) {
    return JSONAnswer(200, json::From(api.Games()));
  }, kHere);
  r->Handle("GET", "/v1/live", [&api, liveText](const Context&, const Request&) {
    return Response::Json(200, liveText->For(api.Live()));
  }, kHere);
  r->Handle("GET", "/v1/auto", [&api](const Context&, const Request&) {
    return JSONAnswer(200, json::From(api.Auto()));
  });
  r->Handle("PUT", "/v1/auto", [&api](const Context&, const Request& req) {
    auto change = ReadAutoChange(req);
    if (auto* answer = std::get_if<Response>(&change)) return std::move(*answer);
    return Reply(api.SetAuto(std::get<core::AutoChange>(change)));
  });
  r->Handle("PUT", "/v1/route", WithBody<RouteBody>([&api](const Context&, const RouteBody& b) {
              return Reply(api.SetRoute(b.id));
            }));
  return r;
}

// Host and token: the answer that refuses a request, or nothing.
httpserver::HeaderCheck Guard(const std::string& token) {
  std::string expected = "Bearer " + token;
  return [expected](const Request& req) -> std::optional<Response> {
    if (!LoopbackHost(req.host)) return Response::Text(403, "forbidden\n");
    if (!ConstantTimeEqual(req.Header("Authorization"), expected)) {
      return Response::Text(401, "unauthorized\n");
    }
    return std::nullopt;
  };
}

}  // namespace

Served NewServer(core::API& api, const std::string& token, ReportFunc report) {
  auto router = Routes(api, report);
  auto guard = Guard(token);
  Served served{.handler = [router, guard](const Context& ctx, const Request& req) -> Response {
                  if (auto refusal = guard(req)) return std::move(*refusal);
                  return router->Dispatch(ctx, req);
                },
                .options = ServerOptions(token)};
  // Refusals never get here: the header check has answered them on the I/O thread.
  served.options.runs = [router](const Request& req) { return router->Where(req); };
  return served;
}

httpserver::Options ServerOptions(const std::string& token) {
  using namespace std::chrono_literals;
  return httpserver::Options{
      .headerTimeout = 10s,
      // A body of at most 64 KiB from a local program needs no longer.
      .readTimeout = 20s,
      // The app asks every 2 s while its window is open.
      .idleTimeout = 30s,
      .headerLimit = 64 * 1024,
      .bodyLimit = 65536,
      .maxConnections = 64,
      .headerCheck = Guard(token),
  };
}

}  // namespace velmora::ipc
