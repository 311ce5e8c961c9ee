/*
 * Turns bytes into hexadecimal or base64 text, and base64 text back into bytes. Encoding packs
 * three bytes into a 24-bit number and cuts it into four 6-bit indexes into the alphabet; decoding
 * reverses this, four characters at a time. Decoding first drops line breaks but keeps each
 * character's place, so that errors can name an offset in the caller's own text.
 */
#include "base/hex.h"

#include <array>
#include <vector>

namespace velmora {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error CorruptInput(size_t offset) {
  return Error(Cat("illegal base64 data at input byte ", offset));
}
}  // namespace

std::string HexLower(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  size_t left = bytes.size() - i;
  if (left > 0) {
    // The missing low bytes count as zero bits. One byte left gives two characters and "==", two
    // give three and "=": 0x4D alone becomes "TQ==".
    uint32_t v = bytes[i] << 16;
    if (left == 2) v |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  // Collect the significant characters with their offsets in the input.
  std::vector<std::pair<char, size_t>> chars;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') chars.emplace_back(text[i], i);
  }
  std::vector<uint8_t> out;
  for (size_t q = 0; q < chars.size(); q += 4) {
    // Starts at zero so that padded places add nothing to n below.
    std::array<int, 4> v{};
    size_t pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (q + k >= chars.size()) {
        return Fail(CorruptInput(chars.empty() ? 0 : text.size()));
      }
      auto [c, offset] = chars[q + k];
      if (c == '=') {
        // One character carries 6 bits, less than a byte, so padding can't start before the third
        // place.
        if (k < 2) return Fail(CorruptInput(offset));
        if (k == 2 && (q + 3 >= chars.size() || chars[q + 3].first != '=')) {
          return Fail(CorruptInput(q + 3 >= chars.size() ? text.size() : chars[q + 3].second));
        }
        // "=" in the third place gives pad 2 and one output byte; in the fourth, pad 1 and two
        // bytes.
        pad = 4 - k;
        // Padding ends the data; a further character other than a line break is an error at its
        // own offset.
        if (q + 4 < chars.size()) return Fail(CorruptInput(chars[q + 4].second));
        break;
      }
      v[k] = Base64Value(c);
      if (v[k] < 0) return Fail(CorruptInput(offset));
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

}  // namespace velmora
