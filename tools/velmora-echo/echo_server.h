#pragma once
// An echo server for the probe protocol on loopback (UDP datagrams and TCP
// frames), with faults that can be switched on: delay, jitter, loss, extra
// and broken echoes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace velmora::echoserver {

struct Options {
  std::string Host = "127.0.0.1";  // loopback only
  uint16_t UDPPort = 0;  // 0: the system picks one
  uint16_t TCPPort = 0;
  Duration Delay{0};   // added to every echo
  Duration Jitter{0};  // each echo's delay varies uniformly by up to this much either way
  double LossPct = 0;  // share of probes not answered
  int64_t Answer = 0;  // answer only the first N probes (0: all)
  bool Duplicate = false;      // echo every probe a second time, one more delay later
  int64_t WrongSeq = 0;        // before each echo, a copy with the sequence number raised by this (0: off)
  bool Short = false;          // UDP: before each echo, an 8-byte datagram
  bool Foreign = false;        // UDP: before each echo, a datagram with another magic
  int64_t BreakAfter = 0;      // TCP: after this many echoes, a frame with another magic (0: off)
  uint64_t Seed = 0;           // for loss and jitter; 0 picks one
};

class Server {
 public:
  // Binds both ports and starts serving on a thread of its own.
  static Result<std::unique_ptr<Server>> Start(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t UDPPort() const;
  uint16_t TCPPort() const;
  // Probes received so far on both transports (duplicates by the client included).
  int64_t Received() const;
  // Stops serving and closes every socket; also done by the destructor.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::echoserver
