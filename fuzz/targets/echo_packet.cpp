// Datagrams and stream bytes coming back from an echo port.

#include <cstddef>
#include <cstdint>
#include <span>

#include "pkg/udpecho/udpecho.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::udpecho;
  std::span<const uint8_t> bytes(data, size);
  auto seq = EchoSequence(bytes);
  if (seq && size < kHeaderSize) __builtin_trap();
  // A probe we would send must read back as its own sequence number.
  if (size >= 4) {
    uint32_t n = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    Packet p = NewPacket();
    PutSequence(p, n);
    if (EchoSequence(p) != n) __builtin_trap();
  }
  return 0;
}
