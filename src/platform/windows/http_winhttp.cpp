// windows.h first: the API headers below build on its types.
#include "platform/windows/win.h"

#include <winhttp.h>

#include <condition_variable>
#include <cwctype>
#include <mutex>

#include "platform/http.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a closed request may take to report that it is gone.
constexpr auto kCloseWait = std::chrono::seconds(5);
constexpr DWORD kReadChunk = 64 * 1024;

// Owns one WinHTTP handle. Copying is disabled because two owners would close the same handle.
struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() { Close(); }
  void Close() {
    // The field is cleared as the handle is taken, so the destructor does nothing after an
    // explicit Close.
    if (h != nullptr) ::WinHttpCloseHandle(std::exchange(h, nullptr));
  }
};

std::string WinHttpErrorText(DWORD code) { return win::ErrorText(code, L"winhttp.dll"); }

// The request's asynchronous completions, handed from WinHTTP's threads to
// the one thread that drives the request. Lives on the heap: it must outlast
// the request handle, whose last notification may come late.
struct Completion {
  std::mutex mu;  // guards every field below
  std::condition_variable cv;
  // Set by Step before a call starts; cleared by Complete, or by Step itself when the call fails
  // to start.
  bool pending = false;
  DWORD value = 0;  // bytes available or read
  DWORD error = 0;
  // Collected over the whole request and not reset between steps, because the TLS details arrive
  // separately from the error that ends the step.
  DWORD secureFlags = 0;
  bool closed = false;
  bool stop = false;  // the caller's context ended

  void Complete(DWORD v, DWORD err) {
    std::lock_guard lock(mu);
    value = v;
    error = err;
    pending = false;
    cv.notify_all();
  }
};

// Translates WinHTTP notifications into changes of the Completion record. It may run on a WinHTTP
// thread or inside the call that started the operation, so it takes the record's lock itself and
// must not be entered with that lock held.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* c = reinterpret_cast<Completion*>(context);
  // The session and connection handles carry no context value, yet their notifications arrive here
  // too.
  if (c == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      c->Complete(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      // Here the byte count is behind the info pointer, whereas for a finished read it comes in
      // the length argument and info points to the buffer.
      c->Complete(*static_cast<DWORD*>(info), 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      c->Complete(length, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      DWORD err = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      // Step reads an error of 0 as success, so a failure reported without a code is given a
      // non-zero one.
      c->Complete(0, err == 0 ? ERROR_WINHTTP_INTERNAL_ERROR : err);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      // Only records the reasons and leaves the step pending; the request error that follows wakes
      // the driver.
      std::lock_guard lock(c->mu);
      c->secureFlags |= *static_cast<DWORD*>(info);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      // This is the last notification for the request handle. CloseRequest waits for it before it
      // frees the record.
      std::lock_guard lock(c->mu);
      c->closed = true;
      c->cv.notify_all();
      break;
    }
    default:
      break;
  }
}

// How one asynchronous step ended: completed, failed with a code in the record, stopped by the
// caller's context, or still pending at the deadline.
enum class StepEnd { kDone, kFailed, kStopped, kTimedOut };

// Drives one request: every WinHTTP call is made from this thread, and a
// stop only wakes it, so the request handle is never used after its close.
class Driver {
 public:
  Driver(const Context& ctx, Clock::time_point deadline)
      : c_(new Completion), deadline_(deadline) {
    // The callback captures the record and not the driver, and touches only fields guarded by the
    // record's mutex.
    wake_ = ctx.OnDone([c = c_] {
      std::lock_guard lock(c->mu);
      c->stop = true;
      c->cv.notify_all();
    });
  }

  ~Driver() {
    // The stop callback is unregistered first, because it writes to the record that CloseRequest
    // may delete. Then the handles go from child to parent: request, connection, session.
    wake_.Reset();
    CloseRequest();
    connect_.Close();
    session_.Close();
  }

  Completion* Context() const { return c_; }
  // From here on the driver closes the request handle.
  void Adopt(HINTERNET request) { request_ = request; }
  HINTERNET Request() const { return request_; }

  // Starts an asynchronous call and waits for its completion, a stop or the deadline.
  template <class Call>
  StepEnd Step(Call call) {
    {
      // The record is marked pending before the call starts, since the completion can arrive
      // before the call returns; marking it afterwards would overwrite that result and wait for
      // nothing.
      std::lock_guard lock(c_->mu);
      if (c_->stop) return StepEnd::kStopped;
      c_->pending = true;
      c_->error = 0;
    }
    // Runs without the lock, because OnStatus may be called on this same thread and would deadlock
    // on the mutex.
    if (!call()) {
      DWORD err = ::GetLastError();
      // A call that fails to start brings no completion, so its error is stored here for Error()
      // to return.
      std::lock_guard lock(c_->mu);
      c_->pending = false;
      c_->error = err;
      return StepEnd::kFailed;
    }
    std::unique_lock lock(c_->mu);
    // The predicate guards against spurious wake-ups and also catches a completion that arrived
    // before the wait began. The result is false only if the deadline passed with the step still
    // pending.
    bool ended = c_->cv.wait_until(lock, deadline_, [this] { return !c_->pending || c_->stop; });
    // A stop wins even when the completion arrived at the same moment.
    if (c_->stop) return StepEnd::kStopped;
    if (!ended) return StepEnd::kTimedOut;
    return c_->error == 0 ? StepEnd::kDone : StepEnd::kFailed;
  }

  DWORD Error() const {
    std::lock_guard lock(c_->mu);
    return c_->error;
  }
  DWORD SecureFlags() const {
    std::lock_guard lock(c_->mu);
    return c_->secureFlags;
  }
  // Meaningful after a step that ended as kDone: the bytes available after a query, or the bytes
  // copied after a read.
  DWORD Value() const {
    std::lock_guard lock(c_->mu);
    return c_->value;
  }

  InternetHandle session_;
  InternetHandle connect_;

 private:
  void CloseRequest() {
    // Without a request no notification can hold the record's address, so it is deleted at once.
    if (request_ == nullptr) {
      delete c_;
      return;
    }
    ::WinHttpCloseHandle(std::exchange(request_, nullptr));
    // Closing is asynchronous as well: WinHTTP may still use the record and the read buffer until
    // the closing notification arrives.
    std::unique_lock lock(c_->mu);
    if (c_->cv.wait_for(lock, kCloseWait, [this] { return c_->closed; })) {
      lock.unlock();
      delete c_;
    }
    // Otherwise a late notification may still arrive: the record is left alive.
  }

  // A raw pointer because its lifetime may exceed the driver's; CloseRequest alone decides whether
  // to delete it.
  Completion* c_;
  Clock::time_point deadline_;
  HINTERNET request_ = nullptr;
  DoneRegistration wake_;
};

// The parts of an address that WinHTTP wants separately. The strings are copies, since the cracked
// pointers refer to a local buffer in ParseUrl.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

Result<Target> ParseUrl(const std::string& url) {
  std::wstring wide = win::Wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the input instead of
  // copying, so `wide` must stay alive until the parts are copied.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return Fail(Cat("bad address: ", WinHttpErrorText(::GetLastError())));
  }
  std::wstring scheme(parts.lpszScheme, parts.dwSchemeLength);
  for (wchar_t& ch : scheme) ch = static_cast<wchar_t>(std::towlower(ch));
  if (scheme != L"http" && scheme != L"https") {
    return Fail(Cat("protocol \"", win::Utf8(scheme), "\" not supported"));
  }
  Target t;
  t.secure = scheme == L"https";
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) t.path = L"/";
  return t;
}

// Joins the headers into one block, each ending in a line break as WinHTTP expects. No headers
// give an empty string, which OpenRequest doesn't pass on.
std::wstring HeaderBlock(const HttpRequest& request) {
  std::wstring out;
  for (const auto& [name, value] : request.headers) out += win::Wide(Cat(name, ": ", value, "\r\n"));
  return out;
}

Result<void> OpenSession(Driver& d, const HttpClientOptions& options) {
  // No agent text: only the caller's headers are sent.
  d.session_.h = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (d.session_.h == nullptr) {
    // Systems before Windows 8.1 know only the configured proxy.
    d.session_.h = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  if (d.session_.h == nullptr) return Fail(WinHttpErrorText(::GetLastError()));
  // The handle notifications are needed for the closing message that CloseRequest waits for.
  DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                        WINHTTP_CALLBACK_FLAG_HANDLES;
  // Set on the session before the connection and request exist, because they inherit the callback
  // when they are created.
  if (::WinHttpSetStatusCallback(d.session_.h, &OnStatus, notifications, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return Fail(WinHttpErrorText(::GetLastError()));
  }
  if (options.timeout.count() > 0) {
    // These limits apply separately to resolving, connecting, sending and receiving, while the
    // driver's deadline bounds the whole call. A timeout of 0 leaves WinHTTP's defaults in place.
    int ms = static_cast<int>(std::min<int64_t>(options.timeout.count(), INT32_MAX));
    ::WinHttpSetTimeouts(d.session_.h, ms, ms, ms, ms);
  }
  return {};
}

// Creates the connection and the request, then sets the options that must be in place before
// sending. Needs a session from OpenSession.
Result<void> OpenRequest(Driver& d, const HttpClientOptions& options, const HttpRequest& request,
                         const Target& target) {
  d.connect_.h = ::WinHttpConnect(d.session_.h, target.host.c_str(), target.port, 0);
  if (d.connect_.h == nullptr) return Fail(WinHttpErrorText(::GetLastError()));
  std::wstring method = win::Wide(request.method);
  HINTERNET h = ::WinHttpOpenRequest(d.connect_.h, method.c_str(), target.path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target.secure ? WINHTTP_FLAG_SECURE : 0);
  if (h == nullptr) return Fail(WinHttpErrorText(::GetLastError()));
  // Handed over at once, so that a failure further down still closes the handle through the
  // driver.
  d.Adopt(h);
  // Set here as well as when sending, so that the closing notification finds the record even if
  // the request is never sent.
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(d.Context());
  ::WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  DWORD disabled = WINHTTP_DISABLE_COOKIES;
  // With no redirects allowed, a 3xx answer comes back to the caller as it is.
  if (options.maxRedirects <= 0) disabled |= WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
  if (options.maxRedirects > 0) {
    DWORD max = static_cast<DWORD>(options.maxRedirects);
    ::WinHttpSetOption(h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max, sizeof max);
  }
  std::wstring headers = HeaderBlock(request);
  if (!headers.empty() &&
      !::WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return Fail(WinHttpErrorText(::GetLastError()));
  }
  return {};
}

// Needs the headers to have arrived. If a query fails, the status becomes 0 or the reason keeps
// its earlier value.
void ReadStatus(HINTERNET request, HttpResponse& response) {
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<int>(status);
  wchar_t reason[256];
  size = sizeof reason;
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, reason,
                            &size, WINHTTP_NO_HEADER_INDEX)) {
    // The size comes back in bytes without the terminator: "OK" gives 4, which is 2 characters.
    response.reason = win::Utf8(std::wstring_view(reason, size / sizeof(wchar_t)));
  }
}

std::string ReadLocation(HINTERNET request) {
  wchar_t location[2048];
  DWORD size = sizeof location;
  // A missing header, or one too long for the buffer, gives an empty string, and Do then returns
  // the response without following it.
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location,
                             &size, WINHTTP_NO_HEADER_INDEX)) {
    return "";
  }
  return win::Utf8(std::wstring_view(location, size / sizeof(wchar_t)));
}

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Holds nothing but its options. Each attempt opens its own session, connection and request, so
// calls share no WinHTTP state.
class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override;

 private:
  // One request as WinHTTP carries it out; `location` gets the final
  // answer's Location header.
  Result<HttpResponse> Attempt(const Context& ctx, const HttpRequest& request,
                               const std::string& label, Clock::time_point deadline,
                               std::string& location);
  HttpClientOptions options_;
};

// Runs one request from start to end: parse the address, open the handles, send, wait for the
// headers, then alternate between asking for available data and reading it. Each asynchronous call
// goes through Driver::Step, so a stop or the deadline can end any of them.
Result<HttpResponse> WinHttpClient::Attempt(const Context& ctx, const HttpRequest& request,
                                            const std::string& label, Clock::time_point deadline,
                                            std::string& location) {
  auto target = ParseUrl(request.url);
  if (!target) return Fail(Wrap(target.error(), label));
  // Made before the driver: a read still pending when the driver closes the
  // request writes into it until the close is confirmed.
  std::string chunk(kReadChunk, '\0');
  Driver d(ctx, deadline);
  if (auto opened = OpenSession(d, options_); !opened) return Fail(Wrap(opened.error(), label));
  if (auto opened = OpenRequest(d, options_, request, *target); !opened) {
    return Fail(Wrap(opened.error(), label));
  }

  HttpResponse response;
  // Once true, a failed or timed-out step no longer discards the response: if the connection drops
  // after 40,000 body bytes, the caller gets the status, those bytes and the reason in bodyError.
  bool headersDone = false;
  // Turns how a step ended into the call's result.
  auto failure = [&](StepEnd end) -> Result<HttpResponse> {
    // Tested before headersDone, so a stopped call is an error even when part of the body has
    // arrived.
    if (end == StepEnd::kStopped) return Fail(Wrap(ctx.Err().value_or(Canceled()), label));
    std::string text;
    if (end == StepEnd::kTimedOut) {
      text = Cat("operation timed out after ", options_.timeout.count(), " milliseconds");
    } else {
      text = WinHttpErrorText(d.Error());
    }
    if (headersDone) {
      response.bodyError = text;
      return std::move(response);
    }
    // Certificate dates get an error type of their own, so callers can tell this case from other
    // connection failures.
    if (end == StepEnd::kFailed &&
        win::ClassifyTlsFailure(d.Error(), d.SecureFlags()) == win::TlsFailure::kCertTimeInvalid) {
      return Fail(Wrap(Error::Of(CertTimeInvalidError{text}), label));
    }
    return Fail(Cat(label, ": ", text));
  };

  bool sendBody = request.hasBody || !request.body.empty();
  DWORD bodyLen = sendBody ? static_cast<DWORD>(request.body.size()) : 0;
  void* bodyData = sendBody && bodyLen > 0 ? const_cast<char*>(request.body.data()) : nullptr;
  HINTERNET h = d.Request();
  // The body is sent from the request's own string without a copy, so that string must stay
  // unchanged while the driver lives.
  StepEnd end = d.Step([&] {
    return ::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyData, bodyLen, bodyLen,
                                reinterpret_cast<DWORD_PTR>(d.Context()));
  });
  if (end != StepEnd::kDone) return failure(end);
  end = d.Step([&] { return ::WinHttpReceiveResponse(h, nullptr); });
  if (end != StepEnd::kDone) return failure(end);
  ReadStatus(h, response);
  location = ReadLocation(h);
  headersDone = true;

  for (;;) {
    end = d.Step([&] { return ::WinHttpQueryDataAvailable(h, nullptr); });
    if (end != StepEnd::kDone) return failure(end);
    // Zero bytes available marks the end of the body.
    if (d.Value() == 0) break;
    // Limited to the buffer's size: with 100,000 bytes available, the first read asks for 65,536
    // and the next query reports what is left.
    DWORD want = std::min<DWORD>(d.Value(), kReadChunk);
    end = d.Step([&] { return ::WinHttpReadData(h, chunk.data(), want, nullptr); });
    if (end != StepEnd::kDone) return failure(end);
    DWORD got = d.Value();
    if (got == 0) break;
    // A maxBody of 0 means no limit. With a limit of 100,000 and 65,536 bytes held, another 65,536
    // adds only 34,464 and sets truncated. A body of exactly the limit isn't marked, and the
    // subtraction can't wrap because the stored size never exceeds the limit.
    if (request.maxBody > 0 && response.body.size() + got > request.maxBody) {
      response.body.append(chunk.data(), request.maxBody - response.body.size());
      response.truncated = true;
      break;
    }
    response.body.append(chunk.data(), got);
  }
  return response;
}

Result<HttpResponse> WinHttpClient::Do(const Context& ctx, const HttpRequest& request) {
  // Built from the first address and kept across hops, so errors name the request the caller made.
  const std::string label = Cat(request.method, " ", request.url);
  if (auto err = ctx.Err()) return Fail(Wrap(*err, label));
  // Refused outright, so a caller who asks for a particular trust file doesn't silently get the
  // system's certificates instead.
  if (!options_.caFile.empty()) {
    return Fail(Cat(label, ": a trust file of its own is not supported on this system"));
  }
  // Computed once, so all hops share the same time budget.
  Clock::time_point deadline =
      options_.timeout.count() > 0 ? Clock::now() + options_.timeout : Clock::time_point::max();
  // WinHTTP follows redirects itself; some versions leave a 303 answer to
  // the caller, which is then followed here by the same rules.
  HttpRequest current = request;
  for (int hop = 0;; ++hop) {
    std::string location;
    auto response = Attempt(ctx, current, label, deadline, location);
    if (!response || !IsFollowedRedirect(response->status) || location.empty() ||
        options_.maxRedirects <= 0) {
      return response;
    }
    std::string next = win::ResolveLocation(current.url, location);
    // A step down from https to http stays refused, as WinHTTP refuses it.
    if (current.url.starts_with("https:") && !next.starts_with("https:")) return response;
    // Counts only the redirects followed by this loop: with a limit of 3, hops 0 to 2 may each
    // lead to another request, and a further redirect at hop 3 is an error.
    if (hop >= options_.maxRedirects) return Fail(Cat(label, ": too many redirects"));
    // As browsers do: 303 asks for a GET, and so do 301 and 302 after a POST.
    int status = response->status;
    bool toGet = status == 303 || ((status == 301 || status == 302) && current.method == "POST");
    if (toGet) {
      // HEAD stays HEAD, so no body is requested. For 307 and 308 this block is skipped, and
      // method and body are repeated unchanged.
      if (current.method != "HEAD") current.method = "GET";
      current.body.clear();
      current.hasBody = false;
    }
    current.url = std::move(next);
  }
}

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(HttpClientOptions options) {
  return std::make_shared<WinHttpClient>(std::move(options));
}

namespace win {

// Turns a Location value into a full address, using the address that was just requested as the
// base.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return location;
  if (location.starts_with("//")) return base.substr(0, schemeEnd + 1) + location;
  size_t pathStart = base.find('/', schemeEnd + 3);
  // When the base has no slash after the host, pathStart is npos and the whole base is taken as
  // the origin.
  std::string origin = base.substr(0, pathStart);
  if (location.starts_with("/")) return origin + location;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// Tells whether a failure is purely about the certificate's validity period, some other TLS
// problem, or not a TLS matter at all. Attempt passes the step's error with the flags collected by
// OnStatus.
TlsFailure ClassifyTlsFailure(DWORD error, DWORD secureFailureFlags) {
  // SChannel and certificate-chain codes that name the validity period.
  constexpr DWORD kSecECertExpired = 0x80090328;  // SEC_E_CERT_EXPIRED
  constexpr DWORD kCertEExpired = 0x800B0101;     // CERT_E_EXPIRED (also "not yet valid")
  switch (error) {
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case kSecECertExpired:
    case kCertEExpired:
      return TlsFailure::kCertTimeInvalid;
    // This general code doesn't name the cause, so the collected flags decide.
    case ERROR_WINHTTP_SECURE_FAILURE: {
      // A certificate that is also untrusted, for another name or revoked is
      // not a matter of the local clock.
      constexpr DWORD kOtherFaults =
          WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED |
          WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID |
          WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE |
          WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
      // An expired certificate alone counts as a time problem; one that is expired and also issued
      // for another host name gives kOther.
      if ((secureFailureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0 &&
          (secureFailureFlags & kOtherFaults) == 0) {
        return TlsFailure::kCertTimeInvalid;
      }
      return TlsFailure::kOther;
    }
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return TlsFailure::kOther;
    // Timeouts, refused connections and other errors not listed above end here.
    default:
      return TlsFailure::kNone;
  }
}

}  // namespace win
}  // namespace velmora::platform
