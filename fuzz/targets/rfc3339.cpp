// Times as the control server writes them; a parsed time prints back to the same instant.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = ParseRFC3339(text);
  if (!t) return 0;
  auto again = ParseRFC3339(FormatRFC3339(*t));
  if (!again || !(*again == *t)) __builtin_trap();
  return 0;
}
