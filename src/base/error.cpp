#include "base/error.h"

namespace velmora {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->message = std::move(message);
}

Error::Error(std::string message, Error cause) : node_(std::make_shared<Node>()) {
  node_->message = std::move(message);
  node_->cause = std::make_shared<Error>(std::move(cause));
}

Error Wrap(Error cause, std::string_view prefix) {
  std::string text = Cat(prefix, ": ", cause.Message());
  return Error(std::move(text), std::move(cause));
}

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

}  // namespace velmora
