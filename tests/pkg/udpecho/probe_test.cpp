// Probe runs against the in-process echo server on loopback. Each run holds a
// grace period of 1.5 s after its last probe, so counts and intervals are small.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <thread>

#include "../../base/stuck_lookup.h"
#include "echo_server.h"
#include "pkg/udpecho/udpecho.h"

namespace velmora::udpecho {
namespace {

using namespace std::chrono_literals;
using echoserver::Options;
using echoserver::Server;

struct Transport {
  std::string name;
  ProbeFunc probe;
  bool stream;
};

std::unique_ptr<Server> StartServer(Options o = {}) {
  auto server = Server::Start(std::move(o));
  EXPECT_TRUE(server.has_value()) << server.error().Message();
  return std::move(*server);
}

std::string AddressOf(const Server& server, bool stream) {
  return Cat("127.0.0.1:", stream ? server.TCPPort() : server.UDPPort());
}

// The server counts probes on its own thread; give it a moment to catch up.
int64_t ReceivedBy(const Server& server, int64_t expected) {
  for (int i = 0; i < 100 && server.Received() < expected; ++i) std::this_thread::sleep_for(20ms);
  return server.Received();
}

class ProbeTest : public ::testing::TestWithParam<Transport> {
 protected:
  Result<Stats> Run(const Server& server, int64_t count, Duration interval,
                    const Context& ctx = Context::Background()) {
    return GetParam().probe(ctx, AddressOf(server, GetParam().stream), count, interval);
  }
};

TEST_P(ProbeTest, EveryProbeEchoed) {
  auto server = StartServer();
  auto st = Run(*server, 5, 10ms);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Sent, 5);
  EXPECT_EQ(st->Received, 5);
  EXPECT_EQ(st->LossPct, 0);
  EXPECT_GT(st->P50, 0);
  EXPECT_LE(st->P50, st->P95);
  EXPECT_EQ(server->Received(), 5);
}

TEST_P(ProbeTest, BracketedIPv6Address) {
  auto server = Server::Start({.Host = "::1"});
  if (!server) GTEST_SKIP() << "no IPv6 loopback here: " << server.error().Message();
  uint16_t port = GetParam().stream ? (*server)->TCPPort() : (*server)->UDPPort();
  auto st = GetParam().probe(Context::Background(), Cat("[::1]:", port), 3, 10ms);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Received, 3);
}

TEST_P(ProbeTest, RoundTripIncludesTheServersDelay) {
  auto server = StartServer({.Delay = 60ms});
  auto st = Run(*server, 4, 100ms);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Received, 4);
  EXPECT_GE(st->P50, 60);
  // Generous for a loaded machine, yet below the 160 ms that timing an echo
  // from the previous probe's send would give.
  EXPECT_LT(st->P95, 150);
}

TEST_P(ProbeTest, NoEchoAtAll) {
  auto server = StartServer({.LossPct = 100});
  auto st = Run(*server, 3, 10ms);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(*st, (Stats{3, 0, 0, 0, 0, 0, 100}));
  EXPECT_EQ(ReceivedBy(*server, 3), 3);
}

TEST_P(ProbeTest, OneOfFive) {
  auto server = StartServer({.Answer = 1});
  auto st = Run(*server, 5, 10ms);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Received, 1);
  EXPECT_EQ(st->LossPct, 80);
  EXPECT_GT(st->P50, 0);
  EXPECT_EQ(st->P50, st->P95);
  EXPECT_EQ(st->P50, st->Avg);
  EXPECT_EQ(st->Jitter, 0);
}

TEST_P(ProbeTest, DuplicateEchoCountsOnceWithTheFirstCopysTime) {
  // The copy comes 200 ms after the echo; its time must not show.
  auto server = StartServer({.Delay = 200ms, .Duplicate = true});
  auto st = Run(*server, 3, 10ms);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Received, 3);
  EXPECT_EQ(st->LossPct, 0);
  EXPECT_LT(st->P95, 330);
}

TEST_P(ProbeTest, WrongSequenceNumbersAreIgnored) {
  struct Case {
    int64_t offset;
    const char* why;
  };
  // 1: the copy names the next probe, not yet sent, so it has no send time;
  // 1000: beyond the run, and on TCP the frames after it are still read.
  for (auto c : {Case{1, "unsent probe"}, Case{1000, "out of range"}}) {
    auto server = StartServer({.WrongSeq = c.offset});
    auto st = Run(*server, 4, 150ms);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(st->Received, 4) << c.why;
    EXPECT_LT(st->P95, 100) << c.why << ": a copy was matched to a later send";
  }
}

TEST_P(ProbeTest, CountZeroOrNegativeSendsNothing) {
  auto server = StartServer();
  for (int64_t count : {0, -3}) {
    auto st = Run(*server, count, 10ms);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(*st, Stats{});
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server->Received(), 0);
}

TEST_P(ProbeTest, CancelDuringTheThirdOfTen) {
  auto server = StartServer();
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Probes go out at 0, 200 and 400 ms; the fourth would go at 600 ms.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(500ms);
    cancel();
  });
  auto started = Clock::now();
  auto st = Run(*server, 10, 200ms, ctx);
  auto took = Clock::now() - started;
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Sent, 10);
  EXPECT_LE(st->Received, 3);
  EXPECT_GE(st->LossPct, 70);
  EXPECT_LE(ReceivedBy(*server, 3), 3);
  // Without the grace wait the run ends soon after the cancel (generous bound).
  EXPECT_LT(took, 1400ms);
}

// Runs on one thread share its event loop: whatever ended the previous run
// (its context during the run or before it, or an address that failed) leaves
// nothing that could stop or skew the next one.
TEST_P(ProbeTest, ARunAfterOneCutShortOnTheSameThreadIsWhole) {
  auto server = StartServer();
  auto cancelledDuringRun = [&] {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread canceller([cancel = cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    (void)Run(*server, 10, 40ms, ctx);
  };
  auto cancelledBefore = [&] {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    (void)Run(*server, 3, 10ms, ctx);
  };
  auto failedAddress = [&] { (void)GetParam().probe(Context::Background(), "127.0.0.1:notaport", 3, 10ms); };
  for (const auto& [name, first] : {std::pair<const char*, std::function<void()>>{"cancelled during", cancelledDuringRun},
                                    {"cancelled before", cancelledBefore},
                                    {"failed address", failedAddress}}) {
    first();
    auto st = Run(*server, 5, 10ms);
    ASSERT_TRUE(st.has_value()) << name << ": " << st.error().Message();
    EXPECT_EQ(st->Sent, 5) << name;
    EXPECT_EQ(st->Received, 5) << name;
  }
}

// Lower bounds on the run's length, which a busy machine cannot break: the
// last probe goes out (count - 1) intervals after the first. Every probe is
// echoed here, so no grace period for late echoes follows.
TEST_P(ProbeTest, ProbesKeepTheirSpacing) {
  struct Case {
    int64_t count;
    Duration interval;
    Duration atLeast;
  };
  // 300 gaps of 1 ms when the interval is not positive.
  for (auto c : {Case{4, 200ms, 600ms}, Case{301, Duration(0), 300ms}, Case{301, -5ms, 300ms}}) {
    auto server = StartServer();
    auto started = Clock::now();
    auto st = Run(*server, c.count, c.interval);
    auto took = Clock::now() - started;
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_GT(st->Received, 0);
    EXPECT_GE(took, c.atLeast) << "interval " << c.interval.count();
  }
}

// A probe still missing keeps the run open for the whole grace period, in
// which its echo may yet come (over UDP; a stream run may end with its receiver).
TEST_P(ProbeTest, AMissingEchoIsAwaitedForTheGracePeriod) {
  if (GetParam().stream) GTEST_SKIP() << "a stream run may end with its receiver";
  auto server = StartServer({.Answer = 2});
  auto started = Clock::now();
  auto st = Run(*server, 3, 10ms);
  auto took = Clock::now() - started;
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Received, 2);
  EXPECT_GE(took, 20ms + 1500ms);
}

INSTANTIATE_TEST_SUITE_P(Transports, ProbeTest,
                         ::testing::Values(Transport{"udp", Probe, false}, Transport{"tcp", ProbeStream, true}),
                         [](const auto& info) { return info.param.name; });

// Names go through the given resolver, and a resolver that hangs holds a run
// no longer than its context (else this test would hang).
TEST(ProbeVia, NamesAreLookedUpUnderTheRunsContext) {
  auto server = StartServer();
  LookupFunc toLoopback = [](const std::string& host) -> Result<std::vector<std::string>> {
    EXPECT_EQ(host, "echo.test");
    return std::vector<std::string>{"::1", "127.0.0.1"};  // IPv4 is preferred
  };
  for (bool stream : {false, true}) {
    ProbeFunc probe = stream ? ProbeStreamVia(toLoopback) : ProbeVia(toLoopback);
    auto port = stream ? server->TCPPort() : server->UDPPort();
    auto st = probe(Context::Background(), Cat("echo.test:", port), 2, 10ms);
    ASSERT_TRUE(st.has_value()) << stream << ": " << st.error().Message();
    EXPECT_EQ(st->Received, 2) << stream;

    velmora::testing::StuckLookup stuck;
    auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
    probe = stream ? ProbeStreamVia(stuck.Func()) : ProbeVia(stuck.Func());
    auto late = probe(ctx, Cat("echo.test:", port), 2, 10ms);
    ASSERT_FALSE(late.has_value()) << stream;
    EXPECT_TRUE(Is(late.error(), DeadlineExceeded())) << late.error().Message();
  }
}

TEST(Probe, ShortAndForeignDatagramsDoNotEndTheRun) {
  auto server = StartServer({.Short = true, .Foreign = true});
  auto st = Probe(Context::Background(), AddressOf(*server, false), 4, 20ms);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Received, 4);
}

TEST(Probe, AlreadyCancelledStillSendsTheFirstProbe) {
  auto server = StartServer({.LossPct = 100});
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto started = Clock::now();
  auto st = Probe(ctx, AddressOf(*server, false), 10, 10ms);
  auto took = Clock::now() - started;
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(*st, (Stats{10, 0, 0, 0, 0, 0, 100}));
  EXPECT_EQ(ReceivedBy(*server, 1), 1);
  EXPECT_LT(took, 1000ms);  // no grace wait
}

TEST(Probe, UnusableAddressIsAnError) {
  for (const char* address : {"127.0.0.1", "[::1:53", "no-such-host.invalid:9"}) {
    auto st = Probe(Context::Background(), address, 3, 10ms);
    EXPECT_FALSE(st.has_value()) << address;
  }
}

TEST(ProbeStream, BrokenFrameEndsReceivingAndKeepsWhatWasRecorded) {
  auto server = StartServer({.BreakAfter = 2});
  auto started = Clock::now();
  auto st = ProbeStream(Context::Background(), AddressOf(*server, true), 6, 20ms);
  auto took = Clock::now() - started;
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Sent, 6);
  EXPECT_EQ(st->Received, 2);
  EXPECT_DOUBLE_EQ(st->LossPct, 100.0 * 4 / 6);
  // The grace wait ends with the receiver instead of running its 1.5 s.
  EXPECT_LT(took, 1400ms);
}

TEST(ProbeStream, AlreadyCancelledFailsToConnect) {
  auto server = StartServer();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto st = ProbeStream(ctx, AddressOf(*server, true), 5, 10ms);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), Canceled())) << st.error().Message();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server->Received(), 0);
}

TEST(ProbeStream, RefusedConnectionIsAnError) {
  // A port that was just free: bind, note it, close.
  uint16_t port = 0;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  auto st = ProbeStream(Context::Background(), Cat("127.0.0.1:", port), 5, 10ms);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("udpecho: dial tcp"), std::string::npos);
}

TEST(ProbeStream, DeadlineWhileConnectingEndsTheDial) {
  // A listener that never accepts and whose queue is full leaves further
  // connects pending on loopback.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor listener(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  listener.listen(0);
  std::vector<boost::asio::ip::tcp::socket> fillers;
  for (int i = 0; i < 8; ++i) {
    fillers.emplace_back(ioc);
    fillers.back().async_connect(listener.local_endpoint(), [](const boost::system::error_code&) {});
  }
  ioc.run_for(300ms);

  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  auto started = Clock::now();
  auto st = ProbeStream(ctx, Cat("127.0.0.1:", listener.local_endpoint().port()), 5, 10ms);
  auto took = Clock::now() - started;
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), DeadlineExceeded())) << st.error().Message();
  EXPECT_LT(took, 4s);  // well before the 5 s connect time-out
}

}  // namespace
}  // namespace velmora::udpecho
