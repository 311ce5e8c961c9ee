#include "app.h"
#include "bridge/bridge.h"
#include "platform/open.h"
#include "platform/platform.h"
#include "svcwait/svcwait.h"

namespace velmora::appcmd {

Result<std::string> NewToken() { return platform::RandomHex(32); }

std::string PageURL(const std::string& listenerAddress, const std::string& token) {
  return "http://" + listenerAddress + "/#t=" + token;
}

Result<void> Open(const std::string& address) { return platform::OpenWithDefaultHandler(address); }

Result<void> StartService(const Context& ctx) {
  return StartServiceVia(ctx, platform::ConnectServiceManager, kStartPoll, kStartSettle);
}

Result<void> StartServiceVia(const Context& ctx, const ConnectServices& connect, Duration poll,
                             Duration settle) {
  // Connect rights are enough: the service's own access list lets
  // interactive users query and start it.
  auto manager = connect(false);
  if (!manager) {
    // The bridge tells this case apart by identity and answers 501.
    if (Is(manager.error(), platform::ServiceManagerMissing())) return Fail(bridge::NotSupported());
    return Fail(manager.error());
  }
  // Declared after the manager, so the service handle closes first.
  auto service = (*manager)->Open(svcwait::kServiceName);
  if (!service) return Fail(service.error());
  if (auto started = platform::StartUnlessRunning(**service); !started) return started;
  return svcwait::UntilRunning(ctx, platform::StateQuery(**service), poll, settle);
}

}  // namespace velmora::appcmd
