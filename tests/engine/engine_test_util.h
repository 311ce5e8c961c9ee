#pragma once
// Shared pieces of the supervisor tests: a valid engine configuration, a
// scratch folder, polling, and the fake engine's pid file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

namespace velmora::engine::testing {

inline constexpr const char* kValidConfig = R"({
  "dns": {"final": "local-dns", "servers": [{"tag": "local-dns", "type": "local"}]},
  "inbounds": [{"address": ["172.19.0.1/30"], "auto_route": true, "strict_route": true,
                "tag": "tun-in", "type": "tun"}],
  "log": {"level": "warn"},
  "outbounds": [{"tag": "direct", "type": "direct"}],
  "route": {"default_domain_resolver": "local-dns", "final": "direct", "rules": []}
})";

// The engine's folder for one test.
class ScratchDir : public velmora::testing::ScratchDir {
 public:
  ScratchDir() : velmora::testing::ScratchDir("engine") {}
};

// Polls `done` until it holds or `limit` passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline std::vector<int> ReadPids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<int> pids;
  int pid = 0;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velmora::engine::testing
