// Connection: from the game choice to a running tunnel, and back.

#include "core/core.h"

namespace velmora::core {

std::string relayAddr(const controlapi::Relay& relay) {
  std::string host = relay.Addr;
  if (host.find(':') != std::string::npos) host = Cat("[", host, "]");
  return Cat(host, ":", std::to_string(relay.Port));
}

bool Core::reachable(const controlapi::Relay& relay) const {
  if (relay.Protocol == "hysteria2") return true;  // UDP only: nothing to connect to
  return o_.Dial(relayAddr(relay));
}

}  // namespace velmora::core
