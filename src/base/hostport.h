#pragma once
// "host:port" addresses, with IPv6 hosts in square brackets.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace velmora {

// Splits "host:port" or "[v6]:port"; the port may be empty ("host:").
// Fails without a port, with an unclosed bracket, or with a bare IPv6 host.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

// "host:port", or "[host]:port" when the host contains a colon.
std::string JoinHostPort(std::string_view host, int64_t port);

// A decimal port from 0 to 65535.
Result<uint16_t> ParsePort(std::string_view text);

// Whether `text` is an IP address on the loopback interface: 127.0.0.0/8,
// ::1, or an IPv4-mapped 127 address. Names ("localhost") are not.
bool IsLoopbackIP(std::string_view text);

}  // namespace velmora
