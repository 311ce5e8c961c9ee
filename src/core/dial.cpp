#include <boost/asio.hpp>
#include <chrono>
#include <string>

namespace velmora::core {

namespace asio = boost::asio;

// Whether a TCP connection to "host:port" opens within 3 seconds.
bool DialTCP(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::socket socket(io);
  asio::steady_timer timer(io, std::chrono::seconds(3));
  bool connected = false;
  resolver.async_resolve(host, port, [&](const boost::system::error_code& ec, auto results) {
    if (ec) {
      timer.cancel();
      return;
    }
    asio::async_connect(socket, results, [&](const boost::system::error_code& cec, const auto&) {
      connected = !cec;
      timer.cancel();
    });
  });
  timer.async_wait([&](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled: the connect finished first
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  io.run();
  return connected;
}

}  // namespace velmora::core
