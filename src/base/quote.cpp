/*
 * Measures UTF-8 sequences, and quotes and counts text on top of that. QuoteText and Utf8CharCount
 * both step through the text by sequence length and take a length of 0 to mean a single invalid
 * byte.
 */
#include "base/quote.h"

#include <algorithm>

namespace velmora {

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Read before any length check, so i must be below s.size().
  unsigned char b = byte(i);
  size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text is invalid; this also keeps the reads below in
  // bounds.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (b == 0xE0 && byte(i + 1) < 0xA0) return 0;  // overlong
  if (b == 0xED && byte(i + 1) >= 0xA0) return 0;  // surrogate
  if (b == 0xF0 && byte(i + 1) < 0x90) return 0;  // overlong
  if (b == 0xF4 && byte(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
  return n;
}

std::string QuoteText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // A valid sequence is copied whole. Otherwise the byte falls through to the default case,
      // where a lone 0x80 becomes \x80.
      if (size_t n = Utf8SequenceLength(s, i)) {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

size_t Utf8CharCount(std::string_view s) {
  size_t count = 0;
  // The minimum of 1 keeps the loop moving over invalid bytes: 'a', 0x80, 'b' counts as 3.
  for (size_t i = 0; i < s.size(); ++count) i += std::max<size_t>(1, Utf8SequenceLength(s, i));
  return count;
}

}  // namespace velmora
