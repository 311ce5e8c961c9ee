#include <gtest/gtest.h>

#include <chrono>

#include "controlapi/controlapi.h"
#include "test_http_server.h"

namespace velmora::controlapi {
namespace {

using namespace std::chrono_literals;

// Without an HTTP client of its own, an attempt gives up after its own limit
// even when the caller set none, and the next base is still tried.
TEST(ClientSlow, AHangingBaseIsGivenUpAfterTheAttemptLimit) {
  testing::TestHttpServer hanging([](const testing::TestRequest&) { return testing::Hang(); });
  testing::TestHttpServer up([](const testing::TestRequest&) {
    return testing::Answer(200, R"({"version":"1"})");
  });
  Client::Options options;
  options.Bases = {hanging.Base(), up.Base()};
  Client client(options);
  auto start = std::chrono::steady_clock::now();
  auto version = client.Version(Context::Background(), "windows");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(version) << version.error().Message();
  EXPECT_GE(took, kAttemptLimit - 1s);
  EXPECT_EQ(client.Bases()[0], up.Base());
}

}  // namespace
}  // namespace velmora::controlapi
