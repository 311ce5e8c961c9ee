#pragma once
// An HTTP(S) client: one request at a time per call, bound to a Context, with
// redirects followed, an overall time limit, a cap on the body kept, and a
// certificate failure caused by the validity period told apart from others.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmora::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given; nothing else is added except what the protocol needs.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent when non-empty (or when `hasBody` is set, for an empty body).
  std::string body;
  bool hasBody = false;
  // Bytes of the response body kept; the rest is not read. 0 keeps everything.
  size_t maxBody = 0;
};

struct HttpResponse {
  // Status and reason of the final answer, after any redirects.
  int status = 0;
  // The server's reason phrase; empty when it sent none (HTTP/2 never does).
  std::string reason;
  std::string body;
  // The body went beyond `maxBody` and was cut there.
  bool truncated = false;
  // Reading the body failed after the status arrived (reset, time limit);
  // `body` holds what came before.
  std::string bodyError;
};

// Marks a failed request whose server certificate is outside its validity
// period (expired or not yet valid): the usual sign of a wrong local clock.
struct CertTimeInvalidError {
  std::string detail;
  std::string Text() const { return detail; }
};

// True when `err` is (or wraps) a certificate validity-period failure.
inline bool IsCertTimeInvalid(const Error& err) { return As<CertTimeInvalidError>(err) != nullptr; }

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the answer. A failure before the status
  // arrives is an error; an ended `ctx` ends the request at once with an
  // error that wraps ctx's error.
  virtual Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  // Limit for a whole request: connection, TLS, headers and body.
  // Zero means no limit besides the Context.
  std::chrono::milliseconds timeout{0};
  // PEM file of the authorities to trust instead of the system's list.
  std::string caFile;
  // Redirects followed before the answer is judged.
  int maxRedirects = 10;
};

std::shared_ptr<HttpClient> NewHttpClient(HttpClientOptions options = {});

}  // namespace velmora::platform
