#pragma once
// The service's client of the control server. Every call tries the configured
// base addresses in turn, moves the one that answered to the front, and tells
// a refusal by the server (APIError) apart from reaching no server at all
// (UnreachableError), noting on the way whether the failures point at a wrong
// local clock or at a server in trouble.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "pkg/catalog/catalog.h"
#include "pkg/controlapi/controlapi.h"
#include "platform/http.h"

namespace velmora::controlapi {

// The server answered 4xx with an error document: it refused the request.
struct APIError {
  int Status = 0;
  std::string Code;
  std::string MessageFA;
  std::string Text() const;
};

// No base gave a usable answer. The error made from it wraps Last, so a
// cancellation behind the last attempt stays findable.
struct UnreachableError {
  // Some attempt failed on a certificate outside its validity period.
  bool ClockSkew = false;
  // Some base answered 5xx with an error document.
  bool ServerError = false;
  Error Last{""};
  std::string Text() const;
};

// Limit of one attempt when no HTTP client is given.
inline constexpr std::chrono::seconds kAttemptLimit{10};

// `value` escaped for use as a URL query value.
std::string QueryEscape(std::string_view value);

class Client {
 public:
  struct Options {
    // Base addresses (scheme, host, optional port and path prefix), preferred first.
    std::vector<std::string> Bases;
    // Transport for every attempt; when absent each attempt gets a fresh one
    // limited to kAttemptLimit.
    std::shared_ptr<platform::HttpClient> HTTP;
    // Device token sent as a bearer token when not empty.
    std::string Token;
  };
  // Fills `output` from the body of a 200 answer.
  using Decode = std::function<Result<void>(std::string_view body)>;

  explicit Client(Options options);

  // One call across the bases: `body` is sent as JSON when given, and a 200
  // answer succeeds when `decode` is absent or accepts the body.
  Result<void> Do(const Context& ctx, std::string_view method, std::string_view path,
                  const std::optional<Json>& body, const Decode& decode);

  // Signs in; on success the client's token becomes the answer's device token.
  Result<LoginResponse> Login(const Context& ctx, const std::string& email,
                              const std::string& password, const std::string& deviceID,
                              const std::string& platform);
  Result<ConfigDoc> Config(const Context& ctx);
  Result<catalog::Catalog> Catalog(const Context& ctx);
  Result<ProbesDoc> Probes(const Context& ctx);
  Result<VersionDoc> Version(const Context& ctx, std::string_view platform);

  // Moves `base` (by exact text) to the front; others keep their order.
  void promote(const std::string& base);
  void setToken(std::string token);
  // Clears the token only while it is still `rejected`, so that a late
  // refusal of an old token leaves a newer sign-in alone.
  void clearToken(const std::string& rejected);

  std::vector<std::string> Bases() const;
  std::string Token() const;

 private:
  template <class Doc>
  Result<Doc> get(const Context& ctx, std::string_view path);

  std::shared_ptr<platform::HttpClient> http_;
  mutable std::mutex mu_;  // guards bases_ and token_; never held during a request
  std::vector<std::string> bases_;
  std::string token_;
};

}  // namespace velmora::controlapi
