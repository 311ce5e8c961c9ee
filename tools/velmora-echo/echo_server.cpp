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
    // A test and development tool: it never answers from outside this machine.
    if (!address.is_loopback()) return Fail(Cat("echo: refusing to listen on a non-loopback address ", options.Host));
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

  // The datagrams or frames that answer one probe, each group after its own
  // delay; none when the probe is not answered.
  struct Answer {
    Duration after;
    std::vector<Bytes> packets;
  };
  std::vector<Answer> AnswerTo(const Bytes& probe, bool stream, int64_t& echoed) {
    received.fetch_add(1);
    if (options.Answer > 0 && answered >= options.Answer) return {};
    if (options.LossPct > 0 && std::uniform_real_distribution<double>(0, 100)(random) < options.LossPct) {
      return {};
    }
    ++answered;
    Answer first{NextDelay(), {}};
    if (!stream && options.Short) first.packets.emplace_back(probe.begin(), probe.begin() + 8);
    if (!stream && options.Foreign) first.packets.push_back(WithForeignMagic(probe));
    auto seq = udpecho::EchoSequence(probe);
    if (options.WrongSeq != 0 && seq) {
      first.packets.push_back(WithSequence(probe, *seq + static_cast<uint32_t>(options.WrongSeq)));
    }
    if (stream && options.BreakAfter > 0 && echoed == options.BreakAfter) {
      first.packets.push_back(WithForeignMagic(probe));
    }
    first.packets.push_back(probe);
    ++echoed;
    std::vector<Answer> out{first};
    // The copy comes one more delay later, so a client that kept the later
    // copy's time would show it.
    if (options.Duplicate) out.push_back(Answer{first.after + NextDelay(), {probe}});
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

  // Runs `send` after `after` without holding up other probes.
  template <class F>
  void Later(Duration after, F send) {
    auto timer = std::make_shared<asio::steady_timer>(ioc, after);
    timer->async_wait([timer, send = std::move(send)](const error_code& ec) mutable {
      if (!ec) send();
    });
  }

  void ReceiveDatagram() {
    udpSocket.async_receive_from(asio::buffer(datagram), peer, [this](const error_code& ec, size_t n) {
      if (ec == asio::error::operation_aborted || !udpSocket.is_open()) return;
      if (!ec) {
        for (auto& answer : AnswerTo(Bytes(datagram.begin(), datagram.begin() + n), false, udpEchoed)) {
          Later(answer.after, [this, packets = std::move(answer.packets), to = peer] {
            for (const auto& p : packets) {
              error_code ignored;
              udpSocket.send_to(asio::buffer(p), to, 0, ignored);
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
                         Bytes probe(self->frame.begin(), self->frame.end());
                         for (auto& answer : self->server.AnswerTo(probe, true, self->echoed)) {
                           self->server.Later(answer.after, [self, packets = std::move(answer.packets)]() mutable {
                             for (auto& p : packets) self->queue.push_back(std::move(p));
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
