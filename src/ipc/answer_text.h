#pragma once

// The texts of the answers that pages poll every few seconds, written again
// only for what changed since the last poll.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/views.h"

namespace velmora::ipc {

// The JSON text of a value followed by `end`, written again only when the
// value differs from the one it was written for.
template <class T>
class TextOf {
 public:
  explicit TextOf(std::string end = "") : end_(std::move(end)) {}

  std::string For(const T& value) {
    std::lock_guard lock(mu_);
    return Locked(value);
  }

  // For a value that its maker hands out again, the very same object, for as
  // long as it has not changed: that one is not even compared.
  std::string For(const std::shared_ptr<const T>& value) {
    std::lock_guard lock(mu_);
    if (value != lastShared_) {
      Locked(*value);
      lastShared_ = value;
    }
    return text_;
  }

  // For a caller that already holds its own lock around several texts.
  const std::string& Locked(const T& value) {
    if (!last_ || !(*last_ == value)) {
      text_ = json::Dump(json::From(value)) + end_;
      last_ = value;
      lastShared_.reset();
    }
    return text_;
  }

 private:
  const std::string end_;
  std::mutex mu_;
  std::optional<T> last_;  // mu_
  std::shared_ptr<const T> lastShared_;  // mu_
  std::string text_;       // mu_
};

// The live answer, the same text as the whole view written at once, and a
// line end. A point
// never changes once taken and the window only slides, so each point's text
// is written once; the decisions and regions change with a region round.
class LiveText {
 public:
  std::string For(const core::LiveView& view);

 private:
  std::mutex mu_;
  std::vector<std::pair<core::LivePoint, std::string>> points_;  // mu_: the last answer's
  TextOf<std::vector<core::DecisionView>> decisions_;            // mu_
  TextOf<std::vector<core::LiveRegionView>> regions_;            // mu_
};

}  // namespace velmora::ipc
