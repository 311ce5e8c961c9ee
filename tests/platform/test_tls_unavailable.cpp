// This system's build has no OpenSSL: the TLS test servers and certificates
// do not exist, and the tests that need them skip themselves.
#include <stdexcept>

#include "test_http_server_impl.h"

namespace velmora::testing {

bool TlsTestServersAvailable() { return false; }

void EnableTls(TestHttpServer::Impl&, const TestTls&) {
  throw std::logic_error("TLS test servers need OpenSSL");
}

struct TestPki::Impl {};
TestPki::TestPki() { throw std::logic_error("test certificates need OpenSSL"); }
TestPki::~TestPki() = default;
const std::string& TestPki::CaPem() const { throw std::logic_error("no test certificates"); }
const std::string& TestPki::CaFile() const { throw std::logic_error("no test certificates"); }
TestTls TestPki::Leaf(int, int, bool) const { throw std::logic_error("no test certificates"); }

}  // namespace velmora::testing
