#include <algorithm>
#include <cctype>

#include "base/flags.h"
#include "base/log.h"
#include "devctl.h"
#include "platform/platform.h"

namespace velmora::devctl {

using httpserver::Request;
using httpserver::Response;

namespace {

constexpr size_t kMaxTokens = 1000;
constexpr size_t kMaxLockRecords = 10000;

Response ErrorAnswer(int status, std::string code) {
  return Response::Json(status, json::Dump(json::From(controlapi::ErrorDoc{std::move(code), ""})));
}

template <class T>
Response Document(const T& doc) {
  return Response::Json(200, json::Dump(json::From(doc)));
}

std::string NormalEmail(std::string_view email) {
  auto begin = email.find_first_not_of(" \t\r\n");
  auto end = email.find_last_not_of(" \t\r\n");
  std::string out(begin == std::string_view::npos ? "" : email.substr(begin, end - begin + 1));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Compares secrets without an early exit, so timing does not reveal a prefix.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Time AsTime(std::chrono::system_clock::time_point t) {
  return Time::At(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

}  // namespace

void to_json(Json& j, const Faults& f) {
  j = Json::object();
  j["fail_status"] = f.failStatus;
  j["fail_doc"] = f.failDoc;
  j["hang"] = f.hang;
  j["malformed"] = f.malformed;
  j["skew"] = FormatDuration(f.skew);
  j["paths"] = f.paths;
}

Result<Faults> ParseFaults(std::string_view text, Faults base) {
  auto parsed = json::ParseValue(text);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_object()) return Fail("devctl: faults: not a JSON object");
  try {
    bool reset = false;
    json::Get(*parsed, "reset", reset);
    if (reset) base = Faults{};
    json::Get(*parsed, "fail_status", base.failStatus);
    json::Get(*parsed, "fail_doc", base.failDoc);
    json::Get(*parsed, "hang", base.hang);
    json::Get(*parsed, "malformed", base.malformed);
    json::Get(*parsed, "paths", base.paths);
    std::string skew;
    json::Get(*parsed, "skew", skew);
    if (!skew.empty()) {
      auto d = ParseDuration(skew);
      if (!d) return Fail(Wrap(d.error(), "devctl: faults: skew"));
      base.skew = *d;
    }
  } catch (const std::exception& e) {
    return Fail(Cat("devctl: faults: ", e.what()));
  }
  if (base.failStatus != 0 && (base.failStatus < 100 || base.failStatus > 599)) {
    return Fail("devctl: faults: fail_status must be an HTTP status");
  }
  return base;
}

ControlServer::ControlServer(DataSet data, Options options, Faults faults)
    : data_(std::move(data)), options_(std::move(options)), faults_(std::move(faults)) {
  auto route = [this](std::string method, std::string path, Response (ControlServer::*fn)(const Request&)) {
    router_.Handle(std::move(method), std::move(path),
                   [this, fn](const Context&, const Request& req) { return (this->*fn)(req); });
  };
  route("POST", "/v1/login", &ControlServer::Login);
  route("GET", "/v1/config", &ControlServer::Config);
  route("GET", "/v1/catalog", &ControlServer::CatalogDoc);
  route("GET", "/v1/probes", &ControlServer::Probes);
  route("GET", "/v1/version", &ControlServer::Version);
  route("GET", "/v1/time", &ControlServer::TimeDoc);
  route("GET", "/dev/faults", &ControlServer::GetFaults);
  route("POST", "/dev/faults", &ControlServer::SetFaults);
}

httpserver::Handler ControlServer::Handler() {
  return [this](const Context& ctx, const Request& req) {
    Response res = [&] {
      if (auto fault = Misbehave(ctx, req)) return *fault;
      return router_.Dispatch(ctx, req);
    }();
    // Only the request line: bodies may carry a password.
    log::Print(Cat("devctl: ", req.method, " ", req.path, " ", res.status));
    return res;
  };
}

std::chrono::system_clock::time_point ControlServer::Now() const {
  return options_.now ? options_.now() : std::chrono::system_clock::now();
}

std::optional<Response> ControlServer::Misbehave(const Context& ctx, const Request& req) {
  Faults f;
  {
    std::lock_guard lock(mu_);
    f = faults_;
  }
  bool applies = f.paths.empty() ? req.path.starts_with("/v1/")
                                 : std::find(f.paths.begin(), f.paths.end(), req.path) != f.paths.end();
  if (!applies) return std::nullopt;
  if (f.hang) {
    ctx.Wait();  // until the client leaves or the server closes
    return Response::Text(503, "gave up\n");
  }
  if (f.failStatus != 0) {
    if (f.failDoc) return ErrorAnswer(static_cast<int>(f.failStatus), "server_error");
    Response page;
    page.status = static_cast<int>(f.failStatus);
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    page.body = Cat("<html><body><h1>", f.failStatus, " error</h1></body></html>\n");
    return page;
  }
  if (f.malformed) return Response::Json(200, R"({"relays": [{"id": "broken")");
  return std::nullopt;
}

bool ControlServer::Authorized(const Request& req) {
  std::string auth = req.Header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!auth.starts_with(kBearer)) return false;
  std::string token = auth.substr(kBearer.size());
  if (token.empty()) return false;
  std::lock_guard lock(mu_);
  bool found = false;
  for (const auto& t : tokens_) found |= SameSecret(token, t);
  for (const auto& t : options_.extraTokens) found |= SameSecret(token, t);
  return found;
}

Response ControlServer::Login(const Request& req) {
  if (req.bodyTooLarge) return ErrorAnswer(400, "bad_request");
  auto body = json::ParseValue(req.body);
  if (!body || !body->is_object()) return ErrorAnswer(400, "bad_request");
  controlapi::LoginRequest login;
  try {
    body->get_to(login);
  } catch (const std::exception&) {
    return ErrorAnswer(400, "bad_request");
  }

  std::string who = NormalEmail(login.Email);
  bool right = !data_.password.empty() && who == NormalEmail(data_.email) &&
               SameSecret(login.Password, data_.password);
  auto now = Now();
  std::string token;
  {
    std::lock_guard lock(mu_);
    if (locks_.size() > kMaxLockRecords) {
      std::erase_if(locks_, [&](const auto& kv) { return kv.second.lockedUntil <= now; });
    }
    auto& state = locks_[who];
    if (state.lockedUntil > now) return ErrorAnswer(403, "locked");
    if (!right) {
      if (options_.lockAfter > 0 && ++state.failures >= options_.lockAfter) {
        state = LockState{.lockedUntil = now + options_.lockFor};
        log::Print("devctl: account locked after repeated bad passwords");
        return ErrorAnswer(403, "locked");
      }
      return ErrorAnswer(401, "bad_login");
    }
    locks_.erase(who);
  }
  auto fresh = platform::RandomHex(32);
  if (!fresh) return ErrorAnswer(500, "internal");
  {
    std::lock_guard lock(mu_);
    if (tokens_.size() >= kMaxTokens) tokens_.erase(tokens_.begin());
    tokens_.push_back(*fresh);
  }
  return Document(controlapi::LoginResponse{
      .DeviceToken = *fresh, .Config = data_.config, .AccountEmail = data_.email});
}

Response ControlServer::Config(const Request& req) {
  if (!Authorized(req)) return ErrorAnswer(401, "bad_token");
  return Document(data_.config);
}

Response ControlServer::CatalogDoc(const Request& req) {
  if (!Authorized(req)) return ErrorAnswer(401, "bad_token");
  return Document(data_.catalog);
}

Response ControlServer::Probes(const Request& req) {
  if (!Authorized(req)) return ErrorAnswer(401, "bad_token");
  auto now = Now();
  controlapi::ProbesDoc doc{.Updated = AsTime(now), .Legs = data_.legs};
  for (auto& leg : doc.Legs) {
    if (leg.UpdatedAt.isZero) leg.UpdatedAt = AsTime(now - std::chrono::seconds(30));
  }
  return Document(doc);
}

Response ControlServer::Version(const Request&) { return Document(data_.version); }

Response ControlServer::TimeDoc(const Request&) {
  Duration skew;
  {
    std::lock_guard lock(mu_);
    skew = faults_.skew;
  }
  auto at = Now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(skew);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return Document(controlapi::TimeDoc{.UnixMs = ms});
}

Response ControlServer::GetFaults(const Request&) {
  std::lock_guard lock(mu_);
  return Document(faults_);
}

Response ControlServer::SetFaults(const Request& req) {
  if (req.bodyTooLarge) return ErrorAnswer(400, "bad_request");
  std::lock_guard lock(mu_);
  auto next = ParseFaults(req.body, faults_);
  if (!next) return Response::Json(400, json::Dump(Json{{"error", "bad_request"},
                                                         {"message_fa", ""},
                                                         {"detail", next.error().Message()}}));
  faults_ = *next;
  log::Print(Cat("devctl: faults now ", json::Dump(json::From(faults_))));
  return Document(faults_);
}

}  // namespace velmora::devctl
