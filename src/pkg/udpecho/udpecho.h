#pragma once
// Echo probes: a train of small numbered packets to a relay's or entry
// server's echo port, reduced to round-trip time, jitter and loss.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/lookup.h"

namespace velmora::udpecho {

// The result of one run. Times in milliseconds, loss in percent; nothing is rounded.
struct Stats {
  int64_t Sent = 0;      // probes requested for the run, not probes written
  int64_t Received = 0;  // distinct sequence numbers echoed in time
  double P50 = 0;
  double Avg = 0;
  double P95 = 0;
  double Jitter = 0;
  double LossPct = 0;
  bool operator==(const Stats&) const = default;
};

// The shape shared by Probe and ProbeStream, so callers can hold either as a setting.
using ProbeFunc = std::function<Result<Stats>(const Context& ctx, const std::string& address,
                                              int64_t count, Duration interval)>;

// One run over UDP to `address` ("host:port", IPv6 hosts in brackets). Fails only
// when the address cannot be resolved or the socket cannot be opened; a cancelled
// run or one without any echo returns its statistics.
Result<Stats> Probe(const Context& ctx, const std::string& address, int64_t count,
                    Duration interval);

// The same run over one TCP connection; fails when the connection cannot be made
// (within 5 s, or before the context ends).
Result<Stats> ProbeStream(const Context& ctx, const std::string& address, int64_t count,
                          Duration interval);

// Probe and ProbeStream with names looked up through `lookup` (SystemLookup
// when empty); the lookup ends with the run's context either way.
ProbeFunc ProbeVia(LookupFunc lookup);
ProbeFunc ProbeStreamVia(LookupFunc lookup);

// The wire format, shared with the echo servers used in development.
inline constexpr size_t kPacketSize = 68;
inline constexpr size_t kHeaderSize = 9;  // magic and sequence number: all an echo must keep
inline constexpr std::string_view kMagic = "DRCH1";
using Packet = std::array<uint8_t, kPacketSize>;

// A probe with sequence number 0 and the fixed filler.
Packet NewPacket();
void PutSequence(std::span<uint8_t> packet, uint32_t seq);
// The sequence number of an echo: at least kHeaderSize bytes beginning with the magic.
std::optional<uint32_t> EchoSequence(std::span<const uint8_t> bytes);

// Splits "host:port" or "[v6host]:port" into its host and port.
Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& address);

}  // namespace velmora::udpecho
