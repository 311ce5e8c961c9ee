// No service manager is wired on this system: the foreground run command is
// the way to run the service here.
#include "platform/service.h"

namespace velmora::platform {

bool HasServiceManager() { return false; }

Result<std::unique_ptr<ServiceManager>> ConnectServiceManager(bool) {
  return Fail(ServiceManagerMissing());
}

bool StartedByServiceManager() { return false; }

Result<void> RunAsService(const std::string&, const ServiceBody&) {
  return Fail(ServiceManagerMissing());
}

}  // namespace velmora::platform
