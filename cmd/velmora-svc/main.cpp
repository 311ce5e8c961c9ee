// velmora-svc: the background service. In the foreground: velmora-svc run ...

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <thread>

#include "commands.h"
#include "config.h"
#include "serve.h"

namespace {

using namespace velmora;

constexpr const char* kUsage = "usage: velmora-svc run -control URL[,URL] [-data DIR] [-engine PATH]";

// Cancels the returned context on Ctrl+C or the termination signal.
class InterruptWatch {
 public:
  InterruptWatch() : signals_(io_, SIGINT, SIGTERM) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (!ec) cancel_();
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~InterruptWatch() {
    io_.stop();
    thread_.join();
  }
  const Context& context() const { return ctx_; }

 private:
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto handled = svc::platformMain(args)) return *handled;
  if (args.empty() || args[0] != "run") {
    std::cerr << kUsage << "\n";
    return 2;
  }
  auto cfg = svc::parseFlags({args.begin() + 1, args.end()}, std::cerr);
  if (!cfg) {
    std::cerr << cfg.error().Message() << "\n";
    return 2;
  }
  InterruptWatch interrupt;
  if (auto served = svc::serve(interrupt.context(), nullptr, *cfg); !served) {
    std::cerr << "velmora-svc: " << served.error().Message() << "\n";
    return 1;
  }
  return 0;
}
