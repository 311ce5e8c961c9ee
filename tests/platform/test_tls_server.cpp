/*
 * Adds TLS to the test server: the certificate chain and key are loaded once into a context, and
 * each connection makes its handshake with it before the common Serve handles the request.
 */
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "test_http_server_impl.h"

namespace velmora::testing {

bool TlsTestServersAvailable() { return true; }

void EnableTls(TestHttpServer::Impl& impl, const TestTls& tls) {
  auto ssl = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ssl->use_certificate_chain(asio::buffer(tls.certChainPem));
  ssl->use_private_key(asio::buffer(tls.keyPem), asio::ssl::context::pem);
  // The function shares ownership of the context, which thus outlives EnableTls.
  impl.tlsSession = [ssl](TestHttpServer::Impl& self, tcp::socket socket) -> asio::awaitable<void> {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), *ssl);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    co_await self.Serve(stream);
    beast::error_code ignored;
    stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  };
}

}  // namespace velmora::testing
