#pragma once
// Errors as values with a cause chain, so callers can find a cancellation or a
// typed failure (an API error, a user-facing error) behind layers of context.

#include <expected>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

namespace velmora {

class Error {
 public:
  // A leaf error with the given text.
  explicit Error(std::string message);
  // An error with its own full text that keeps `cause` findable by Is/As.
  Error(std::string message, Error cause);

  // A typed error: As<T> finds `payload` behind any wrapping. T must have
  // a `std::string Text() const` that gives the error text.
  template <class T>
  static Error Of(T payload) {
    std::string text = payload.Text();
    auto node = std::make_shared<Node>();
    node->message = std::move(text);
    node->payload = std::make_shared<T>(std::move(payload));
    node->payloadType = typeid(T);
    return Error(std::move(node));
  }
  // A typed error that also keeps `cause` findable behind it.
  template <class T>
  static Error Of(T payload, Error cause) {
    Error err = Of(std::move(payload));
    err.node_->cause = std::make_shared<Error>(std::move(cause));
    return err;
  }

  const std::string& Message() const { return node_->message; }
  // The wrapped cause, or nullptr for a leaf.
  const Error* Cause() const { return node_->cause ? &*node_->cause : nullptr; }

  // True when both values are the same error (identity, as sentinels compare).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  template <class T>
  const T* Payload() const {
    if (!node_->payload || node_->payloadType != typeid(T)) return nullptr;
    return static_cast<const T*>(node_->payload.get());
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<Error> cause;
    std::shared_ptr<const void> payload;
    std::type_index payloadType = typeid(void);
  };
  explicit Error(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

// "prefix: cause text", with the cause kept in the chain.
Error Wrap(Error cause, std::string_view prefix);

// Whether `target` (by identity) is `err` or any of its causes.
bool Is(const Error& err, const Error& target);

// The first payload of type T in the chain of `err`, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const T* p = e->Payload<T>()) return p;
  }
  return nullptr;
}

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Concatenates the arguments as text (numbers via std::to_string-like formatting).
namespace detail {
inline void AppendText(std::string& out, std::string_view s) { out.append(s); }
inline void AppendText(std::string& out, const char* s) { out.append(s); }
inline void AppendText(std::string& out, const std::string& s) { out.append(s); }
inline void AppendText(std::string& out, char c) { out.push_back(c); }
inline void AppendText(std::string& out, const Error& e) { out.append(e.Message()); }
template <class T>
  requires std::is_arithmetic_v<T>
void AppendText(std::string& out, T v) {
  if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else {
    out.append(std::to_string(v));
  }
}
}  // namespace detail

template <class... Args>
std::string Cat(const Args&... args) {
  std::string out;
  (detail::AppendText(out, args), ...);
  return out;
}

}  // namespace velmora
