#include "platform/interrupt.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <thread>

namespace velmora::platform {

struct InterruptWatch::Impl {
  boost::asio::io_context io;
  boost::asio::signal_set signals{io, SIGINT, SIGTERM};
  Context ctx = Context::Background();
  CancelFunc cancel;
  std::thread thread;
};

InterruptWatch::InterruptWatch() : impl_(std::make_unique<Impl>()) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  impl_->ctx = ctx;
  impl_->cancel = cancel;
  impl_->signals.async_wait([impl = impl_.get()](const boost::system::error_code& ec, int) {
    if (!ec) impl->cancel();
  });
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

InterruptWatch::~InterruptWatch() {
  impl_->io.stop();
  impl_->thread.join();
}

const Context& InterruptWatch::context() const { return impl_->ctx; }

}  // namespace velmora::platform
