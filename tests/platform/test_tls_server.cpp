#include <array>
#include <boost/asio/ssl.hpp>
#include <type_traits>

#include "test_http_server_impl.h"

namespace velmora::testing {
// Named, not anonymous: g++ flags coroutine frames of templates that hold
// types of an anonymous namespace.
namespace tls_relay {

// One TLS connection and the plain loopback connection that carries its
// decrypted bytes to the server's plain session: the HTTP side is then the
// same code for both kinds of server.
struct TlsPipe {
  asio::ssl::stream<tcp::socket> outer;
  tcp::socket inner;
};

// Two connected loopback sockets; the connection is already queued when the
// accept runs, so neither call waits.
std::pair<tcp::socket, tcp::socket> LoopbackPair(asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket near(io);
  tcp::socket far(io);
  near.connect(acceptor.local_endpoint());
  acceptor.accept(far);
  return {std::move(near), std::move(far)};
}

// Copies bytes one way until the reading side ends, then ends the sending
// half of the other side (all of it for the TLS side, as a plain server
// closes its connection after the answer). Both directions own the pipe.
template <class From, class To>
asio::awaitable<void> Copy([[maybe_unused]] std::shared_ptr<TlsPipe> owner, From& from, To& to) {
  std::array<char, 16384> chunk;
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      auto [wec, written] = co_await asio::async_write(to, asio::buffer(chunk.data(), n),
                                                       asio::as_tuple(asio::use_awaitable));
      if (wec) ec = wec;
    }
    if (ec) break;
  }
  boost::system::error_code ignored;
  if constexpr (std::is_same_v<To, tcp::socket>) {
    to.shutdown(tcp::socket::shutdown_send, ignored);
  } else {
    to.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  }
}

}  // namespace tls_relay

using tls_relay::Copy;
using tls_relay::LoopbackPair;
using tls_relay::TlsPipe;

bool TlsTestServersAvailable() { return true; }

void EnableTls(TestHttpServer::Impl& impl, const TestTls& tls) {
  auto ssl = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ssl->use_certificate_chain(asio::buffer(tls.certChainPem));
  ssl->use_private_key(asio::buffer(tls.keyPem), asio::ssl::context::pem);
  impl.tlsSession = [ssl](TestHttpServer::Impl& self, tcp::socket socket) -> asio::awaitable<void> {
    auto [near, far] = LoopbackPair(self.io);
    auto pipe = std::make_shared<TlsPipe>(TlsPipe{{std::move(socket), *ssl}, std::move(near)});
    co_await pipe->outer.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    asio::co_spawn(self.io, self.ServePlain(std::move(far)), asio::detached);
    asio::co_spawn(self.io, Copy(pipe, pipe->inner, pipe->outer), asio::detached);
    co_await Copy(pipe, pipe->outer, pipe->inner);
  };
}

}  // namespace velmora::testing
