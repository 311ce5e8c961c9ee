#pragma once
// The test server's insides, shared by its plain and TLS halves.

#include <boost/asio.hpp>
#include <functional>
#include <mutex>
#include <thread>

#include "test_http_server.h"

namespace velmora::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TestHttpServer::Impl {
  TestHandler handler;
  asio::io_context io;
  // Set when the server speaks TLS: serves one accepted connection.
  std::function<asio::awaitable<void>(Impl&, tcp::socket)> tlsSession;
  tcp::acceptor acceptor{io};
  std::thread thread;
  uint16_t port = 0;
  mutable std::mutex mu;
  std::vector<TestRequest> requests;  // guarded by mu

  // Answers the connection's first request, then closes it; errors end it
  // quietly (the client went away or refused our certificate).
  asio::awaitable<void> ServePlain(tcp::socket socket);

  asio::awaitable<void> Session(tcp::socket socket) {
    if (!tlsSession) co_return co_await ServePlain(std::move(socket));
    try {
      co_await tlsSession(*this, std::move(socket));
    } catch (const std::exception&) {
      // The client went away or refused our certificate: nothing to answer.
    }
  }

  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, Session(std::move(socket)), asio::detached);
    }
  }
};


// Makes the server speak TLS with the given certificate (test_tls_server.cpp).
void EnableTls(TestHttpServer::Impl& impl, const TestTls& tls);

}  // namespace velmora::testing
