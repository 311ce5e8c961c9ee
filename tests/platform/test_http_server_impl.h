/*
 * Serves each accepted connection in its own coroutine: one request is read, recorded, given to
 * the handler and answered as the reply's fields say. AcceptLoop spawns a Session, which calls
 * Serve on the plain socket or leaves the socket to tlsSession. Sessions take turns at each
 * co_await on one thread, so a handler that blocks holds up the others.
 */
#pragma once
// The test server's insides, shared by its plain and TLS halves.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <mutex>
#include <thread>

#include "test_http_server.h"

namespace velmora::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

struct TestHttpServer::Impl {
  TestHandler handler;
  asio::io_context io;
  // Set when the server speaks TLS: serves one accepted connection.
  std::function<asio::awaitable<void>(Impl&, tcp::socket)> tlsSession;
  // Declared after io because it is built on it and has to be destroyed before it.
  tcp::acceptor acceptor{io};
  std::thread thread;
  uint16_t port = 0;
  mutable std::mutex mu;
  std::vector<TestRequest> requests;  // guarded by mu

  // Keeps a copy for the test's thread and returns another. The lock is gone by the time the
  // handler runs, so a handler may call Requests(). A header sent twice keeps its last value.
  TestRequest Record(const http::request<http::string_body>& req) {
    TestRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.body = req.body();
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(field.value());
    }
    std::lock_guard lock(mu);
    requests.push_back(r);
    return r;
  }

  asio::awaitable<void> HangForever() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The latest time the clock can hold, so the wait lasts until the io_context stops.
    timer.expires_at(asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
  }

  template <class Stream>
  asio::awaitable<void> Serve(Stream& stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(stream, buffer, req, asio::use_awaitable);
    // Recorded before the reply is chosen, so a request that is never answered still shows up in
    // Requests().
    TestReply reply = handler(Record(req));
    if (reply.hang) co_await HangForever();

    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    if (!reply.reason.empty()) res.reason(reply.reason);
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.keep_alive(false);
    if (reply.stallMidBody) {
      // A body of 5 bytes is announced as 10, which leaves the client waiting for the rest. The
      // body must not be empty, as twice nothing is a complete reply.
      res.content_length(reply.body.size() * 2);
      http::response_serializer<http::string_body> head{res};
      co_await http::async_write_header(stream, head, asio::use_awaitable);
      co_await asio::async_write(stream, asio::buffer(reply.body), asio::use_awaitable);
      co_await HangForever();
    }
    res.body() = std::move(reply.body);
    // Derives Content-Length from the body, so the body has to be in place first.
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::use_awaitable);
  }

  asio::awaitable<void> Session(tcp::socket socket) {
    try {
      if (tlsSession) {
        co_await tlsSession(*this, std::move(socket));
      } else {
        co_await Serve(socket);
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
      }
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
