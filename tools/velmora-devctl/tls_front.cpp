#include "tls_front.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <thread>

namespace velmora::devctl {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kHandshakeTime = std::chrono::seconds(10);

std::string FormatEndpoint(const tcp::endpoint& ep) {
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// One client: TLS handshake, a connection to the backend, then bytes both ways
// until either side ends, which ends the other.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket client, ssl::context& tls, tcp::endpoint backend)
      : tls_(std::move(client), tls), backend_(tls_.get_executor()), timer_(tls_.get_executor()),
        backendAddr_(backend) {}

  void Begin() {
    timer_.expires_after(kHandshakeTime);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->Stop();
    });
    tls_.async_handshake(ssl::stream_base::server,
                         [self = shared_from_this()](boost::system::error_code ec) {
                           self->timer_.cancel();
                           if (ec) return self->Stop();
                           self->backend_.async_connect(
                               self->backendAddr_, [self](boost::system::error_code ec2) {
                                 if (ec2) return self->Stop();
                                 self->PumpFromClient();
                                 self->PumpFromBackend();
                               });
                         });
  }

 private:
  void PumpFromClient() {
    tls_.async_read_some(asio::buffer(fromClient_),
                         [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                           if (ec) return self->Stop();
                           asio::async_write(self->backend_, asio::buffer(self->fromClient_, n),
                                             [self](boost::system::error_code ec2, size_t) {
                                               if (ec2) return self->Stop();
                                               self->PumpFromClient();
                                             });
                         });
  }

  void PumpFromBackend() {
    backend_.async_read_some(asio::buffer(fromBackend_),
                             [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                               if (ec) return self->Stop();
                               asio::async_write(self->tls_, asio::buffer(self->fromBackend_, n),
                                                 [self](boost::system::error_code ec2, size_t) {
                                                   if (ec2) return self->Stop();
                                                   self->PumpFromBackend();
                                                 });
                             });
  }

  void Stop() {
    boost::system::error_code ignored;
    timer_.cancel();
    backend_.close(ignored);
    tls_.lowest_layer().close(ignored);
  }

  ssl::stream<tcp::socket> tls_;
  tcp::socket backend_;
  asio::steady_timer timer_;
  tcp::endpoint backendAddr_;
  std::array<char, 16384> fromClient_;
  std::array<char, 16384> fromBackend_;
};

}  // namespace

struct TlsFront::Impl {
  // Sessions left in the io_context go before the TLS context they use.
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  tcp::endpoint backend;
  std::thread thread;

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<Session>(std::move(socket), tls, backend)->Begin();
      Accept();
    });
  }
};

TlsFront::TlsFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsFront::~TlsFront() { Close(); }

Result<std::unique_ptr<TlsFront>> TlsFront::Open(const std::string& host, uint16_t port,
                                                 const std::string& certFile,
                                                 const std::string& keyFile) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                            ssl::context::no_tlsv1_1,
                        ec);
  if (!ec) impl->tls.use_certificate_chain_file(certFile, ec);
  if (ec) return Fail(Cat("devctl: certificate ", certFile, ": ", ec.message()));
  impl->tls.use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) return Fail(Cat("devctl: key ", keyFile, ": ", ec.message()));

  auto addr = asio::ip::make_address(host, ec);
  if (ec) return Fail(Cat("devctl: listen on ", host, ": not an IP address"));
  tcp::endpoint ep(addr, port);
  auto& acc = impl->acceptor;
  if (!acc.open(ep.protocol(), ec) && !acc.set_option(asio::socket_base::reuse_address(true), ec) &&
      !acc.bind(ep, ec)) {
    acc.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) return Fail(Cat("devctl: listen on ", FormatEndpoint(ep), ": ", ec.message()));
  return std::unique_ptr<TlsFront>(new TlsFront(std::move(impl)));
}

std::string TlsFront::Address() const {
  boost::system::error_code ec;
  return FormatEndpoint(impl_->acceptor.local_endpoint(ec));
}

void TlsFront::Start(const std::string& backendHost, uint16_t backendPort) {
  impl_->backend = tcp::endpoint(asio::ip::make_address(backendHost), backendPort);
  impl_->Accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

void TlsFront::Close() {
  if (!impl_) return;
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->io.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

}  // namespace velmora::devctl
