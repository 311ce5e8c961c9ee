// The bridge against a program that took the service's old port as another
// user: the system's own socket table must keep the player's requests from it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "bridge/bridge.h"
#include "fake_service.h"

namespace velmora::bridge {
namespace {

using testing::FakeService;
using testing::ScratchDir;

constexpr uid_t kNobody = 65534;

// A child that binds 127.0.0.1:`port` as user nobody, accepts whatever comes
// and counts the bytes it receives until the test lets it go. It ends by
// itself after 20 s whatever happens.
class Stranger {
 public:
  explicit Stranger(uint16_t port) {
    int ready[2], result[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(result) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(result[0]);
      ::close(release[1]);
      ::alarm(20);
      Serve(port, ready[1], result[1], release[0]);
    }
    ::close(ready[1]);
    ::close(result[1]);
    ::close(release[0]);
    release_ = release[1];
    result_ = result[0];
    char ok = 0;
    bound_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~Stranger() { Received(); }
  bool bound() const { return bound_; }

  // Lets the child go; the bytes it received, or -1.
  long Received() {
    if (pid_ <= 0) return -1;
    ::close(release_);
    long count = -1;
    if (::read(result_, &count, sizeof count) != sizeof count) count = -1;
    ::close(result_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
    return count;
  }

 private:
  // Runs in the child: system calls only.
  [[noreturn]] static void Serve(uint16_t port, int ready, int result, int release) {
    char ok = 0;
    int fd = -1;
    if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0) {
      ok = 1;
    }
    (void)!::write(ready, &ok, 1);
    long count = 0;
    pollfd fds[3] = {{fd, POLLIN, 0}, {release, POLLIN, 0}, {-1, POLLIN, 0}};
    while (ok == 1 && ::poll(fds, 3, -1) > 0 && fds[1].revents == 0) {
      if (fds[0].revents != 0 && fds[2].fd < 0) fds[2].fd = ::accept(fd, nullptr, nullptr);
      if (fds[2].fd >= 0 && fds[2].revents != 0) {
        char buf[4096];
        ssize_t n = ::read(fds[2].fd, buf, sizeof buf);
        if (n > 0) count += n;
        if (n <= 0) {
          ::close(fds[2].fd);
          fds[2].fd = -1;
        }
      }
      fds[0].revents = fds[2].revents = 0;
    }
    (void)!::write(result, &count, sizeof count);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int release_ = -1;
  int result_ = -1;
  bool bound_ = false;
};

TEST(ServiceBackendOwner, AnotherUserOnTheOldPortGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a stand-in as another user";
  ScratchDir dir;
  ServiceBackend backend(dir.path());
  auto svc = std::make_unique<FakeService>(
      [](const Context&, const httpserver::Request&) {
        return httpserver::Response::Json(200, R"({"state":"up"})");
      },
      "tok");
  svc->Publish(dir.path());
  // The real service's owner owns the discovery file: it passes.
  auto up = backend.Status(Context::Background());
  ASSERT_TRUE(up.has_value()) << up.error().Message();

  uint16_t port = svc->Port();
  svc.reset();
  Stranger stranger(port);
  ASSERT_TRUE(stranger.bound());

  // A read whose kept connection died, then an action on a new one.
  auto read = backend.Status(Context::Background());
  ASSERT_FALSE(read.has_value());
  auto login = backend.Login(Context::Background(), "a@b.c", "secret");
  ASSERT_FALSE(login.has_value());
  for (const Error& err : {read.error(), login.error()}) {
    EXPECT_TRUE(IsServiceDown(err)) << err.Message();
    const auto* t = As<localapi::TransportError>(err);
    ASSERT_NE(t, nullptr) << err.Message();
    EXPECT_EQ(t->Kind, localapi::TransportKind::NotService);
    EXPECT_NE(err.Message().find("(user 65534, the service is user 0)"), std::string::npos)
        << err.Message();
  }
  EXPECT_EQ(stranger.Received(), 0);
}

}  // namespace
}  // namespace velmora::bridge
