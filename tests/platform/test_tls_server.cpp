#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <list>
#include <memory>
#include <thread>

#include "test_http_server_impl.h"

namespace velmora::testing {
namespace {

// Two connected loopback sockets; the connection is already queued when the
// accept runs, so neither call waits.
std::pair<Socket, Socket> LoopbackPair(asio::io_context& io) {
  Acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Socket near(io);
  Socket far(io);
  near.connect(acceptor.local_endpoint());
  acceptor.accept(far);
  return {std::move(near), std::move(far)};
}

using TlsStream = asio::ssl::stream<Socket>;

Socket& Transport(Socket& socket) { return socket; }
Socket& Transport(TlsStream& stream) { return stream.next_layer(); }

enum class Flow { Moved, Idle, Ended };

// Copies what `from` has now to `to`. Reads do not wait; the write does,
// so that a TLS record is never cut short.
template <class From, class To>
Flow Pass(From& from, To& to, std::array<char, 16384>& chunk) {
  boost::system::error_code ec;
  size_t n = from.read_some(asio::buffer(chunk), ec);
  if (ec == asio::error::would_block) return Flow::Idle;
  if (n > 0) {
    boost::system::error_code writeEc;
    Transport(to).non_blocking(false, writeEc);
    if (!writeEc) asio::write(to, asio::buffer(chunk.data(), n), writeEc);
    boost::system::error_code ignored;
    Transport(to).non_blocking(true, ignored);
    if (writeEc) ec = writeEc;
  }
  return ec ? Flow::Ended : Flow::Moved;
}

// One TLS connection and the plain loopback connection that carries its
// decrypted bytes to the server's plain session: the HTTP side is then the
// same code for both kinds of server. The relay runs on a thread of its own
// with synchronous TLS calls, a fraction of the code of Asio's asynchronous
// ones. Each direction copies until its reading side ends, then ends the
// sending half of the other side (all of it for the TLS side, as a plain
// server closes its connection after the answer).
class TlsRelay {
 public:
  TlsRelay(TestHttpServer::Impl& server, Socket socket, asio::ssl::context& ssl)
      : server_(server), outer_(std::move(socket), ssl) {
    auto [near, far] = LoopbackPair(server.io);
    inner_ = std::move(near);
    far_ = std::move(far);
    thread_ = std::thread([this] { Run(); });
  }

  // Wakes the relay wherever it waits (the server is stopping), then waits
  // for it; the sockets are closed only once it has ended.
  ~TlsRelay() {
    ::shutdown(outer_.next_layer().native_handle(), SHUT_RDWR);
    ::shutdown(inner_.native_handle(), SHUT_RDWR);
    thread_.join();
  }

 private:
  void Run() {
    boost::system::error_code ec;
    outer_.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) {
      // The plain session runs on the server's own thread.
      asio::post(server_.io, [this] { server_.ServePlain(std::move(far_)); });
      Copy();
    }
    // A refused certificate ends here too.
    outer_.next_layer().shutdown(Socket::shutdown_both, ec);
    inner_.shutdown(Socket::shutdown_both, ec);
  }

  void Copy() {
    boost::system::error_code ec;
    outer_.next_layer().non_blocking(true, ec);
    inner_.non_blocking(true, ec);
    bool fromClient = true;
    bool toClient = true;
    while (fromClient || toClient) {
      Flow up = fromClient ? Pass(outer_, inner_, up_) : Flow::Idle;
      if (up == Flow::Ended) {
        fromClient = false;
        inner_.shutdown(Socket::shutdown_send, ec);
      }
      Flow down = toClient ? Pass(inner_, outer_, down_) : Flow::Idle;
      if (down == Flow::Ended) {
        toClient = false;
        outer_.next_layer().shutdown(Socket::shutdown_both, ec);
      }
      if (up != Flow::Moved && down != Flow::Moved) WaitForBytes(fromClient, toClient);
    }
  }

  // Until a side still open has something to read (or has ended).
  void WaitForBytes(bool fromClient, bool toClient) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    if (fromClient) fds[count++] = {outer_.next_layer().native_handle(), POLLIN, 0};
    if (toClient) fds[count++] = {inner_.native_handle(), POLLIN, 0};
    if (count > 0) ::poll(fds.data(), count, -1);
  }

  TestHttpServer::Impl& server_;
  TlsStream outer_;
  Socket inner_{server_.io};
  Socket far_{server_.io};
  std::array<char, 16384> up_;
  std::array<char, 16384> down_;
  std::thread thread_;
};

// The server's certificate and its relays; the relays end first.
struct TlsSide {
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  std::list<std::unique_ptr<TlsRelay>> relays;  // touched on the server's thread
};

}  // namespace

bool TlsTestServersAvailable() { return true; }

void EnableTls(TestHttpServer::Impl& impl, const TestTls& tls) {
  auto side = std::make_shared<TlsSide>();
  side->ssl.use_certificate_chain(asio::buffer(tls.certChainPem));
  side->ssl.use_private_key(asio::buffer(tls.keyPem), asio::ssl::context::pem);
  impl.tlsSession = [side](TestHttpServer::Impl& self, Socket socket) {
    side->relays.push_back(std::make_unique<TlsRelay>(self, std::move(socket), side->ssl));
  };
}

}  // namespace velmora::testing
