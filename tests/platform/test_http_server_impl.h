#pragma once
// The test server's insides, shared by its plain and TLS halves.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "test_http_server.h"

namespace velmora::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
// Bound to the io_context's own executor, not the type-erased one: far less
// to compile for every completion.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Acceptor = asio::basic_socket_acceptor<tcp, Executor>;

struct TestHttpServer::Impl {
  TestHandler handler;
  asio::io_context io;
  // Set when the server speaks TLS: serves one accepted connection.
  std::function<void(Impl&, Socket)> tlsSession;
  Acceptor acceptor{io};
  std::thread thread;
  uint16_t port = 0;
  mutable std::mutex mu;
  std::vector<TestRequest> requests;  // guarded by mu
  // Sessions told to hang, open until the server stops (io thread only).
  std::vector<std::shared_ptr<void>> hanging;

  // Answers the connection's first request, then closes it; errors end it
  // quietly (the client went away).
  void ServePlain(Socket socket);

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, Socket socket) {
      if (ec) return;
      if (tlsSession) {
        tlsSession(*this, std::move(socket));
      } else {
        ServePlain(std::move(socket));
      }
      Accept();
    });
  }
};

// Makes the server speak TLS with the given certificate (test_tls_server.cpp).
void EnableTls(TestHttpServer::Impl& impl, const TestTls& tls);

}  // namespace velmora::testing
