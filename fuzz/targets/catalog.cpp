// The game catalog as the control server sends it, and the rules that read it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "pkg/catalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cat = json::Parse<catalog::Catalog>(text);
  if (!cat) return 0;
  auto again = json::Parse<catalog::Catalog>(json::Dump(json::From(*cat)));
  if (!again || !(*again == *cat)) __builtin_trap();
  (void)cat->OpenEnabled();
  for (const auto& g : cat->Games) (void)catalog::LaunchURIAllowed(g.LaunchURI);
  return 0;
}
