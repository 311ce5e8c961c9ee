#pragma once
// Ctrl+C and the termination signal as the end of a context.

#include <memory>

#include "base/context.h"

namespace velmora::platform {

// While it lives, an interrupt or termination signal cancels context().
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  const Context& context() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::platform
