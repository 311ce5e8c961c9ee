// One probe run: the send schedule, writes, reads and the grace period for late
// echoes all run on an event loop of the calling thread.

#include <boost/asio.hpp>
#include <optional>
#include <vector>

#include "pkg/udpecho/summarize.h"
#include "pkg/udpecho/udpecho.h"
#include "base/hostport.h"
#include "base/thread_loop.h"

namespace velmora::udpecho {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr Duration kGrace = 1500ms;
constexpr Duration kWriteTimeout = 1500ms;
constexpr Duration kDialTimeout = 5s;
constexpr size_t kReceiveBuffer = 2048;

// Send times, echo flags and round trips of one run, touched only on the
// run's event loop.
class Record {
 public:
  explicit Record(int64_t count)
      : sentAt_(static_cast<size_t>(count)),
        received_(static_cast<size_t>(count)),
        rtt_(static_cast<size_t>(count)) {}

  void Sent(uint32_t seq, Clock::time_point at) { sentAt_[seq] = at; }

  // Only the first echo of a probe whose send time is known counts.
  void Echoed(uint32_t seq, Clock::time_point arrival) {
    if (seq >= sentAt_.size() || received_[seq] || !sentAt_[seq]) return;
    received_[seq] = 1;
    ++echoed_;
    rtt_[seq] = arrival - *sentAt_[seq];
  }

  bool AllEchoed() const { return echoed_ == received_.size(); }

  Stats Summary() const { return summarize(static_cast<int64_t>(sentAt_.size()), received_, rtt_); }

 private:
  std::vector<std::optional<Clock::time_point>> sentAt_;
  std::vector<uint8_t> received_;
  std::vector<Duration> rtt_;
  size_t echoed_ = 0;
};

// The transport-independent part of a run; subclasses read and write. The
// whole run, socket work and waiting alike, happens on the calling thread's
// event loop: a probe every few seconds costs no thread of its own.
class Run {
 public:
  Run(asio::io_context& ioc, int64_t count, Duration interval)
      : ioc_(ioc),
        packet_(NewPacket()),
        count_(count),
        period_(interval > Duration::zero() ? interval : Duration(1ms)),
        record_(count),
        schedule_(ioc),
        grace_(ioc) {}
  virtual ~Run() = default;

  Stats Execute(const Context& ctx, bool graceEndsWithReceiver) {
    graceEndsWithReceiver_ = graceEndsWithReceiver;
    ioc_.restart();
    asio::post(ioc_, [this] {
      StartReceiving();
      start_ = Clock::now();
      SendNext();
    });
    // The context may end on any thread; what follows runs on this one.
    DoneRegistration onDone = ctx.OnDone([this] { asio::post(ioc_, [this] { OnContextDone(); }); });
    ioc_.run();
    onDone.Reset();
    // Drains an end of the context that was posted while the run finished.
    ioc_.restart();
    ioc_.poll();
    return record_.Summary();
  }

 protected:
  virtual void StartReceiving() = 0;
  // Writes packet_ and calls `done` with false when sending must stop.
  virtual void Write(std::function<void(bool)> done) = 0;
  virtual void CloseSocket() = 0;

  void Echoed(uint32_t seq, Clock::time_point arrival) {
    record_.Echoed(seq, arrival);
    // Once every probe is back, no later echo could change the figures.
    if (sendingFinished_ && record_.AllEchoed()) Stop();
  }
  void ReceiverEnded() {
    receiverEnded_ = true;
    if (sendingFinished_ && graceEndsWithReceiver_) Stop();
  }
  bool Stopping() const { return stopping_; }

  asio::io_context& ioc_;
  Packet packet_;

 private:
  void SendNext() {
    auto seq = static_cast<uint32_t>(next_);
    PutSequence(packet_, seq);
    record_.Sent(seq, Clock::now());
    Write([this](bool ok) {
      ++next_;
      if (!ok || next_ >= count_) return FinishSending();
      ScheduleNext();
    });
  }

  // Absolute deadlines keep the spacing from drifting. Ticks missed while a
  // write was blocked are dropped, except one that fires at once.
  void ScheduleNext() {
    if (stopSending_) return FinishSending();
    ++tick_;
    int64_t passed = (Clock::now() - start_) / period_;
    tick_ = std::max(tick_, passed);
    schedule_.expires_at(start_ + tick_ * period_);
    schedule_.async_wait([this](const error_code& ec) {
      if (ec || stopSending_) return FinishSending();
      SendNext();
    });
  }

  void StopSending() {
    stopSending_ = true;
    schedule_.cancel();
  }

  // The grace period for late echoes follows the last probe; the end of the
  // context, every echo in, or (when asked) the end of the receiver cut it short.
  void FinishSending() {
    if (sendingFinished_) return;
    sendingFinished_ = true;
    if (ctxDone_ || record_.AllEchoed() || (graceEndsWithReceiver_ && receiverEnded_)) return Stop();
    grace_.expires_after(kGrace);
    grace_.async_wait([this](const error_code& ec) {
      if (!ec) Stop();
    });
  }

  void OnContextDone() {
    ctxDone_ = true;
    StopSending();
    if (sendingFinished_) Stop();
  }

  // Ends a pending read at once, the way a read deadline in the past would;
  // with nothing left to wait for, the event loop returns.
  void Stop() {
    if (stopping_) return;
    stopping_ = true;
    StopSending();
    grace_.cancel();
    CloseSocket();
  }

  const int64_t count_;
  const Duration period_;
  Record record_;
  asio::steady_timer schedule_;
  asio::steady_timer grace_;
  // Touched only on the event loop.
  Clock::time_point start_;
  int64_t next_ = 0;
  int64_t tick_ = 0;
  bool graceEndsWithReceiver_ = false;
  bool stopSending_ = false;
  bool sendingFinished_ = false;
  bool receiverEnded_ = false;
  bool ctxDone_ = false;
  bool stopping_ = false;
};

class DatagramRun final : public Run {
 public:
  DatagramRun(asio::io_context& ioc, asio::ip::udp::socket socket, int64_t count, Duration interval)
      : Run(ioc, count, interval), socket_(std::move(socket)) {}

 private:
  void StartReceiving() override {
    socket_.async_receive(asio::buffer(buffer_), [this](const error_code& ec, size_t n) {
      auto arrival = Clock::now();
      if (Stopping() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
        return ReceiverEnded();
      }
      // Other errors, such as a port-unreachable report, leave the run going.
      if (!ec) {
        if (auto seq = EchoSequence({buffer_.data(), n})) Echoed(*seq, arrival);
      }
      StartReceiving();
    });
  }

  // A lost datagram is just a lost probe: write errors do not stop the run.
  void Write(std::function<void(bool)> done) override {
    error_code ignored;
    socket_.send(asio::buffer(packet_), 0, ignored);
    done(true);
  }

  void CloseSocket() override {
    error_code ignored;
    socket_.close(ignored);
  }

  asio::ip::udp::socket socket_;
  std::array<uint8_t, kReceiveBuffer> buffer_{};
};

class StreamRun final : public Run {
 public:
  StreamRun(asio::io_context& ioc, asio::ip::tcp::socket socket, int64_t count, Duration interval)
      : Run(ioc, count, interval), socket_(std::move(socket)), writeTimer_(ioc) {}

 private:
  void StartReceiving() override {
    asio::async_read(socket_, asio::buffer(frame_), [this](const error_code& ec, size_t) {
      auto arrival = Clock::now();
      if (ec) return ReceiverEnded();
      auto seq = EchoSequence(frame_);
      // A frame without the magic means the stream is out of step for good.
      if (!seq) return ReceiverEnded();
      Echoed(*seq, arrival);
      StartReceiving();
    });
  }

  // A write that does not finish in time stops the sending; it stays pending
  // (reads go on) until the socket closes.
  void Write(std::function<void(bool)> done) override {
    auto settled = std::make_shared<bool>(false);
    writeTimer_.expires_after(kWriteTimeout);
    writeTimer_.async_wait([settled, done](const error_code& ec) {
      if (ec || *settled) return;
      *settled = true;
      done(false);
    });
    asio::async_write(socket_, asio::buffer(packet_),
                      [this, settled, done](const error_code& ec, size_t) {
                        if (*settled) return;
                        *settled = true;
                        writeTimer_.cancel();
                        done(!ec);
                      });
  }

  void CloseSocket() override {
    writeTimer_.cancel();
    error_code ignored;
    socket_.close(ignored);
  }

  asio::ip::tcp::socket socket_;
  asio::steady_timer writeTimer_;
  Packet frame_{};
};

Error NetError(std::string_view op, const std::string& address, const error_code& ec) {
  return Error(Cat("udpecho: ", op, " ", address, ": ", ec.message()));
}

// The address to probe for `host`: Go-style, IPv4 when a name has both kinds.
Result<asio::ip::address> ResolveHost(const Context& ctx, const std::string& host,
                                      const std::string& address, const LookupFunc& lookup) {
  auto hosts = LookupHost(ctx, host, lookup);
  if (!hosts) return Fail(Wrap(hosts.error(), Cat("udpecho: resolve ", address)));
  std::optional<asio::ip::address> chosen;
  for (const auto& text : *hosts) {
    error_code ec;
    auto ip = asio::ip::make_address(text, ec);
    if (ec) continue;
    if (ip.is_v4()) return ip;
    if (!chosen) chosen = ip;
  }
  if (!chosen) return Fail(Error(Cat("udpecho: resolve ", address, ": no usable address")));
  return *chosen;
}

Result<asio::ip::udp::socket> OpenDatagram(const Context& ctx, asio::io_context& ioc,
                                           const std::string& address, const LookupFunc& lookup) {
  auto hostPort = SplitHostPort(address);
  if (!hostPort) return Fail(Wrap(hostPort.error(), "udpecho"));
  auto port = ParsePort(hostPort->second);
  if (!port) return Fail(Wrap(port.error(), Cat("udpecho: ", address)));
  auto ip = ResolveHost(ctx, hostPort->first, address, lookup);
  if (!ip) return Fail(ip.error());
  asio::ip::udp::endpoint endpoint(*ip, *port);
  error_code ec;
  asio::ip::udp::socket socket(ioc);
  if (socket.open(endpoint.protocol(), ec); ec) return Fail(NetError("open udp", address, ec));
  if (socket.connect(endpoint, ec); ec) return Fail(NetError("dial udp", address, ec));
  return socket;
}

// Resolves and connects on the calling thread, bounded by kDialTimeout and `ctx`.
Result<asio::ip::tcp::socket> Dial(const Context& ctx, asio::io_context& ioc,
                                   const std::string& address, const LookupFunc& lookup) {
  if (auto err = ctx.Err()) return Fail(Wrap(*err, Cat("udpecho: dial tcp ", address)));
  auto hostPort = SplitHostPort(address);
  if (!hostPort) return Fail(Wrap(hostPort.error(), "udpecho"));
  auto port = ParsePort(hostPort->second);
  if (!port) return Fail(Wrap(port.error(), Cat("udpecho: ", address)));
  auto [dialCtx, cancel] = WithTimeout(ctx, kDialTimeout);
  struct CancelOnReturn {
    CancelFunc cancel;
    ~CancelOnReturn() { cancel(); }
  } done{cancel};
  auto ip = ResolveHost(dialCtx, hostPort->first, address, lookup);
  if (!ip) {
    if (!ctx.Done() && dialCtx.Done()) {
      return Fail(Error(Cat("udpecho: dial tcp ", address, ": i/o timeout")));
    }
    return Fail(ip.error());
  }

  asio::ip::tcp::socket socket(ioc);
  bool dialing = true;
  error_code result = asio::error::operation_aborted;
  socket.async_connect({*ip, *port}, [&](const error_code& ec) { result = ec; });
  DoneRegistration onDone = dialCtx.OnDone([&] {
    asio::post(ioc, [&] {
      if (!dialing) return;
      error_code ignored;
      socket.close(ignored);
    });
  });
  ioc.run();
  dialing = false;
  onDone.Reset();
  // Drains an abort that was posted while the dial was finishing.
  ioc.restart();
  ioc.poll();

  if (auto err = ctx.Err(); err && result) {
    return Fail(Wrap(*err, Cat("udpecho: dial tcp ", address)));
  }
  if (dialCtx.Done() && result) {
    return Fail(Error(Cat("udpecho: dial tcp ", address, ": i/o timeout")));
  }
  if (result) return Fail(NetError("dial tcp", address, result));
  error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  return socket;
}

// An event loop or a socket may be refused when the
// process is out of descriptors, threads or memory: that probe fails, the
// process goes on.
template <class F>
Result<Stats> Guarded(F run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return Fail(Error(Cat("udpecho: ", e.what())));
  }
}

// A probe over one kind of socket: `open` makes the socket, `Run` sends the
// echo requests and collects the answers.
template <class Run, class Open>
ProbeFunc ProbeOver(LookupFunc lookup, Open open, bool stream) {
  return [lookup = std::move(lookup), open, stream](const Context& ctx, const std::string& address,
                                                    int64_t count, Duration interval) -> Result<Stats> {
    return Guarded([&]() -> Result<Stats> {
      ThreadLoop loop;
      asio::io_context& ioc = loop.Get();
      auto socket = open(ctx, ioc, address, lookup);
      if (!socket) return Fail(socket.error());
      if (count <= 0) return Stats{};
      Run run(ioc, std::move(*socket), count, interval);
      return run.Execute(ctx, stream);
    });
  };
}

}  // namespace

Result<Stats> Probe(const Context& ctx, const std::string& address, int64_t count,
                    Duration interval) {
  return ProbeVia({})(ctx, address, count, interval);
}

Result<Stats> ProbeStream(const Context& ctx, const std::string& address, int64_t count,
                          Duration interval) {
  return ProbeStreamVia({})(ctx, address, count, interval);
}

ProbeFunc ProbeVia(LookupFunc lookup) { return ProbeOver<DatagramRun>(std::move(lookup), OpenDatagram, false); }

ProbeFunc ProbeStreamVia(LookupFunc lookup) { return ProbeOver<StreamRun>(std::move(lookup), Dial, true); }

}  // namespace velmora::udpecho
