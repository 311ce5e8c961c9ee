#include "test_http_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "test_http_server_impl.h"

namespace velmora::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

TestRequest Record(TestHttpServer::Impl& impl, const http::request<http::string_body>& req) {
  TestRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  r.body = req.body();
  for (const auto& field : req) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = std::string(field.value());
  }
  std::lock_guard lock(impl.mu);
  impl.requests.push_back(r);
  return r;
}

asio::awaitable<void> HangForever() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> Serve(TestHttpServer::Impl& impl, tcp::socket& stream) {
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  co_await http::async_read(stream, buffer, req, asio::use_awaitable);
  TestReply reply = impl.handler(Record(impl, req));
  if (reply.hang) co_await HangForever();

  http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
  if (!reply.reason.empty()) res.reason(reply.reason);
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.keep_alive(false);
  if (reply.stallMidBody) {
    res.content_length(reply.body.size() * 2);
    http::response_serializer<http::string_body> head{res};
    co_await http::async_write_header(stream, head, asio::use_awaitable);
    co_await asio::async_write(stream, asio::buffer(reply.body), asio::use_awaitable);
    co_await HangForever();
  }
  res.body() = std::move(reply.body);
  res.prepare_payload();
  co_await http::async_write(stream, res, asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> TestHttpServer::Impl::ServePlain(tcp::socket socket) {
  try {
    co_await Serve(*this, socket);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  } catch (const std::exception&) {
    // The client went away: nothing to answer.
  }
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
  asio::co_spawn(impl_->io, impl_->AcceptLoop(), asio::detached);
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
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  uint16_t port = acceptor.local_endpoint().port();
  acceptor.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace velmora::testing
