#pragma once
// The service's life under the service control manager: the same serve
// routine as the foreground run, started and stopped by change requests.

#include <functional>
#include <string>
#include <vector>

#include "platform/service.h"
#include "serve.h"

namespace velmora::svc {

// Service-specific exit codes.
inline constexpr uint32_t kExitBadFlags = 1;
inline constexpr uint32_t kExitStartFailed = 2;
inline constexpr uint32_t kExitServeFailed = 3;

struct Handler {
  // The flags of the installed command line (what follows "run").
  std::vector<std::string> args;
  ServeFunc serveFn = serve;

  // Reports start pending, then running once serve is ready; leaves on a
  // stop or shutdown request or when serve ends.
  platform::ServiceExit Execute(platform::ChangeRequests& requests,
                                const std::function<void(const platform::ServiceStatus&)>& report) const;
};

}  // namespace velmora::svc
