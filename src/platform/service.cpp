// Built on every system: the parts of the service interface that do not call
// the service manager itself.
#include "platform/service.h"

namespace velmora::platform {

const Error& ServiceManagerMissing() {
  static const Error err("not supported on this system");
  return err;
}

Error ServiceFailure(uint32_t code, std::string text) {
  return Error::Of(ServiceError{code, std::move(text)});
}

uint32_t ServiceErrorCode(const Error& err) {
  const ServiceError* e = As<ServiceError>(err);
  return e == nullptr ? 0 : e->code;
}

Result<void> StartUnlessRunning(Service& service) {
  auto started = service.Start();
  if (!started && ServiceErrorCode(started.error()) != kErrServiceAlreadyRunning) return started;
  return {};
}

std::function<Result<int>()> StateQuery(Service& service) {
  return [&service]() -> Result<int> {
    auto status = service.Query();
    if (!status) return Fail(status.error());
    return static_cast<int>(status->state);
  };
}

void ChangeRequests::Push(const ChangeRequest& request) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(request);
  }
  changed_.notify_all();
}

std::optional<ChangeRequest> ChangeRequests::Next(const Context& ctx) {
  DoneRegistration wake = ctx.OnDone([this] {
    // Taking the lock orders the wake-up after the waiter's check.
    std::lock_guard lock(mu_);
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !queue_.empty() || ctx.Done(); });
  if (queue_.empty()) return std::nullopt;
  ChangeRequest next = queue_.front();
  queue_.pop_front();
  return next;
}

}  // namespace velmora::platform
