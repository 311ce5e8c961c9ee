#pragma once

// The calling thread's event loop for short runs that block the caller (a
// dial, an echo probe). Made at a thread's first run and kept: a thread that
// measures every few seconds would otherwise make and tear down an epoll set,
// an event and a timer descriptor each time.
//
// A run must leave the loop without pending work: asio's run() returns only
// then, so runs never see each other's handlers. A run cut short by an
// exception may leave handlers of its gone objects queued; the loop then goes
// with it and the thread's next run makes a new one.

#include <boost/asio/io_context.hpp>

namespace velmora {

class ThreadLoop {
 public:
  ThreadLoop();
  ~ThreadLoop();
  ThreadLoop(const ThreadLoop&) = delete;
  ThreadLoop& operator=(const ThreadLoop&) = delete;

  boost::asio::io_context& Get() { return loop_; }

 private:
  boost::asio::io_context& loop_;
  int exceptions_;  // uncaught when the run began
};

}  // namespace velmora
