#include "test_client.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>

namespace velmora::httpserver::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TestClient::Impl {
  asio::io_context io;
  tcp::socket socket{io};
};

TestClient::TestClient(const std::string& address) : impl_(std::make_unique<Impl>()) {
  auto colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  tcp::endpoint ep(asio::ip::make_address(host),
                   static_cast<unsigned short>(std::stoi(address.substr(colon + 1))));
  impl_->socket.connect(ep);
}

TestClient::TestClient(TestClient&&) noexcept = default;
TestClient::~TestClient() = default;

void TestClient::Send(const std::string& raw) { asio::write(impl_->socket, asio::buffer(raw)); }

void TestClient::Close() {
  boost::system::error_code ec;
  impl_->socket.close(ec);
}

TestClient::FillResult TestClient::Fill(std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  bool got = false;
  boost::system::error_code result = asio::error::timed_out;
  size_t n = 0;
  impl_->socket.async_read_some(asio::buffer(chunk),
                                [&](boost::system::error_code ec, size_t len) {
                                  result = ec;
                                  n = len;
                                  got = true;
                                });
  impl_->io.restart();
  impl_->io.run_until(deadline);
  if (!got) {
    impl_->socket.cancel();
    impl_->io.restart();
    impl_->io.run();
    if (result == asio::error::operation_aborted) return FillResult::kTimedOut;
  }
  if (result && n == 0) return FillResult::kClosed;
  pending_.append(chunk, n);
  return FillResult::kData;
}

std::optional<ClientResponse> TestClient::Read(bool headRequest,
                                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (Fill(deadline) != FillResult::kData) return std::nullopt;
  }
  std::string head = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  ClientResponse res;
  res.status = std::stoi(head.substr(9, 3));
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? next : next - pos - 2);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    res.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    pos = next;
  }
  if (res.status == 100) return res;
  size_t length = headRequest ? 0 : std::stoul("0" + res.Header("content-length"));
  while (pending_.size() < length) {
    if (Fill(deadline) != FillResult::kData) return std::nullopt;
  }
  res.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return res;
}

std::optional<ClientResponse> TestClient::Roundtrip(const std::string& method,
                                                    const std::string& target,
                                                    const std::string& body,
                                                    const std::string& extraHeaders) {
  Send(method + " " + target + " HTTP/1.1\r\nHost: test\r\nContent-Length: " +
       std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
  return Read(method == "HEAD");
}

bool TestClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pending_.clear();
    switch (Fill(deadline)) {
      case FillResult::kData: continue;
      case FillResult::kClosed: return true;
      case FillResult::kTimedOut: return false;
    }
  }
}

}  // namespace velmora::httpserver::testing
