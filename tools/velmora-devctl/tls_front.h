#pragma once
// HTTPS for the dev control server: accepts TLS connections and relays their
// plain bytes to the HTTP server on an internal loopback port, so a client
// that hangs up still ends its request there.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace velmora::devctl {

class TlsFront {
 public:
  // Listens on host:port with the PEM certificate chain and key files.
  static Result<std::unique_ptr<TlsFront>> Open(const std::string& host, uint16_t port,
                                                const std::string& certFile,
                                                const std::string& keyFile);
  ~TlsFront();

  std::string Address() const;
  // Starts relaying every accepted connection to backendHost:backendPort.
  void Start(const std::string& backendHost, uint16_t backendPort);
  void Close();

  struct Impl;

 private:
  explicit TlsFront(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::devctl
