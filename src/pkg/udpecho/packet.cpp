/*
 * Builds, numbers and recognises the fixed-size echo packet, and splits probe addresses. Bytes 0-4
 * hold the magic, 5-8 the sequence number in big-endian order, and the rest is filler. A run can
 * reuse one packet, because PutSequence overwrites only the number that EchoSequence later reads
 * back.
 */
#include "pkg/udpecho/udpecho.h"

#include <algorithm>

#include "base/hostport.h"

namespace velmora::udpecho {

Packet NewPacket() {
  Packet p{};
  std::copy(kMagic.begin(), kMagic.end(), p.begin());
  for (size_t i = kHeaderSize; i < kPacketSize; ++i) p[i] = static_cast<uint8_t>(i ^ 0xA5);
  return p;
}

// The span must hold at least 9 bytes; nothing checks it here. Sequence 258 is stored as 0, 0, 1,
// 2.
void PutSequence(std::span<uint8_t> packet, uint32_t seq) {
  packet[5] = static_cast<uint8_t>(seq >> 24);
  packet[6] = static_cast<uint8_t>(seq >> 16);
  packet[7] = static_cast<uint8_t>(seq >> 8);
  packet[8] = static_cast<uint8_t>(seq);
}

std::optional<uint32_t> EchoSequence(std::span<const uint8_t> bytes) {
  // Must precede the magic comparison, which reads five bytes without a bound of its own.
  if (bytes.size() < kHeaderSize) return std::nullopt;
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
  return (uint32_t{bytes[5]} << 24) | (uint32_t{bytes[6]} << 16) | (uint32_t{bytes[7]} << 8) |
         uint32_t{bytes[8]};
}

Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& address) {
  // The qualifier selects the base function; without it this function would call itself.
  auto split = velmora::SplitHostPort(address);
  if (split && split->second.empty()) {
    return Fail(Cat("address ", address, ": missing port in address"));
  }
  return split;
}

}  // namespace velmora::udpecho
