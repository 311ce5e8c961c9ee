// velmora-echo: a local echo server for probe tests and measurements. Prints
// {"udp":PORT,"tcp":PORT} on one line once both ports listen, then serves until
// interrupted or until -for has passed.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <csignal>
#include <iostream>

#include "base/flags.h"
#include "base/json.h"
#include "echo_server.h"

namespace {

using namespace velmora;

velmora::Result<double> ParsePercent(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0 && v <= 100)) {
    return Fail(Cat("invalid value \"", text, "\" for flag -loss: want a percentage from 0 to 100"));
  }
  return v;
}

Result<uint16_t> ToPort(long long v, const char* flag) {
  if (v < 0 || v > 65535) return Fail(Cat("invalid value for flag -", flag, ": want a port from 0 to 65535"));
  return static_cast<uint16_t>(v);
}

int Run(const std::vector<std::string>& args) {
  echoserver::Options o;
  long long udpPort = 0, tcpPort = 0, answer = 0, wrongSeq = 0, breakAfter = 0;
  std::string loss = "0";
  Duration runFor{0};
  FlagSet flags("velmora-echo");
  flags.String(&o.Host, "host", "loopback address to listen on");
  flags.Int(&udpPort, "udp-port", "UDP port (0: any free port)");
  flags.Int(&tcpPort, "tcp-port", "TCP port (0: any free port)");
  flags.DurationFlag(&o.Delay, "delay", "delay added to every echo");
  flags.DurationFlag(&o.Jitter, "jitter", "each echo's delay varies uniformly by up to this much either way");
  flags.String(&loss, "loss", "percentage of probes left unanswered");
  flags.Int(&answer, "answer", "answer only the first N probes (0: all)");
  flags.Bool(&o.Duplicate, "dup", "echo every probe a second time, one more delay later");
  flags.Int(&wrongSeq, "wrong-seq", "before each echo, send a copy with the sequence number raised by N");
  flags.Bool(&o.Short, "short", "UDP: before each echo, send an 8-byte datagram");
  flags.Bool(&o.Foreign, "foreign", "UDP: before each echo, send a datagram with another magic");
  flags.Int(&breakAfter, "break-after", "TCP: after N echoes on a connection, send a frame with another magic");
  flags.DurationFlag(&runFor, "for", "stop after this long (0: run until interrupted)");
  if (auto parsed = flags.Parse(args); !parsed) return 2;

  auto lossPct = ParsePercent(loss);
  auto udp = ToPort(udpPort, "udp-port");
  auto tcp = ToPort(tcpPort, "tcp-port");
  for (const auto* err : {lossPct ? nullptr : &lossPct.error(), udp ? nullptr : &udp.error(),
                          tcp ? nullptr : &tcp.error()}) {
    if (err) {
      std::cerr << "velmora-echo: " << err->Message() << "\n";
      return 2;
    }
  }
  o.LossPct = *lossPct;
  o.UDPPort = *udp;
  o.TCPPort = *tcp;
  o.Answer = answer;
  o.WrongSeq = wrongSeq;
  o.BreakAfter = breakAfter;

  auto server = echoserver::Server::Start(o);
  if (!server) {
    std::cerr << "velmora-echo: " << server.error().Message() << "\n";
    return 1;
  }
  std::cout << json::Dump(Json{{"udp", (*server)->UDPPort()}, {"tcp", (*server)->TCPPort()}}) << std::endl;

  boost::asio::io_context waiter;
  boost::asio::signal_set signals(waiter, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { waiter.stop(); });
  boost::asio::steady_timer deadline(waiter);
  if (runFor > Duration::zero()) {
    deadline.expires_after(runFor);
    deadline.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) waiter.stop();
    });
  }
  waiter.run();
  (*server)->Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
