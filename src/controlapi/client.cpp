/*
 * Sends requests to the control server and sorts out what came back. Do copies the bases and the
 * token under the lock and then works through the copy: Judge calls each response a success, a
 * refusal or a failure. The first two end the loop and promote the base, while a failure is noted
 * in an UnreachableError and the next base is tried. The typed calls pass a DecodeInto that fills
 * a local document.
 */
#include <algorithm>
#include <cctype>
#include <boost/beast/http/status.hpp>

#include "controlapi/controlapi.h"

namespace velmora::controlapi {
namespace {

std::string_view WithoutTrailingSlashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// "503 Service Unavailable": the status with the server's reason, or the
// standard one when it sent none.
std::string StatusLine(const platform::HttpResponse& res) {
  std::string reason = res.reason;
  if (reason.empty()) {
    auto standard = boost::beast::http::obsolete_reason(
        static_cast<boost::beast::http::status>(res.status));
    // Beast returns this text for a code it does not know; such a status is shown as its bare
    // number.
    if (standard != "<unknown-status>") reason = std::string(standard);
  }
  return reason.empty() ? std::to_string(res.status) : Cat(res.status, " ", reason);
}

// A document from a response body: a JSON object, read with its own rules.
template <class Doc>
Result<Doc> ParseDoc(std::string_view body) {
  auto value = json::ParseValue(body);
  if (!value) return Fail(value.error());
  // Checked first, so that an array or a null is reported plainly and does not reach the
  // document's own reader.
  if (!value->is_object()) return Fail(Error("json: expected an object"));
  try {
    return value->template get<Doc>();
  } catch (const std::exception& e) {
    return Fail(Error(Cat("json: ", e.what())));
  }
}

// A decoder that fills `doc` from a body.
template <class Doc>
Client::Decode DecodeInto(Doc& doc) {
  // Holds `doc` by reference, so the decoder must not outlive it. The document is assigned only
  // after a full parse; a bad answer from one base leaves it untouched for the next.
  return [&doc](std::string_view body) -> Result<void> {
    auto parsed = ParseDoc<Doc>(body);
    if (!parsed) return Fail(parsed.error());
    doc = std::move(*parsed);
    return {};
  };
}

std::shared_ptr<platform::HttpClient> FreshAttemptClient() {
  platform::HttpClientOptions options;
  options.timeout = kAttemptLimit;
  return platform::NewHttpClient(options);
}

// The error document of a refusal or a server failure, when the body is one.
std::optional<ErrorDoc> ErrorDocOf(std::string_view body) {
  auto doc = ParseDoc<ErrorDoc>(body);
  // JSON without an error code is not taken for the server's own document.
  if (!doc || doc->Error.empty()) return std::nullopt;
  return *doc;
}

// What one attempt against one base came to.
struct Attempt {
  enum Outcome { kSucceeded, kRefused, kFailed } outcome = kFailed;
  // Set for both outcomes other than success; Do dereferences it without a test.
  std::optional<Error> error;  // the refusal, or the failure
  bool certTimeInvalid = false;
  bool serverError = false;
};

Attempt Judge(const std::string& base, const platform::HttpResponse& res,
              const Client::Decode& decode) {
  Attempt a;
  // A 4xx is a refusal only with an error document. A 403 with an HTML page, as something between
  // client and server might send, falls through to the failure at the end, and the next base gets
  // its turn.
  if (res.status >= 400 && res.status <= 499) {
    if (auto doc = ErrorDocOf(res.body)) {
      a.outcome = Attempt::kRefused;
      a.error = Error::Of(APIError{res.status, doc->Error, doc->MessageFA});
      return a;
    }
  }
  // Exactly 200: a 204 or a redirect that gets this far counts as unexpected.
  if (res.status == 200) {
    if (!decode) {
      a.outcome = Attempt::kSucceeded;
      return a;
    }
    auto decoded = decode(res.body);
    if (decoded) {
      a.outcome = Attempt::kSucceeded;
      return a;
    }
    // The decoder's error is kept as the cause. serverError stays false, as that flag is for 5xx
    // answers only.
    a.error = Error(Cat("control api: bad response from ", base, ": ", decoded.error().Message()),
                    decoded.error());
    return a;
  }
  a.serverError = res.status >= 500 && ErrorDocOf(res.body).has_value();
  a.error = Error(Cat("control api: unexpected ", StatusLine(res), " from ", base));
  return a;
}

}  // namespace

std::string APIError::Text() const { return Cat("control api: ", Status, " ", Code); }

std::string UnreachableError::Text() const {
  return Cat("control api: all bases failed: ", Last.Message());
}

std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte: "a b+c" becomes "a+b%2Bc", and the UTF-8 bytes C3 A9 become "%C3%A9". The
  // cast to unsigned char matters, because a negative char is not valid for isalnum and would give
  // a wrong index into kHex.
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Client::Client(Options options)
    : http_(std::move(options.HTTP)),
      bases_(std::move(options.Bases)),
      token_(std::move(options.Token)) {}

Result<void> Client::Do(const Context& ctx, std::string_view method, std::string_view path,
                        const std::optional<Json>& body, const Decode& decode) {
  // The loop runs on copies, so a promotion or a new sign-in on another thread does not disturb a
  // call under way; that call keeps its old order and token. The lock must be released before the
  // loop because promote takes it again.
  std::vector<std::string> bases;
  std::string token;
  {
    std::lock_guard lock(mu_);
    bases = bases_;
    token = token_;
  }
  if (bases.empty()) return Fail(Error("control api: no base URLs configured"));

  // Built once for all attempts; only the URL changes from base to base.
  platform::HttpRequest request;
  request.method = std::string(method);
  request.maxBody = kMaxBody;
  if (body) {
    request.body = json::Dump(*body);
    request.hasBody = true;
  }
  if (!token.empty()) request.headers.emplace_back("Authorization", Cat("Bearer ", token));

  UnreachableError unreachable;
  for (const std::string& base : bases) {
    // A base that fails the check costs no request, but its error can still be the one reported.
    if (auto allowed = CheckBase(base); !allowed) {
      unreachable.Last = allowed.error();
      continue;
    }
    request.url = Cat(WithoutTrailingSlashes(base), path);
    auto http = http_ ? http_ : FreshAttemptClient();
    auto response = http->Do(ctx, request);
    if (!response) {
      // The flags add up over all attempts, while Last is overwritten each time. A certificate
      // failure on the first base still shows when the last one merely timed out.
      unreachable.ClockSkew |= platform::IsCertTimeInvalid(response.error());
      unreachable.Last = response.error();
      continue;
    }
    Attempt attempt = Judge(base, *response, decode);
    if (attempt.outcome == Attempt::kRefused) {
      // A refusal proves that this base reaches the server, so it moves to the front like a
      // success, and the others are not asked.
      promote(base);
      return Fail(*attempt.error);
    }
    if (attempt.outcome == Attempt::kSucceeded) {
      promote(base);
      return {};
    }
    unreachable.ServerError |= attempt.serverError;
    unreachable.Last = *attempt.error;
  }
  // Copied out first, because `unreachable` is moved in the next line while its last error is also
  // needed as the wrapped cause.
  Error last = unreachable.Last;
  return Fail(Error::Of(std::move(unreachable), std::move(last)));
}

template <class Doc>
Result<Doc> Client::get(const Context& ctx, std::string_view path) {
  Doc doc{};
  if (auto ok = Do(ctx, "GET", path, std::nullopt, DecodeInto(doc)); !ok) return Fail(ok.error());
  return doc;
}

Result<LoginResponse> Client::Login(const Context& ctx, const std::string& email,
                                    const std::string& password, const std::string& deviceID,
                                    const std::string& platform) {
  LoginResponse answer;
  Json request = LoginRequest{email, password, deviceID, platform};
  if (auto ok = Do(ctx, "POST", "/v1/login", request, DecodeInto(answer)); !ok) {
    return Fail(ok.error());
  }
  // An acceptance without a token would sign nobody in: the server's fault.
  if (answer.DeviceToken.empty()) {
    Error why("control api: sign-in accepted without a device token");
    return Fail(Error::Of(UnreachableError{.ServerError = true, .Last = why}, why));
  }
  // Reached only with a token in hand, so a failed sign-in leaves the earlier token in place.
  setToken(answer.DeviceToken);
  return answer;
}

Result<ConfigDoc> Client::Config(const Context& ctx) { return get<ConfigDoc>(ctx, "/v1/config"); }

Result<catalog::Catalog> Client::Catalog(const Context& ctx) {
  return get<catalog::Catalog>(ctx, "/v1/catalog");
}

Result<ProbesDoc> Client::Probes(const Context& ctx) { return get<ProbesDoc>(ctx, "/v1/probes"); }

Result<VersionDoc> Client::Version(const Context& ctx, std::string_view platform) {
  return get<VersionDoc>(ctx, Cat("/v1/version?platform=", QueryEscape(platform)));
}

void Client::promote(const std::string& base) {
  std::lock_guard lock(mu_);
  auto it = std::find(bases_.begin(), bases_.end(), base);
  if (it == bases_.end() || it == bases_.begin()) return;
  // Rotating, unlike a swap, keeps the rest in order: A, B, C with C promoted becomes C, A, B.
  std::rotate(bases_.begin(), it, it + 1);
}

void Client::setToken(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

void Client::clearToken(const std::string& rejected) {
  std::lock_guard lock(mu_);
  // Compare and clear happen under one lock, so a token set by another thread cannot slip in
  // between.
  if (token_ == rejected) token_.clear();
}

std::vector<std::string> Client::Bases() const {
  std::lock_guard lock(mu_);
  return bases_;
}

std::string Client::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

}  // namespace velmora::controlapi
