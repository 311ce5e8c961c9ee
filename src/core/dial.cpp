// TCP connects that give up when their context ends, name lookup included.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <string>

#include "base/hostport.h"
#include "base/thread_loop.h"
#include "core/core.h"

namespace velmora::core {

namespace asio = boost::asio;

namespace {

// The endpoints of "host:port"; a name is looked up under `ctx`.
Result<std::vector<asio::ip::tcp::endpoint>> Endpoints(const Context& ctx,
                                                       const std::string& address,
                                                       const LookupFunc& lookup) {
  auto parts = SplitHostPort(address);
  if (!parts) return Fail(Cat("dial ", address, ": missing port"));
  auto port = ParsePort(parts->second);
  if (!port) return Fail(Cat("dial ", address, ": bad port"));
  auto hosts = LookupHost(ctx, parts->first, lookup);
  if (!hosts) return Fail(Wrap(hosts.error(), Cat("dial ", address)));
  std::vector<asio::ip::tcp::endpoint> out;
  for (const auto& host : *hosts) {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (!ec) out.emplace_back(ip, *port);
  }
  if (out.empty()) return Fail(Cat("dial ", address, ": no usable address"));
  return out;
}

}  // namespace

Result<void> DialWithLookup(const Context& ctx, const std::string& network,
                            const std::string& address, const LookupFunc& lookup) {
  if (network != "tcp") return Fail(Cat("dial: unsupported network ", network));
  if (auto why = ctx.Err()) return Fail(Wrap(*why, Cat("dial ", address)));
  auto endpoints = Endpoints(ctx, address, lookup);
  if (!endpoints) return Fail(endpoints.error());

  ThreadLoop loop;
  asio::io_context& io = loop.Get();
  asio::ip::tcp::socket socket(io);
  boost::system::error_code failure = asio::error::operation_aborted;
  asio::async_connect(socket, *endpoints,
                      [&](const boost::system::error_code& ec, const auto&) { failure = ec; });
  // The context may end on any thread; the abort itself runs on this one.
  DoneRegistration abortOnDone = ctx.OnDone([&] {
    asio::post(io, [&] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
  });
  io.run();
  abortOnDone.Reset();
  // Drains an abort that was posted while the connect was finishing.
  io.restart();
  io.poll();

  if (auto why = ctx.Err()) return Fail(Wrap(*why, Cat("dial ", address)));
  if (failure) return Fail(Cat("dial ", address, ": ", failure.message()));
  boost::system::error_code ignored;
  socket.close(ignored);
  return {};
}

Result<void> DialContext(const Context& ctx, const std::string& network,
                         const std::string& address) {
  return DialWithLookup(ctx, network, address, {});
}

ReachFunc ReachByTCP(LookupFunc lookup) {
  return [lookup = std::move(lookup)](const Context& ctx, const std::string& addr) {
    auto [tryCtx, cancel] = WithTimeout(ctx, kReachTimeout);
    bool opened = DialWithLookup(tryCtx, "tcp", addr, lookup).has_value();
    cancel();
    return opened;
  };
}

}  // namespace velmora::core
