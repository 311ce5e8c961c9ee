#pragma once
// A minimal blocking HTTP/1.1 client for tests: raw requests over one TCP
// connection, every operation bounded by a time-out.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::httpserver::testing {

struct ClientResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
};

class TestClient {
 public:
  // Connects to "host:port" (IPv4 or "[v6]:port"); throws on failure.
  explicit TestClient(const std::string& address);
  TestClient(TestClient&&) noexcept;
  ~TestClient();

  void Send(const std::string& raw);
  // Reads one answer; `headRequest` answers carry no body. nullopt when the
  // connection ended or nothing arrived in time.
  std::optional<ClientResponse> Read(bool headRequest = false,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a request with Content-Length and reads the answer.
  std::optional<ClientResponse> Roundtrip(const std::string& method, const std::string& target,
                                          const std::string& body = "",
                                          const std::string& extraHeaders = "");
  // True when the server closes the connection (end of stream or reset)
  // within `timeout`, discarding anything it sends before.
  bool WaitClosed(std::chrono::milliseconds timeout);
  void Close();

 private:
  enum class FillResult { kData, kClosed, kTimedOut };
  // Reads at least one more byte into pending_.
  FillResult Fill(std::chrono::steady_clock::time_point deadline);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string pending_;
};

}  // namespace velmora::httpserver::testing
