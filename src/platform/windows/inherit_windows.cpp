#include "platform/inherit.h"

namespace velmora::platform {

// Handles pass to a child only when it is created to inherit them, which
// this program never asks for.
void KeepOpenFilesFromChildren() {}

}  // namespace velmora::platform
