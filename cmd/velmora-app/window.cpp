#include "app.h"
#include "app/app.h"

namespace velmora::appcmd {

Result<void> RunWindow(const std::string& pageURL, app::Instance* instance) {
  auto host = app::NewWindowHost();
  if (auto shown = app::RunWindow(*host, instance, pageURL); !shown) {
    return Fail(Error::Of(UserError{app::kRuntimeMissingMessage}, shown.error()));
  }
  return {};
}

}  // namespace velmora::appcmd
