#pragma once
// Text quoted for messages and logs, so that odd input shows up readably.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// Characters in `s`, counting each invalid byte as one.
size_t Utf8CharCount(std::string_view s);

// The text in double quotes, with backslash escapes for quotes, backslashes,
// control characters and invalid bytes; valid non-ASCII text stays as it is.
std::string QuoteText(std::string_view s);

}  // namespace velmora
