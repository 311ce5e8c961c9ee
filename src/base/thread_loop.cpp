#include "base/thread_loop.h"

#include <exception>
#include <memory>

namespace velmora {

namespace {

thread_local std::unique_ptr<boost::asio::io_context> threadLoop;

boost::asio::io_context& Restarted() {
  if (!threadLoop) threadLoop = std::make_unique<boost::asio::io_context>();
  threadLoop->restart();
  return *threadLoop;
}

}  // namespace

ThreadLoop::ThreadLoop() : loop_(Restarted()), exceptions_(std::uncaught_exceptions()) {}

ThreadLoop::~ThreadLoop() {
  if (std::uncaught_exceptions() > exceptions_) threadLoop.reset();
}

}  // namespace velmora
