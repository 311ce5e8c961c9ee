// TCP connects that give up when their context ends.

#include <boost/asio.hpp>
#include <chrono>
#include <string>

#include "core/core.h"

namespace velmora::core {

namespace asio = boost::asio;

namespace {

// "host:port" or "[v6host]:port" into host and port.
std::optional<std::pair<std::string, std::string>> SplitAddress(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::pair{host, addr.substr(colon + 1)};
}

}  // namespace

Result<void> DialContext(const Context& ctx, const std::string& network,
                         const std::string& address) {
  if (network != "tcp") return Fail(Cat("dial: unsupported network ", network));
  auto parts = SplitAddress(address);
  if (!parts) return Fail(Cat("dial ", address, ": missing port"));
  if (auto why = ctx.Err()) return Fail(Wrap(*why, Cat("dial ", address)));

  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::socket socket(io);
  boost::system::error_code failure = asio::error::operation_aborted;
  bool aborted = false;  // touched only by handlers on this thread
  resolver.async_resolve(parts->first, parts->second,
                         [&](const boost::system::error_code& ec, const auto& endpoints) {
                           if (ec || aborted) {
                             failure = ec ? ec : asio::error::operation_aborted;
                             return;
                           }
                           asio::async_connect(socket, endpoints,
                                               [&](const boost::system::error_code& cec,
                                                   const auto&) { failure = cec; });
                         });
  // The context may end on any thread; the abort itself runs on this one.
  DoneRegistration abortOnDone = ctx.OnDone([&] {
    asio::post(io, [&] {
      aborted = true;
      resolver.cancel();
      boost::system::error_code ignored;
      socket.close(ignored);
    });
  });
  io.run();
  abortOnDone.Reset();

  if (auto why = ctx.Err()) return Fail(Wrap(*why, Cat("dial ", address)));
  if (failure) return Fail(Cat("dial ", address, ": ", failure.message()));
  boost::system::error_code ignored;
  socket.close(ignored);
  return {};
}

// Whether a TCP connection to "host:port" opens within 3 seconds.
bool DialTCP(const std::string& addr) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(3));
  bool opened = DialContext(ctx, "tcp", addr).has_value();
  cancel();
  return opened;
}

}  // namespace velmora::core
