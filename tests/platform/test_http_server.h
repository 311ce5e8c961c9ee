#pragma once
// An in-process HTTP or HTTPS server on loopback for tests of HTTP clients.
// It answers each connection's first request through a handler and can be
// told to hang, so that tests can cancel a client mid-request.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct TestRequest {
  std::string method;
  std::string target;
  std::string body;
  // Header names in lower case.
  std::map<std::string, std::string> headers;
};

struct TestReply {
  int status = 200;
  // Reason phrase; the standard one when empty.
  std::string reason;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Never answer; the connection stays open until the server stops.
  bool hang = false;
  // Send the headers with a length twice the body, then the body, then hang.
  bool stallMidBody = false;
};

TestReply Answer(int status, std::string body, std::string reason = "");
TestReply Redirect(int status, std::string location);
TestReply Hang();
TestReply StallMidBody(int status, std::string body);

using TestHandler = std::function<TestReply(const TestRequest&)>;

// PEM texts the server presents.
struct TestTls {
  std::string certChainPem;
  std::string keyPem;
};

class TestHttpServer {
 public:
  explicit TestHttpServer(TestHandler handler, std::optional<TestTls> tls = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t Port() const;
  // "http://127.0.0.1:port" (or https).
  std::string Base() const;
  // The requests received so far, in order.
  std::vector<TestRequest> Requests() const;

  struct Impl;  // test_http_server_impl.h

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback base address on which nobody listens (connections are refused).
std::string RefusingBase();

// Whether this build can run TLS test servers and make test certificates
// (they need OpenSSL); tests that need them skip themselves otherwise.
bool TlsTestServersAvailable();

// A certificate authority and leaf certificates made at test time.
class TestPki {
 public:
  TestPki();
  ~TestPki();
  // PEM of the authority's certificate, and a file holding it.
  const std::string& CaPem() const;
  const std::string& CaFile() const;
  // A certificate for 127.0.0.1 valid from now+notBeforeDays to now+notAfterDays,
  // signed by this authority (or by a fresh, unknown one).
  TestTls Leaf(int notBeforeDays, int notAfterDays, bool signedByUnknown = false) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
