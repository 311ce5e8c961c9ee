// The connection engine. All socket work runs on one io_context thread; handlers
// run on the worker pool and hand their answer back to that thread, except
// those the options say never wait, which run on that thread at once.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <future>
#include <optional>
#include <unordered_map>

#include "base/log.h"
#include "base/worker_pool.h"
#include "httpserver/httpserver.h"
#include "httpserver/wire.h"
#include "platform/platform.h"

namespace velmora::httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Sockets and timers bound to the io_context's own executor rather than the
// type-erased any_io_executor: every completion then takes the scheduler's
// direct path, which is a third of the code to compile.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Acceptor = asio::basic_socket_acceptor<tcp, Executor>;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

namespace {

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// How long a closing connection keeps reading what the client still sends, so
// that unread bytes do not turn the close into a reset that loses the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
// Bytes of pipelined requests read ahead while a handler runs; reading them is
// what notices a client that goes away.
constexpr size_t kReadAheadLimit = 64 * 1024;
// Pauses of the accept loop after a failure for want of resources.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(5);
constexpr auto kLongestAcceptPause = std::chrono::seconds(1);
// At most one log line per this interval for failing accepts.
constexpr auto kAcceptLogEvery = std::chrono::seconds(10);

// An answer the server makes itself, with the headers it is told to set on them.
Response OwnAnswer(const Options& options, int status, std::string text) {
  Response r = Response::Text(status, std::move(text));
  for (const auto& [name, value] : options.answerHeaders) r.SetHeader(name, value);
  return r;
}

// The answer to a connection beyond the cap when every other one is busy,
// written once: it goes out without a connection of its own.
std::string BusyAnswer(const Options& options) {
  Response r = OwnAnswer(options, 503, "busy\n");
  std::string out = "HTTP/1.1 503 Service Unavailable\r\n";
  for (const auto& [name, value] : r.headers) out += Cat(name, ": ", value, "\r\n");
  return Cat(out, "Content-Length: ", r.body.size(), "\r\nConnection: close\r\n\r\n", r.body);
}

// Failures that come from the process or system running short of something,
// which waiting may cure.
bool IsResourceError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

// Counts accept failures and lets one log line through per interval.
class AcceptFailureLog {
 public:
  void Note(const std::string& where, const boost::system::error_code& ec) {
    auto now = Clock::now();
    if (logged_ && now - lastLine_ < kAcceptLogEvery) {
      ++suppressed_;
      return;
    }
    std::string more = suppressed_ ? Cat(" (", suppressed_, " more failures before)") : "";
    log::Print(Cat("httpserver: accept on ", where, ": ", ec.message(), more));
    logged_ = true;
    lastLine_ = now;
    suppressed_ = 0;
  }

 private:
  bool logged_ = false;
  Clock::time_point lastLine_;
  uint64_t suppressed_ = 0;
};

}  // namespace

struct Listener::Impl {
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
  Acceptor acceptor{*io};
  std::string address;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::string Listener::Address() const { return impl_ ? impl_->address : ""; }
uint16_t Listener::Port() const {
  if (!impl_) return 0;
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

velmora::Result<Listener> Listener::Open(std::string_view host, uint16_t port) {
  std::string where = Cat("httpserver: listen on ", host, " port ", port, ": ");
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return Fail(where + "not an IP address");
  try {
    auto impl = std::make_unique<Impl>();
    tcp::endpoint ep(addr, port);
    auto& acc = impl->acceptor;
    if (acc.open(ep.protocol(), ec)) return Fail(where + ec.message());
    if (auto prepared = platform::PrepareListenSocket(acc.native_handle()); !prepared) {
      return Fail(Wrap(prepared.error(), where));
    }
    if (!acc.bind(ep, ec) && !acc.listen(asio::socket_base::max_listen_connections, ec)) {
      impl->address = FormatEndpoint(acc.local_endpoint(ec));
    }
    if (ec) return Fail(where + ec.message());
    return Listener(std::move(impl));
  } catch (const std::exception& e) {
    // Out of descriptors or memory for the event loop itself.
    return Fail(where + e.what());
  }
}

class Connection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(Listener l, Handler h, Options o)
      : listener(std::move(l)), handler(std::move(h)), options(o), busyAnswer(BusyAnswer(options)) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    baseCtx = ctx;
    cancelAll = cancel;
  }

  void Accept();
  void OnAccepted(Socket socket);
  void PauseAccepting(const boost::system::error_code& ec);
  // Closes the connection that has waited longest without a request running,
  // preferring those that never passed the header check; false when none may go.
  bool EvictIdle(bool untrustedOnly);
  void RunIo();
  void CloseAllOnIoThread();
  void Close();

  Listener listener;
  Handler handler;
  Options options;
  const std::string busyAnswer;
  asio::io_context& io() { return *listener.impl_->io; }

  // Every request Context descends from baseCtx, so one call cancels them all.
  Context baseCtx = Context::Background();
  CancelFunc cancelAll;
  WorkerPool pool;

  std::mutex mu;  // guards ioThread, started, closed; never held while joining
  std::thread ioThread;
  bool started = false;
  bool closed = false;

  // Touched on the io thread only.
  bool closing = false;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  Timer acceptPause{io()};
  Duration nextAcceptPause = Duration::zero();
  AcceptFailureLog acceptLog;
};

// One accepted connection: reads requests one after another, runs each handler
// on the pool while watching the socket for the client going away.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server::Impl> server, Socket socket)
      : server_(std::move(server)), socket_(std::move(socket)), expiry_(socket_.get_executor()) {
    boost::system::error_code ec;
    remoteAddr_ = FormatEndpoint(socket_.remote_endpoint(ec));
  }

  void Begin() {
    server_->connections[this] = weak_from_this();
    requestStart_ = Clock::now();
    lastActive_ = requestStart_;
    ReadHeader();
  }

  // Server shutdown or eviction: drops the connection whatever it is doing.
  void Abort() {
    if (cancel_) cancel_.value()();
    Finish();
  }

  // Whether closing it loses no request: nothing runs and no answer is on its way.
  bool Idle() const { return !handlerRunning_ && !answer_ && !finished_; }
  // Whether a request on it has passed the header check.
  bool Trusted() const { return trusted_; }
  Clock::time_point LastActive() const { return lastActive_; }

 private:
  using Step = void (Connection::*)(beast::error_code ec, size_t n);
  // The completion of every read and write of the connection but the watch
  // on the peer: one type, so that each Asio operation is compiled once.
  struct Resume {
    std::shared_ptr<Connection> self;
    Step step;
    void operator()(beast::error_code ec, size_t n) const { (self.get()->*step)(ec, n); }
  };

  const Options& options() const { return server_->options; }

  void ReadSome(size_t bytes, Step then) {
    socket_.async_read_some(buffer_.prepare(bytes), Resume{shared_from_this(), then});
  }
  void Write(asio::const_buffer bytes, Step then) {
    asio::async_write(socket_, bytes, Resume{shared_from_this(), then});
  }

  void WaitForNextRequest() {
    if (buffer_.size() > 0) {
      requestStart_ = Clock::now();
      ReadHeader();
      return;
    }
    SetExpiry(options().idleTimeout > Duration::zero() ? Clock::now() + options().idleTimeout
                                                       : Clock::time_point::max());
    ReadSome(4096, &Connection::OnNextRequest);
  }

  void OnNextRequest(beast::error_code ec, size_t n) {
    if (ec || expired_) return Finish();
    buffer_.commit(n);
    requestStart_ = Clock::now();
    ReadHeader();
  }

  Clock::time_point ReadDeadline(Duration limit) const {
    if (options().readTimeout > Duration::zero()) {
      limit = limit > Duration::zero() ? std::min(limit, options().readTimeout)
                                       : options().readTimeout;
    }
    return limit > Duration::zero() ? requestStart_ + limit : Clock::time_point::max();
  }

  // Reads lie under the connection's expiry, as with Beast's tcp_stream: when
  // it passes, the socket is closed and the pending read fails.
  void SetExpiry(Clock::time_point deadline) {
    ++expiryGen_;
    if (deadline == Clock::time_point::max()) {
      expiry_.cancel();
      return;
    }
    expiry_.expires_at(deadline);
    expiry_.async_wait([weak = weak_from_this(), gen = expiryGen_](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || gen != self->expiryGen_ || self->finished_) return;
      self->expired_ = true;
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  void ReadHeader() {
    reader_.emplace(options().headerLimit, options().bodyLimit);
    SetExpiry(ReadDeadline(options().headerTimeout));
    Read(wire::Until::Header);
  }

  // Reads the request up to `until`, then goes on in OnHeader or OnBody.
  void Read(wire::Until until) {
    until_ = until;
    Parsed(reader_->Parse(buffer_, until_));
  }

  void OnRequestBytes(beast::error_code ec, size_t n) {
    if (expired_) return Finish();
    Parsed(reader_->Received(buffer_, until_, ec, n));
  }

  void Parsed(beast::error_code ec) {
    if (ec == http::error::need_more) {
      socket_.async_read_some(wire::ReadSpace(buffer_),
                              Resume{shared_from_this(), &Connection::OnRequestBytes});
      return;
    }
    if (until_ == wire::Until::Header) return OnHeader(ec);
    OnBody(ec);
  }

  void OnHeader(beast::error_code ec) {
    bool headerIn = !ec || ec == http::error::body_limit;
    if (headerIn && !PassesHeaderCheck()) return;
    if (ec == http::error::body_limit) return Dispatch(true);
    if (ec == http::error::header_limit) {
      return Reject(431, "431 Request Header Fields Too Large");
    }
    if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return Reject(400, "400 Bad Request");
    }
    if (ec) return Finish();
    if (reader_->Done()) return Dispatch(false);
    if (reader_->ExpectsContinue()) {
      SendContinue();
      return;
    }
    ReadBody();
  }

  // Runs the header check; a refusal is answered and ends the connection
  // without reading the body.
  bool PassesHeaderCheck() {
    if (options().headerCheck) {
      if (auto refusal = options().headerCheck(RequestHead())) {
        RefuseWith(std::move(*refusal));
        return false;
      }
    }
    trusted_ = true;
    return true;
  }

  void SendContinue() {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    Write(asio::buffer(kContinue), &Connection::OnContinueSent);
  }

  void OnContinueSent(beast::error_code ec, size_t) {
    if (ec) return Finish();
    ReadBody();
  }

  void ReadBody() {
    SetExpiry(ReadDeadline(Duration::zero()));
    Read(wire::Until::Message);
  }

  void OnBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return Dispatch(true);
    if (ec) return Finish();
    Dispatch(false);
  }

  // Answers a request that cannot be read, then closes.
  void Reject(int status, std::string text) {
    RefuseWith(OwnAnswer(options(), status, std::move(text) + "\n"));
  }

  void RefuseWith(Response res) {
    SetExpiry(Clock::time_point::max());
    keepAlive_ = false;
    if (reader_) isHead_ = reader_->IsHead();
    reader_.reset();
    WriteResponse(std::move(res));
  }

  // The request line and header fields, without the body.
  Request RequestHead() const {
    Request req = reader_->Head();
    req.remoteAddr = remoteAddr_;
    return req;
  }

  Request TakeRequest(bool tooLarge) {
    Request req = RequestHead();
    req.body = reader_->TakeBody();
    req.bodyTooLarge = tooLarge;
    return req;
  }

  void Dispatch(bool tooLarge) {
    SetExpiry(Clock::time_point::max());
    // The rest of an oversized body is never read, so the connection cannot
    // carry another request.
    keepAlive_ = !tooLarge && reader_->KeepAlive();
    isHead_ = reader_->IsHead();
    Request req = TakeRequest(tooLarge);
    reader_.reset();
    if (options().runs && options().runs(req) == Runs::OnIoThread) return AnswerHere(req);

    auto [ctx, cancel] = WithCancel(server_->baseCtx);
    cancel_ = cancel;
    handlerRunning_ = true;
    auto run = [self = shared_from_this(), ctx = ctx, req = std::move(req)]() mutable {
      Response res = self->RunHandler(ctx, req);
      auto& io = self->server_->io();
      asio::post(io, [self = std::move(self), res = std::move(res)]() mutable {
        self->OnHandled(std::move(res));
      });
    };
    bool submitted = false;
    try {
      submitted = server_->pool.Submit(std::move(run));
    } catch (const std::exception& e) {
      // No thread to be had: the request is refused, the server goes on.
      log::Print(Cat("httpserver: no thread for ", remoteAddr_, ": ", e.what()));
      handlerRunning_ = false;
      cancel_.reset();
      return RefuseWith(OwnAnswer(options(), 503, "busy\n"));
    }
    if (!submitted) return Abort();
    WatchPeer();
  }

  // A handler that never waits runs right here: nothing can go away while it
  // runs, so it needs neither a Context of its own nor a watch on the peer.
  void AnswerHere(const Request& req) {
    Response res = RunHandler(server_->baseCtx, req);
    if (server_->closing) keepAlive_ = false;
    WriteResponse(std::move(res));
  }

  Response RunHandler(const Context& ctx, const Request& req) {
    try {
      return server_->handler(ctx, req);
    } catch (const std::exception& e) {
      log::Print(Cat("httpserver: handler for ", req.method, " ", req.path, " failed: ", e.what()));
    } catch (...) {
      log::Print(Cat("httpserver: handler for ", req.method, " ", req.path, " failed"));
    }
    return OwnAnswer(options(), 500, "Internal Server Error\n");
  }

  // While the handler runs, what the client sends next (pipelined requests)
  // is read ahead into the buffer; the end of the stream or an error means
  // the client went away, and its request is cancelled.
  void WatchPeer() {
    if (buffer_.size() >= kReadAheadLimit) return;
    socket_.async_read_some(
        buffer_.prepare(4096), [self = shared_from_this(), gen = requestGen_](beast::error_code ec,
                                                                              size_t n) {
          if (self->finished_) return;
          self->buffer_.commit(n);
          if (gen != self->requestGen_ || !self->handlerRunning_) return;
          if (ec) {
            self->peerGone_ = true;
            if (self->cancel_) self->cancel_.value()();
            return;
          }
          self->WatchPeer();
        });
  }

  void OnHandled(Response res) {
    handlerRunning_ = false;
    ++requestGen_;
    if (cancel_) cancel_.value()();
    cancel_.reset();
    if (finished_) return;
    boost::system::error_code ec;
    socket_.cancel(ec);  // the read-ahead
    // A client that only half-closed still reads the answer; one that reset
    // makes the write fail, which ends the connection.
    if (server_->closing || peerGone_) keepAlive_ = false;
    WriteResponse(std::move(res));
  }

  void WriteResponse(Response res) {
    answer_ = wire::AnswerText(std::move(res), isHead_, keepAlive_);
    Write(asio::buffer(*answer_), &Connection::OnAnswerSent);
  }

  void OnAnswerSent(beast::error_code ec, size_t) {
    answer_.reset();
    lastActive_ = Clock::now();
    if (ec) return Finish();
    if (!keepAlive_) return Linger();
    requestStart_ = lastActive_;
    WaitForNextRequest();
  }

  void Linger() {
    boost::system::error_code ec;
    socket_.shutdown(Socket::shutdown_send, ec);
    if (ec) return Finish();
    SetExpiry(Clock::now() + kLingerTime);
    Drain();
  }

  void Drain() {
    buffer_.clear();
    ReadSome(4096, &Connection::OnDrained);
  }

  void OnDrained(beast::error_code ec, size_t) {
    if (ec || expired_) return Finish();
    Drain();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    server_->connections.erase(this);
    boost::system::error_code ec;
    socket_.shutdown(Socket::shutdown_both, ec);
    socket_.close(ec);
    expiry_.cancel();
  }

  std::shared_ptr<Server::Impl> server_;
  Socket socket_;
  Timer expiry_;
  uint64_t expiryGen_ = 0;
  bool expired_ = false;  // the expiry passed and closed the socket
  beast::flat_buffer buffer_;
  std::string remoteAddr_;
  std::optional<wire::RequestReader> reader_;
  wire::Until until_ = wire::Until::Header;
  std::optional<std::string> answer_;  // the answer on its way
  std::optional<CancelFunc> cancel_;
  Clock::time_point requestStart_;
  Clock::time_point lastActive_;  // accepted, or last answer sent
  uint64_t requestGen_ = 0;
  bool handlerRunning_ = false;
  bool trusted_ = false;
  bool peerGone_ = false;
  bool keepAlive_ = false;
  bool isHead_ = false;
  bool finished_ = false;
};

void Server::Impl::Accept() {
  auto& acceptor = listener.impl_->acceptor;
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, Socket socket) {
    if (self->closing || ec == asio::error::operation_aborted) return;
    if (ec) return self->PauseAccepting(ec);
    self->nextAcceptPause = Duration::zero();
    self->OnAccepted(std::move(socket));
    self->Accept();
  });
}

void Server::Impl::OnAccepted(Socket socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  (void)platform::KeepFromChildren(socket.native_handle());
  if (options.maxConnections > 0 && connections.size() >= options.maxConnections &&
      !EvictIdle(false)) {
    socket.non_blocking(true, ignored);
    socket.send(asio::buffer(busyAnswer), 0, ignored);
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
    return;
  }
  std::make_shared<Connection>(shared_from_this(), std::move(socket))->Begin();
}

void Server::Impl::PauseAccepting(const boost::system::error_code& ec) {
  acceptLog.Note(listener.Address(), ec);
  if (!IsResourceError(ec)) return Accept();  // the client gave up before we took it
  // A descriptor held by a silent stranger is better given to whoever waits;
  // closing one frees it at once.
  if (EvictIdle(true)) return Accept();
  nextAcceptPause = std::clamp<Duration>(nextAcceptPause * 2, kFirstAcceptPause,
                                         kLongestAcceptPause);
  acceptPause.expires_after(nextAcceptPause);
  acceptPause.async_wait([self = shared_from_this()](beast::error_code waitEc) {
    if (waitEc || self->closing) return;
    self->Accept();
  });
}

bool Server::Impl::EvictIdle(bool untrustedOnly) {
  std::shared_ptr<Connection> victim;
  for (auto& [raw, weak] : connections) {
    auto conn = weak.lock();
    if (!conn || !conn->Idle() || (untrustedOnly && conn->Trusted())) continue;
    if (!victim || std::pair(conn->Trusted(), conn->LastActive()) <
                       std::pair(victim->Trusted(), victim->LastActive())) {
      victim = conn;
    }
  }
  if (!victim) return false;
  victim->Abort();
  return true;
}

// Nothing that one event can raise (a failed allocation, a descriptor that
// cannot be had) may end the process: the loop logs it and goes on.
void Server::Impl::RunIo() {
  for (;;) {
    try {
      io().run();
      return;
    } catch (const std::exception& e) {
      log::Print(Cat("httpserver: ", listener.Address(), ": ", e.what()));
    }
  }
}

void Server::Impl::CloseAllOnIoThread() {
  closing = true;
  boost::system::error_code ec;
  listener.impl_->acceptor.close(ec);
  acceptPause.cancel();
  auto open = std::move(connections);
  connections.clear();
  for (auto& [raw, weak] : open) {
    if (auto conn = weak.lock()) conn->Abort();
  }
}

void Server::Impl::Close() {
  cancelAll();
  std::thread io_thread;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
    io_thread = std::move(ioThread);
  }
  if (io_thread.joinable()) {
    std::promise<void> done;
    asio::post(io(), [this, &done] {
      CloseAllOnIoThread();
      done.set_value();
    });
    done.get_future().wait();
  } else {
    CloseAllOnIoThread();
  }
  pool.Stop();
  io().stop();
  if (io_thread.joinable()) io_thread.join();
}

Server::Server(Listener listener, Handler handler, Options options)
    : impl_(std::make_shared<Impl>(std::move(listener), std::move(handler), options)) {}

Server::~Server() {
  Close();
  // Pending completions hold the Impl; dropping them breaks those cycles.
  impl_->connections.clear();
  impl_->io().restart();
  impl_->io().poll();
}

velmora::Result<void> Server::Start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->closed) return {};
  try {
    // Queued first: io_context::run returns at once when it has no work.
    asio::post(impl_->io(), [impl = impl_] {
      if (!impl->closing) impl->Accept();
    });
    impl_->ioThread = std::thread([impl = impl_.get()] { impl->RunIo(); });
  } catch (const std::exception& e) {
    return Fail(Cat("httpserver: serve ", Address(), ": ", e.what()));
  }
  impl_->started = true;
  return {};
}

void Server::Close() { impl_->Close(); }

std::string Server::Address() const { return impl_->listener.Address(); }

}  // namespace velmora::httpserver
