#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <mutex>
#include <optional>
#include <vector>

#include "base/hostport.h"
#include "base/json.h"
#include "httpserver/wire.h"
#include "localapi/localapi.h"
#include "platform/listener.h"
#include "platform/platform.h"
#include "svcwait/svcwait.h"

namespace velmora::localapi {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace wire = httpserver::wire;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
// Bound to the io_context's own executor, not the type-erased one: each
// completion then takes the scheduler's direct path, far less to compile.
using Executor = asio::io_context::executor_type;

constexpr std::string_view kGet = "GET";
constexpr std::string_view kPut = "PUT";
constexpr std::string_view kPost = "POST";

constexpr Duration kCallLimit = 60s;
constexpr Duration kRouteTestLimit = 180s;
// Answers are small JSON documents; this only stops a runaway peer.
constexpr uint64_t kAnswerLimit = 32 << 20;

enum class Stage { Connect, Exchange };

struct Outcome {
  Stage stage = Stage::Connect;
  beast::error_code ec;
  int status = 0;
  std::string body;
  std::optional<Error> notService;  // the listener check refused the connection
};

bool LostConnection(const beast::error_code& ec) {
  // 232: the pipe is being closed (a Windows system error without an Asio name).
  constexpr int kPipeClosing = 232;
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
         (ec.category() == asio::error::get_system_category() && ec.value() == kPipeClosing);
}

TransportKind Classify(const Outcome& out) {
  if (out.ec == beast::error::timeout) return TransportKind::Timeout;
  if (out.stage == Stage::Connect) return TransportKind::Dial;
  if (LostConnection(out.ec)) return TransportKind::Lost;
  return TransportKind::Other;
}

// One connection with its own event loop, so that a call runs on the
// caller's thread and a kept-alive connection can serve a later call.
struct Connection {
  asio::io_context ioc{1};
  asio::basic_stream_socket<tcp, Executor> socket{ioc};
  // The call's deadline while a step runs: when it passes, the socket is
  // closed and the step fails with beast::error::timeout.
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor> timer{ioc};
  bool timedOut = false;
  beast::flat_buffer buffer;
  Clock::time_point idleSince{};
};

// The socket work of one call on its connection's loop: connecting, then
// the request and its answer. Each step ends with out.ec set.
class Exchange {
  using Resolver = asio::ip::basic_resolver<tcp, Executor>;

 public:
  Exchange(Connection& conn, Clock::time_point deadline, Outcome& out)
      : conn_(conn), deadline_(deadline), out_(out) {}

  // The name lookup does not count against the deadline; the connection does.
  void Dial(const std::string& host, const std::string& port) {
    resolver_.async_resolve(host, port, [this](beast::error_code ec, Resolver::results_type found) {
      if (ec) return End(ec);
      Arm();
      auto connected = [this](beast::error_code connectEc, const tcp::endpoint&) { End(connectEc); };
      asio::async_connect(conn_.socket, found, connected);
    });
  }

  void RoundTrip(const std::string& request) {
    out_.stage = Stage::Exchange;
    Arm();
    asio::async_write(conn_.socket, asio::buffer(request), [this](beast::error_code ec, size_t) {
      if (ec) return End(ec);
      Parsed(answer_.Parse(conn_.buffer, wire::Until::Message));
    });
  }

  // After a RoundTrip without error: the answer.
  wire::ResponseReader& Answer() { return answer_; }

 private:
  void Arm() {
    conn_.timedOut = false;
    conn_.timer.expires_at(deadline_);
    conn_.timer.async_wait([&conn = conn_](beast::error_code ec) {
      if (ec) return;
      conn.timedOut = true;
      conn.socket.close(ec);
    });
  }

  void End(beast::error_code ec) {
    conn_.timer.cancel();
    out_.ec = conn_.timedOut ? beast::error::timeout : ec;
  }

  void Parsed(beast::error_code ec) {
    if (ec != http::error::need_more) return End(ec);
    conn_.socket.async_read_some(wire::ReadSpace(conn_.buffer), [this](beast::error_code readEc,
                                                                      size_t n) {
      Parsed(answer_.Received(conn_.buffer, wire::Until::Message, readEc, n));
    });
  }

  Connection& conn_;
  Clock::time_point deadline_;
  Outcome& out_;
  Resolver resolver_{conn_.ioc};
  wire::ResponseReader answer_{kAnswerLimit};
};

// Runs what `start` queues on the connection's loop until it ends or `ctx`
// does; false when `ctx` ended it (the connection is then unusable).
template <class Start>
bool RunOn(const Context& ctx, Connection& conn, Start start) {
  conn.ioc.restart();
  start();
  DoneRegistration stop = ctx.OnDone([&conn] { conn.ioc.stop(); });
  conn.ioc.run();
  return !ctx.Done();
}

// The request as Beast writes it for these methods: the length whenever
// there is a body, and for PUT and POST always.
std::string RequestText(std::string_view method, std::string_view path, const Client& client,
                        const std::string* body) {
  std::string text = Cat(method, " ", path, " HTTP/1.1\r\nHost: ", client.Base().substr(7),
                         "\r\nAuthorization: Bearer ", client.Token(), "\r\n");
  bool sized = (body && !body->empty()) || method == kPut || method == kPost;
  if (sized) text += Cat("Content-Length: ", body ? body->size() : 0, "\r\n");
  text += "\r\n";
  if (body) text += *body;
  return text;
}

}  // namespace

// Reads are repeated every few seconds by the page; keeping their connection
// open spares the service a connection per poll. Room for as many idle ones
// as the bridge has requests at once under load, so that a burst of reads
// does not turn into a burst of new connections.
struct Client::Pool {
  static constexpr size_t kMaxIdle = 16;
  static constexpr Duration kMaxIdleTime = 30s;

  std::unique_ptr<Connection> Take() {
    std::lock_guard lock(mu);
    while (!idle.empty()) {
      auto conn = std::move(idle.back());
      idle.pop_back();
      if (Clock::now() - conn->idleSince < kMaxIdleTime) return conn;
    }
    return nullptr;
  }
  void Put(std::unique_ptr<Connection> conn) {
    conn->idleSince = Clock::now();
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(conn));
  }

  std::mutex mu;  // guards idle
  std::vector<std::unique_ptr<Connection>> idle;
};

Client::Client(std::string base, std::string token, ListenerCheck check)
    : base_(std::move(base)),
      token_(std::move(token)),
      check_(std::move(check)),
      pool_(std::make_shared<Pool>()) {}

namespace {

// The base's host and port: "http://host:port".
Result<std::pair<std::string, std::string>> Target(const std::string& base) {
  constexpr std::string_view kScheme = "http://";
  if (!std::string_view(base).starts_with(kScheme)) {
    return Fail(Cat("localapi: base address ", base, " is not http"));
  }
  auto split = SplitHostPort(std::string_view(base).substr(kScheme.size()));
  if (!split) return Fail(Wrap(split.error(), "localapi: base address"));
  return split;
}

// One request with the bearer token; the answer whatever its status, or the
// transport failure classified, or the caller's cancellation. Only reads
// reuse a kept-alive connection: when that one turns out closed, the read is
// repeated once on a new connection. Other requests always get a new one, so
// that an action is never sent twice.
Result<Outcome> Send(const Context& ctx, const Client& client, std::string_view method,
                     std::string_view path, const std::string* body, Duration limit) {
  auto target = Target(client.Base());
  if (!target) return Fail(target.error());
  const std::string request = RequestText(method, path, client, body);

  Clock::time_point deadline = Clock::now() + limit;
  bool callerDeadline = false;
  if (auto d = ctx.Deadline(); d && *d < deadline) {
    deadline = *d;
    callerDeadline = true;
  }
  std::string what = Cat("localapi: ", method, " ", path);
  const bool reusable = method == kGet;
  Client::Pool& pool = client.ConnectionPool();

  auto exchange = [&](std::unique_ptr<Connection> conn, bool fresh) -> Outcome {
    Outcome out;
    Exchange steps(*conn, deadline, out);
    if (fresh && !RunOn(ctx, *conn, [&] { steps.Dial(target->first, target->second); })) return out;
    if (out.ec) return out;
    if (fresh && client.Check()) {
      // Checked on the address actually reached, before the token or a body leaves.
      beast::error_code ec;
      auto peer = conn->socket.remote_endpoint(ec);
      if (ec) {
        out.notService = Error(Cat("peer address: ", ec.message()));
        return out;
      }
      if (auto checked = client.Check()(peer.address().to_string(), peer.port()); !checked) {
        out.notService = checked.error();
        return out;
      }
    }
    if (!RunOn(ctx, *conn, [&] { steps.RoundTrip(request); })) return out;
    if (out.ec) return out;
    auto& answer = steps.Answer();
    out.status = answer.Status();
    out.body = answer.TakeBody();
    if (reusable && answer.KeepAlive()) pool.Put(std::move(conn));
    return out;
  };

  Outcome out;
  bool answered = false;
  if (auto idle = reusable ? pool.Take() : nullptr) {
    out = exchange(std::move(idle), false);
    answered = !out.ec || ctx.Done() || out.ec == beast::error::timeout;
  }
  if (!answered) out = exchange(std::make_unique<Connection>(), true);
  if (auto err = ctx.Err()) return Fail(Wrap(*err, what));
  // The socket's timer may fire a moment before the caller's context notices
  // the same deadline: it is still the caller's deadline that passed.
  if (out.ec == beast::error::timeout && callerDeadline) return Fail(Wrap(DeadlineExceeded(), what));
  if (out.notService) {
    return Fail(Error::Of(TransportError{TransportKind::NotService,
                                         Cat(what, ": ", out.notService->Message())}));
  }
  if (out.ec) {
    return Fail(Error::Of(TransportError{Classify(out), Cat(what, ": ", out.ec.message())}));
  }
  return out;
}

struct ErrDoc {
  std::string code;
  std::string message_fa;
};
void from_json(const Json& j, ErrDoc& d) {
  json::Get(j, "code", d.code);
  json::Get(j, "message_fa", d.message_fa);
}

// Any answer but 200: the service's error record when the body is one, else
// the bare status.
Error Refusal(std::string_view method, std::string_view path, const Outcome& out) {
  auto doc = json::Parse<ErrDoc>(out.body);
  if (doc && !doc->code.empty()) return Error::Of(core::Error{doc->code, doc->message_fa});
  return Error::Of(StatusError{std::string(method), std::string(path), out.status});
}

template <class T>
Result<T> Call(const Context& ctx, const Client& client, std::string_view method,
               std::string_view path, const Json* body, Duration limit = kCallLimit) {
  std::string text;
  if (body) text = json::Dump(*body);
  auto out = Send(ctx, client, method, path, body ? &text : nullptr, limit);
  if (!out) return Fail(out.error());
  if (out->status != 200) return Fail(Refusal(method, path, *out));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    auto value = json::Parse<T>(out->body);
    if (!value) return Fail(Wrap(value.error(), Cat("localapi: ", path)));
    return value;
  }
}

struct discovery {
  std::string addr;
  std::string token;
};
void from_json(const Json& j, discovery& d) {
  json::Get(j, "addr", d.addr);
  json::Get(j, "token", d.token);
}

}  // namespace

std::string StatusError::Text() const { return Cat("ipc: ", Method, " ", Path, ": status ", Code); }

Result<Client> Dial(const std::filesystem::path& dir) {
  return Dial(dir, ServiceListenerCheck(dir / "ipc.json"));
}

Result<Client> Dial(const std::filesystem::path& dir, ListenerCheck check) {
  auto text = platform::ReadFile(dir / "ipc.json");
  if (!text) return Fail(text.error());
  auto found = json::Parse<discovery>(*text);
  if (!found) return Fail(found.error());
  return Client("http://" + found->addr, found->token, std::move(check));
}

ListenerCheck ServiceListenerCheck(const std::filesystem::path& discoveryFile) {
  return [discoveryFile](const std::string& ip, uint16_t port) -> Result<void> {
    auto verdict = platform::CheckServiceListener(ip, port, discoveryFile, svcwait::kServiceName);
    // A system that cannot tell is treated as a stranger: the player's
    // password must not go to a program we cannot vouch for.
    if (!verdict) {
      return Fail(Wrap(verdict.error(), Cat("cannot tell who listens on ", JoinHostPort(ip, port))));
    }
    if (!verdict->isService) {
      return Fail(Cat("the program listening on ", JoinHostPort(ip, port), " is not the service (",
                      verdict->found, ", the service is ", verdict->expected, ")"));
    }
    return {};
  };
}

Result<core::Status> Client::Status(const Context& ctx) const {
  return Call<core::Status>(ctx, *this, kGet, "/v1/status", nullptr);
}
Result<std::vector<core::GameView>> Client::Games(const Context& ctx) const {
  return Call<std::vector<core::GameView>>(ctx, *this, kGet, "/v1/games", nullptr);
}
Result<void> Client::SetGames(const Context& ctx, const std::vector<std::string>& ids) const {
  Json body;
  body["games"] = ids;
  return Call<void>(ctx, *this, kPut, "/v1/games", &body);
}
Result<void> Client::SetOwnGame(const Context& ctx, const std::string& exe, bool add) const {
  Json body;
  body["exe"] = exe;
  body["add"] = add;
  return Call<void>(ctx, *this, kPost, "/v1/own-games", &body);
}
Result<void> Client::Login(const Context& ctx, const std::string& email,
                           const std::string& password) const {
  Json body;
  body["email"] = email;
  body["password"] = password;
  return Call<void>(ctx, *this, kPost, "/v1/login", &body);
}
Result<void> Client::Sync(const Context& ctx) const {
  return Call<void>(ctx, *this, kPost, "/v1/sync", nullptr);
}
Result<void> Client::Connect(const Context& ctx) const {
  return Call<void>(ctx, *this, kPost, "/v1/connect", nullptr);
}
Result<void> Client::Disconnect(const Context& ctx) const {
  return Call<void>(ctx, *this, kPost, "/v1/disconnect", nullptr);
}
Result<void> Client::Logout(const Context& ctx) const {
  return Call<void>(ctx, *this, kPost, "/v1/logout", nullptr);
}
Result<std::vector<core::RouteView>> Client::TestRoutes(const Context& ctx, bool full) const {
  Json body;
  body["full"] = full;
  return Call<std::vector<core::RouteView>>(ctx, *this, kPost, "/v1/routes/test", &body,
                                            kRouteTestLimit);
}
Result<void> Client::SetRoute(const Context& ctx, const std::string& id) const {
  Json body;
  body["id"] = id;
  return Call<void>(ctx, *this, kPut, "/v1/route", &body);
}
Result<core::AutoSetting> Client::Auto(const Context& ctx) const {
  return Call<core::AutoSetting>(ctx, *this, kGet, "/v1/auto", nullptr);
}
Result<void> Client::SetAuto(const Context& ctx, const core::AutoChange& change) const {
  Json body = change;
  return Call<void>(ctx, *this, kPut, "/v1/auto", &body);
}
Result<core::LiveView> Client::Live(const Context& ctx) const {
  return Call<core::LiveView>(ctx, *this, kGet, "/v1/live", nullptr);
}
Result<std::vector<core::Finding>> Client::Diagnose(const Context& ctx) const {
  return Call<std::vector<core::Finding>>(ctx, *this, kGet, "/v1/diagnose", nullptr);
}

Result<std::string> Client::Report(const Context& ctx) const {
  auto out = Send(ctx, *this, kGet, "/v1/report", nullptr, kCallLimit);
  if (!out) return Fail(out.error());
  if (out->status != 200) return Fail(Refusal(kGet, "/v1/report", *out));
  return std::move(out->body);
}

}  // namespace velmora::localapi
