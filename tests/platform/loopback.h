#pragma once
// TCP ends on loopback for tests that need a port in a given state or speak
// to a server by hand. Asio stays inside loopback.cpp, compiled once, rather
// than in every test program that opens a socket.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::testing {

// Listens on 127.0.0.1, on a port the system picks, and never accepts:
// connections complete in the kernel's backlog.
class LoopbackListener {
 public:
  // backlog < 0: the system's largest.
  explicit LoopbackListener(int backlog = -1);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t Port() const;
  std::string Addr() const;  // "127.0.0.1:port"
  // Connects a client that stays connected as long as the listener lives;
  // with a backlog of 0 this one fills the queue and later connects hang.
  void ConnectClient();
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "127.0.0.1:port" with a port that was free a moment ago: nothing listens there.
std::string ClosedLoopbackAddr();

// A client connection to a port on 127.0.0.1.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port);  // throws when the connect fails
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void Write(std::string_view bytes);  // throws when the write fails
  // What arrives until `end` has been read, the peer closes, or `timeout` passes.
  std::string ReadUntil(std::string_view end, std::chrono::milliseconds timeout);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
