#include "base/thread_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <stdexcept>
#include <thread>

namespace velmora {
namespace {

// A loop that ran out of work is stopped; the next run on the thread must
// still find it running, and a later thread its own loop.
TEST(ThreadLoop, EveryRunOnAThreadRunsItsHandlers) {
  for (int run = 0; run < 3; ++run) {
    ThreadLoop loop;
    int ran = 0;
    boost::asio::post(loop.Get(), [&] { ++ran; });
    loop.Get().run();
    EXPECT_EQ(ran, 1) << "run " << run;
  }
  boost::asio::io_context* mine = &ThreadLoop().Get();
  boost::asio::io_context* other = nullptr;
  std::thread([&] { other = &ThreadLoop().Get(); }).join();
  EXPECT_NE(mine, other);
}

// A run that an exception cut short may have left handlers of its gone
// objects queued: none of them may run in the thread's next run.
TEST(ThreadLoop, HandlersLeftByARunCutShortNeverRunLater) {
  bool staleRan = false;
  try {
    ThreadLoop loop;
    boost::asio::post(loop.Get(), [&] { staleRan = true; });
    throw std::runtime_error("out of descriptors");
  } catch (const std::runtime_error&) {
  }
  ThreadLoop next;
  next.Get().run();
  EXPECT_FALSE(staleRan);
}

}  // namespace
}  // namespace velmora
