#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>

#include "platform/http.h"

namespace velmora::platform {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool IsFollowedRedirect(int status) { return status >= 300 && status < 400 && status != 304; }

// What one transfer collects through curl's callbacks.
struct Transfer {
  size_t maxBody = 0;
  HttpResponse response;
  // Status line, reason and Location of the answer whose headers are arriving.
  int pendingStatus = 0;
  std::string pendingReason;
  bool pendingLocation = false;
  // The final answer's headers are complete: later failures are body failures.
  bool headersDone = false;
  bool capReached = false;

  void OnStatusLine(std::string_view line) {
    // "HTTP/1.1 503 Service Unavailable" or "HTTP/2 200"
    pendingStatus = 0;
    pendingReason.clear();
    pendingLocation = false;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = line.substr(sp + 1);
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
      pendingStatus = pendingStatus * 10 + (rest[i] - '0');
      ++i;
    }
    if (i < rest.size() && rest[i] == ' ') pendingReason = std::string(rest.substr(i + 1));
  }

  void OnHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (StartsWithNoCase(line, "HTTP/")) {
      OnStatusLine(line);
    } else if (line.empty()) {
      OnHeadersEnd();
    } else if (StartsWithNoCase(line, "location:")) {
      pendingLocation = true;
    }
  }

  void OnHeadersEnd() {
    if (pendingStatus < 200) return;  // 1xx interim answer
    if (IsFollowedRedirect(pendingStatus) && pendingLocation) return;
    response.status = pendingStatus;
    response.reason = pendingReason;
    headersDone = true;
  }

  // Keeps up to maxBody bytes; past the cap it stops the transfer.
  size_t OnBody(const char* data, size_t size) {
    if (maxBody > 0 && response.body.size() + size > maxBody) {
      response.body.append(data, maxBody - response.body.size());
      response.truncated = true;
      capReached = true;
      return 0;
    }
    response.body.append(data, size);
    return size;
  }
};

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->OnHeaderLine(std::string_view(data, size * count));
  return size * count;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->OnBody(data, size * count);
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
    InitCurlOnce();
  }

  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override;

 private:
  Result<void> Configure(CURL* easy, const HttpRequest& request, curl_slist* headers,
                         Transfer& transfer, char* errorBuffer) const;
  HttpClientOptions options_;
};

std::string RequestLabel(const HttpRequest& request) {
  return Cat(request.method, " ", request.url);
}

Result<void> CurlHttpClient::Configure(CURL* easy, const HttpRequest& request,
                                       curl_slist* headers, Transfer& transfer,
                                       char* errorBuffer) const {
  CURLcode rc = CURLE_OK;
  auto set = [&rc, easy](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Never from https down to http, where a re-sent body would travel in clear.
  bool secure = StartsWithNoCase(request.url, "https:");
  set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_FOLLOWLOCATION, options_.maxRedirects > 0 ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
  if (options_.timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (!options_.caFile.empty()) set(CURLOPT_CAINFO, options_.caFile.c_str());
  set(CURLOPT_HEADERFUNCTION, &HeaderCallback);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &WriteCallback);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_HTTPHEADER, headers);

  bool sendBody = request.hasBody || !request.body.empty();
  if (request.method == "GET" && !sendBody) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !sendBody) {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    // A plain POST (not a custom verb) so that redirects treat it as browsers do.
    set(CURLOPT_POST, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (sendBody) {
    set(CURLOPT_POSTFIELDS, request.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (rc != CURLE_OK) {
    return Fail(Cat(RequestLabel(request), ": ", curl_easy_strerror(rc)));
  }
  return {};
}

// Headers as the caller gave them; curl's own defaults for a body are left out.
Slist BuildHeaders(const HttpRequest& request) {
  curl_slist* list = nullptr;
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (StartsWithNoCase(name, "content-type")) hasContentType = true;
    list = curl_slist_append(list, Cat(name, ": ", value).c_str());
  }
  if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  return Slist(list);
}

// The text curl gives for a failure, the detailed one when there is one.
std::string FailureText(CURLcode rc, const char* errorBuffer) {
  if (errorBuffer[0] != '\0') return errorBuffer;
  return curl_easy_strerror(rc);
}

bool CertTimeInvalid(CURL* easy, CURLcode rc) {
  if (rc != CURLE_PEER_FAILED_VERIFICATION && rc != CURLE_SSL_CACERT) return false;
  long verify = X509_V_OK;
  if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK) return false;
  return verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID;
}

// Runs the transfer until it ends or the context does; returns curl's result,
// or nothing when the context ended first.
std::optional<CURLcode> Run(const Context& ctx, CURL* easy) {
  Multi multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  std::atomic<bool> stop = false;
  CURLM* raw = multi.get();
  DoneRegistration wake = ctx.OnDone([&stop, raw] {
    stop = true;
    curl_multi_wakeup(raw);
  });
  if (curl_multi_add_handle(raw, easy) != CURLM_OK) return CURLE_FAILED_INIT;

  std::optional<CURLcode> result;
  while (!stop) {
    int running = 0;
    if (curl_multi_perform(raw, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    if (CURLMsg* msg = curl_multi_info_read(raw, &queued); msg && msg->msg == CURLMSG_DONE) {
      result = msg->data.result;
      break;
    }
    if (running == 0) {
      result = CURLE_OK;
      break;
    }
    curl_multi_poll(raw, nullptr, 0, 1000, nullptr);
  }
  wake.Reset();
  curl_multi_remove_handle(raw, easy);
  if (!result || ctx.Done()) return std::nullopt;
  return result;
}

Result<HttpResponse> CurlHttpClient::Do(const Context& ctx, const HttpRequest& request) {
  const std::string label = RequestLabel(request);
  if (auto err = ctx.Err()) return Fail(Wrap(*err, label));

  Easy easy(curl_easy_init());
  if (!easy) return Fail(Cat(label, ": cannot start a transfer"));
  Transfer transfer;
  transfer.maxBody = request.maxBody;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Slist headers = BuildHeaders(request);
  if (auto ok = Configure(easy.get(), request, headers.get(), transfer, errorBuffer); !ok) {
    return Fail(ok.error());
  }

  std::optional<CURLcode> rc = Run(ctx, easy.get());
  if (!rc) return Fail(Wrap(ctx.Err().value_or(Canceled()), label));
  if (*rc == CURLE_OK || (*rc == CURLE_WRITE_ERROR && transfer.capReached)) {
    return std::move(transfer.response);
  }
  std::string text = FailureText(*rc, errorBuffer);
  if (transfer.headersDone) {
    transfer.response.bodyError = text;
    return std::move(transfer.response);
  }
  if (CertTimeInvalid(easy.get(), *rc)) {
    return Fail(Wrap(Error::Of(CertTimeInvalidError{text}), label));
  }
  return Fail(Cat(label, ": ", text));
}

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(HttpClientOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

}  // namespace velmora::platform
