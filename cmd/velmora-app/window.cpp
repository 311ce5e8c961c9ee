#include "app.h"

namespace velmora::appcmd {

// The window host is not part of this build yet: the fatal path then tells
// the user which runtime the window needs.
Result<void> RunWindow(const std::string&) {
  return Fail(Error::Of(UserError{"ولمورا برای باز شدن «Microsoft Edge WebView2 Runtime» لازم داره. از سایت مایکروسافت نصبش کن و دوباره ولمورا رو باز کن."}));
}

}  // namespace velmora::appcmd
