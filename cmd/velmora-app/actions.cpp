#include "app.h"
#include "bridge/bridge.h"
#include "platform/open.h"
#include "platform/platform.h"

namespace velmora::appcmd {

Result<std::string> NewToken() { return platform::RandomHex(32); }

std::string PageURL(const std::string& listenerAddress, const std::string& token) {
  return "http://" + listenerAddress + "/#t=" + token;
}

Result<void> Open(const std::string& address) { return platform::OpenWithDefaultHandler(address); }

// No service manager is reachable from this build; the page then tells the
// user that starting the service is not possible here.
Result<void> StartService(const Context&) { return Fail(bridge::NotSupported()); }

}  // namespace velmora::appcmd
