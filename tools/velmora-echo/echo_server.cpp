#include "echo_server.h"

#include <boost/asio.hpp>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "pkg/udpecho/udpecho.h"

namespace velmora::echoserver {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes WithSequence(Bytes packet, uint32_t seq) {
  udpecho::PutSequence(packet, seq);
  return packet;
}

Bytes WithForeignMagic(Bytes packet) {
  packet[0] = 'X';
  return packet;
}

}  // namespace

// Everything below runs on the server's one I/O thread, except the atomics.
struct Server::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        udpSocket(ioc),
        acceptor(ioc),
        random(options.Seed != 0 ? options.Seed : std::random_device{}()) {}

  Result<void> Bind() {
    error_code ec;
    auto address = asio::ip::make_address(options.Host, ec);
    if (ec) return Fail(Cat("echo: bad host ", options.Host, ": ", ec.message()));
    udp::endpoint udpEnd(address, options.UDPPort);
    if (udpSocket.open(udpEnd.protocol(), ec); !ec) udpSocket.bind(udpEnd, ec);
    if (ec) return Fail(Cat("echo: udp listen: ", ec.message()));
    tcp::endpoint tcpEnd(address, options.TCPPort);
    if (acceptor.open(tcpEnd.protocol(), ec); !ec) {
      acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
      acceptor.bind(tcpEnd, ec);
    }
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Fail(Cat("echo: tcp listen: ", ec.message()));
    return {};
  }

  // The datagrams or frames that answer one probe, in the order they go out;
  // empty when the probe is not answered.
  std::vector<Bytes> AnswerTo(const Bytes& probe, bool stream, int64_t& echoed) {
    received.fetch_add(1);
    if (options.Answer > 0 && answered >= options.Answer) return {};
    if (options.LossPct > 0 && std::uniform_real_distribution<double>(0, 100)(random) < options.LossPct) {
      return {};
    }
    ++answered;
    std::vector<Bytes> out;
    if (!stream && options.Short) out.emplace_back(probe.begin(), probe.begin() + 8);
    if (!stream && options.Foreign) out.push_back(WithForeignMagic(probe));
    auto seq = udpecho::EchoSequence(probe);
    if (options.WrongSeq != 0 && seq) {
      out.push_back(WithSequence(probe, *seq + static_cast<uint32_t>(options.WrongSeq)));
    }
    if (stream && options.BreakAfter > 0 && echoed == options.BreakAfter) {
      out.push_back(WithForeignMagic(probe));
    }
    out.push_back(probe);
    if (options.Duplicate) out.push_back(probe);
    ++echoed;
    return out;
  }

  Duration NextDelay() {
    Duration d = options.Delay;
    if (options.Jitter > Duration::zero()) {
      auto j = options.Jitter.count();
      d += Duration(std::uniform_int_distribution<int64_t>(-j, j)(random));
    }
    return std::max(d, Duration::zero());
  }

  // Runs `send` after the next delay without holding up other probes.
  template <class F>
  void Later(F send) {
    auto timer = std::make_shared<asio::steady_timer>(ioc, NextDelay());
    timer->async_wait([timer, send = std::move(send)](const error_code& ec) {
      if (!ec) send();
    });
  }

  void ReceiveDatagram() {
    udpSocket.async_receive_from(asio::buffer(datagram), peer, [this](const error_code& ec, size_t n) {
      if (ec == asio::error::operation_aborted || !udpSocket.is_open()) return;
      if (!ec) {
        auto answers = AnswerTo(Bytes(datagram.begin(), datagram.begin() + n), false, udpEchoed);
        if (!answers.empty()) {
          Later([this, answers = std::move(answers), to = peer] {
            for (const auto& a : answers) {
              error_code ignored;
              udpSocket.send_to(asio::buffer(a), to, 0, ignored);
            }
          });
        }
      }
      ReceiveDatagram();
    });
  }

  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(Impl& s, tcp::socket sock) : server(s), socket(std::move(sock)) {}

    void ReadFrame() {
      asio::async_read(socket, asio::buffer(frame),
                       [self = shared_from_this()](const error_code& ec, size_t) {
                         if (ec) return;
                         auto answers = self->server.AnswerTo(Bytes(self->frame.begin(), self->frame.end()),
                                                              true, self->echoed);
                         if (!answers.empty()) {
                           self->server.Later([self, answers = std::move(answers)] {
                             for (auto& a : answers) self->queue.push_back(std::move(a));
                             self->WriteNext();
                           });
                         }
                         self->ReadFrame();
                       });
    }

    // One write at a time keeps frames whole on the stream.
    void WriteNext() {
      if (writing || queue.empty()) return;
      writing = true;
      asio::async_write(socket, asio::buffer(queue.front()),
                        [self = shared_from_this()](const error_code& ec, size_t) {
                          self->writing = false;
                          if (ec) return;
                          self->queue.pop_front();
                          self->WriteNext();
                        });
    }

    Impl& server;
    tcp::socket socket;
    udpecho::Packet frame{};
    std::deque<Bytes> queue;
    bool writing = false;
    int64_t echoed = 0;
  };

  void Accept() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(*this, std::move(socket))->ReadFrame();
      }
      Accept();
    });
  }

  Options options;
  asio::io_context ioc;
  udp::socket udpSocket;
  tcp::acceptor acceptor;
  std::mt19937_64 random;
  std::array<uint8_t, 2048> datagram{};
  udp::endpoint peer;
  int64_t answered = 0;
  int64_t udpEchoed = 0;
  std::atomic<int64_t> received{0};
  uint16_t udpPort = 0;
  uint16_t tcpPort = 0;
  std::jthread thread;
};

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (auto bound = impl->Bind(); !bound) return Fail(bound.error());
  impl->udpPort = impl->udpSocket.local_endpoint().port();
  impl->tcpPort = impl->acceptor.local_endpoint().port();
  impl->ReceiveDatagram();
  impl->Accept();
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] { raw->ioc.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { Stop(); }

uint16_t Server::UDPPort() const { return impl_->udpPort; }
uint16_t Server::TCPPort() const { return impl_->tcpPort; }
int64_t Server::Received() const { return impl_->received.load(); }

void Server::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->ioc.stop();
  impl_->thread.join();
  error_code ignored;
  impl_->udpSocket.close(ignored);
  impl_->acceptor.close(ignored);
}

}  // namespace velmora::echoserver
