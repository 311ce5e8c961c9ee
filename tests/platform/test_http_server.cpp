#include "test_http_server.h"

#include "test_http_server_impl.h"

namespace velmora::testing {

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
