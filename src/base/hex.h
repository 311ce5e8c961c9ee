#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmora {

// Lower-case hexadecimal, high nibble first.
std::string HexLower(std::span<const uint8_t> bytes);

// Standard base64 with padding.
std::string Base64Encode(std::span<const uint8_t> bytes);
// Standard alphabet, padding required; carriage returns and line feeds are
// skipped. Errors name the offending input byte, like Go's decoder.
Result<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace velmora
