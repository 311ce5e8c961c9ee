#pragma once
// A scripted stand-in for the service's local API on a loopback port, with
// its discovery file in a temporary folder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "httpserver/httpserver.h"
#include "test_support.h"

namespace velmora::testing {

class FakeService {
 public:
  using Script = std::function<httpserver::Response(const Context&, const httpserver::Request&)>;

  explicit FakeService(Script script, std::string token = "tok", httpserver::Options options = {})
      : token_(std::move(token)), script_(std::move(script)) {
    auto listener = httpserver::Listener::Open("127.0.0.1", 0);
    address_ = listener->Address();
    server_.emplace(std::move(*listener),
                    [this](const Context& ctx, const httpserver::Request& req) {
                      {
                        std::lock_guard lock(mu_);
                        last_ = req;
                      }
                      ++requests;
                      return script_(ctx, req);
                    },
                    options);
    server_->Start();
  }
  ~FakeService() { Close(); }

  // Writes DIR/ipc.json naming this service.
  void Publish(const std::filesystem::path& dir) const {
    std::ofstream(dir / "ipc.json") << R"({"addr":")" << address_ << R"(","token":")" << token_
                                    << R"(","pid":1})";
  }
  void Close() {
    if (server_) server_->Close();
  }
  const std::string& Address() const { return address_; }
  uint16_t Port() const {
    return static_cast<uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
  }
  httpserver::Request Last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

  std::atomic<int> requests{0};

 private:
  std::string token_;
  Script script_;
  std::string address_;
  std::optional<httpserver::Server> server_;
  mutable std::mutex mu_;
  httpserver::Request last_;
};

}  // namespace velmora::testing
