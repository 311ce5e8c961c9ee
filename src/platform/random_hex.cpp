// Built on every system: only the random source itself differs.
#include "base/hex.h"
#include "platform/platform.h"

namespace velmora::platform {

Result<std::string> RandomHex(size_t count) {
  auto bytes = RandomBytes(count);
  if (!bytes) return Fail(bytes.error());
  return HexLower(*bytes);
}

}  // namespace velmora::platform
