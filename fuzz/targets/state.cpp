// state.json as the store reads it: whatever loads must save and load again unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = json::Parse<store::Data>(text);
  if (!loaded) return 0;
  auto again = json::Parse<store::Data>(json::DumpIndented(json::From(*loaded), 2));
  if (!again || !(*again == *loaded)) __builtin_trap();
  return 0;
}
