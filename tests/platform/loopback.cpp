#include "loopback.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>
#include <vector>

namespace velmora::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

tcp::endpoint Loopback(uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

}  // namespace

struct LoopbackListener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<tcp::socket> clients;
};

LoopbackListener::LoopbackListener(int backlog) : impl_(std::make_unique<Impl>()) {
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.bind(Loopback(0));
  impl_->acceptor.listen(backlog < 0 ? asio::socket_base::max_listen_connections : backlog);
}

LoopbackListener::~LoopbackListener() = default;

uint16_t LoopbackListener::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LoopbackListener::Addr() const { return "127.0.0.1:" + std::to_string(Port()); }

void LoopbackListener::ConnectClient() {
  impl_->clients.emplace_back(impl_->io).connect(impl_->acceptor.local_endpoint());
}

void LoopbackListener::Close() { impl_->acceptor.close(); }

std::string ClosedLoopbackAddr() {
  LoopbackListener l;
  std::string addr = l.Addr();
  l.Close();
  return addr;
}

struct LoopbackClient::Impl {
  asio::io_context io;
  tcp::socket socket{io};
};

LoopbackClient::LoopbackClient(uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect(Loopback(port));
}

LoopbackClient::~LoopbackClient() = default;

void LoopbackClient::Write(std::string_view bytes) {
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()));
}

std::string LoopbackClient::ReadUntil(std::string_view end, std::chrono::milliseconds timeout) {
  std::string got;
  boost::system::error_code ec;
  char buf[512];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls rather than blocks, so that a peer that never answers ends at the deadline.
  while (got.find(end) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (impl_->socket.available(ec) == 0) {
      if (ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    size_t n = impl_->socket.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

void LoopbackClient::Close() { impl_->socket.close(); }

}  // namespace velmora::testing
