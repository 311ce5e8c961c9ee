#include "test_http_server.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "base/text.h"
#include "httpserver/wire.h"
#include "test_http_server_impl.h"

namespace velmora::testing {
namespace {

namespace wire = httpserver::wire;

// What the test server's requests may hold (Beast's own defaults).
constexpr size_t kHeaderLimit = 8192;
constexpr uint64_t kBodyLimit = 1 << 20;

TestRequest Record(TestHttpServer::Impl& impl, httpserver::Request req) {
  TestRequest r;
  r.method = std::move(req.method);
  r.target = std::move(req.target);
  r.body = std::move(req.body);
  for (auto& [name, value] : req.headers) r.headers[ToLowerASCII(name)] = std::move(value);
  std::lock_guard lock(impl.mu);
  impl.requests.push_back(r);
  return r;
}

// The answer's status line and header: the reply's headers (a name given
// twice keeps its last value), Connection: close, then the length.
std::string AnswerHead(const TestReply& reply, unsigned version, size_t length) {
  httpserver::Response fields;
  for (const auto& [name, value] : reply.headers) {
    if (!EqualFoldASCII(name, "Content-Length") && !EqualFoldASCII(name, "Connection")) {
      fields.SetHeader(name, value);
    }
  }
  if (version >= 11) fields.headers.emplace_back("Connection", "close");
  fields.headers.emplace_back("Content-Length", std::to_string(length));
  std::string out = wire::StatusLine(version, reply.status, reply.reason);
  for (const auto& [name, value] : fields.headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

// One plain connection: reads its first request, answers it as the handler
// says and closes.
class PlainSession : public std::enable_shared_from_this<PlainSession> {
 public:
  PlainSession(TestHttpServer::Impl& impl, Socket socket)
      : impl_(impl), socket_(std::move(socket)) {}

  void Start() { Parsed(request_.Parse(buffer_, wire::Until::Message)); }

 private:
  void Parsed(boost::system::error_code ec) {
    if (ec == boost::beast::http::error::need_more) {
      auto space = wire::ReadSpace(buffer_);
      socket_.async_read_some(space, [self = shared_from_this()](boost::system::error_code readEc,
                                                                 size_t n) {
        self->Parsed(self->request_.Received(self->buffer_, wire::Until::Message, readEc, n));
      });
      return;
    }
    if (ec) return;  // the client went away: nothing to answer
    Answer();
  }

  void Answer() {
    httpserver::Request req = request_.Head();
    req.body = request_.TakeBody();
    TestReply reply;
    try {
      reply = impl_.handler(Record(impl_, std::move(req)));
      if (reply.hang) return Hang();
      // A stalling answer announces twice the body it sends, then hangs.
      size_t length = reply.stallMidBody ? reply.body.size() * 2 : reply.body.size();
      answer_ = AnswerHead(reply, request_.Version(), length) + reply.body;
    } catch (const std::exception&) {
      return;  // a handler that failed, or a status no answer can carry: no answer
    }
    asio::async_write(socket_, asio::buffer(answer_),
                      [self = shared_from_this(), stall = reply.stallMidBody](
                          boost::system::error_code ec, size_t) {
                        if (ec) return;
                        if (stall) return self->Hang();
                        self->socket_.shutdown(Socket::shutdown_both, ec);
                      });
  }

  void Hang() { impl_.hanging.push_back(shared_from_this()); }

  TestHttpServer::Impl& impl_;
  Socket socket_;
  boost::beast::flat_buffer buffer_;
  wire::RequestReader request_{kHeaderLimit, kBodyLimit};
  std::string answer_;
};

}  // namespace

void TestHttpServer::Impl::ServePlain(Socket socket) {
  std::make_shared<PlainSession>(*this, std::move(socket))->Start();
}

TestHttpServer::TestHttpServer(TestHandler handler, std::optional<TestTls> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) EnableTls(*impl_, *tls);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TestHttpServer::~TestHttpServer() {
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t TestHttpServer::Port() const { return impl_->port; }

std::string TestHttpServer::Base() const {
  return std::string(impl_->tlsSession ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

std::vector<TestRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

TestReply Answer(int status, std::string body, std::string reason) {
  TestReply r;
  r.status = status;
  r.body = std::move(body);
  r.reason = std::move(reason);
  return r;
}

TestReply Redirect(int status, std::string location) {
  TestReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

TestReply Hang() {
  TestReply r;
  r.hang = true;
  return r;
}

TestReply StallMidBody(int status, std::string body) {
  TestReply r = Answer(status, std::move(body));
  r.stallMidBody = true;
  return r;
}

std::string RefusingBase() {
  asio::io_context io;
  Acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  uint16_t port = acceptor.local_endpoint().port();
  acceptor.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace velmora::testing
