#pragma once
// Fakes for sampling and connecting: a ticker the test steps by hand and
// echo probes that answer from a script.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"

namespace velmora::core {

// Reaches the Core's sampling operations, which only a connect starts otherwise.
struct LiveTestAccess {
  static void Start(Core& c, const quality::Route& r) { c.startLive(r); }
  static void Stop(Core& c) { c.stopLive(); }
};

namespace testing {

inline constexpr auto kWait = std::chrono::seconds(20);

// The state behind every ticker one ManualTicks hands out.
class ManualTicks {
 public:
  TickerFunc Func() {
    return [this](Duration period) -> std::unique_ptr<Ticker> {
      std::lock_guard lock(mu_);
      periods_.push_back(period);
      stopped_ = false;
      return std::make_unique<Handle>(this);
    };
  }

  // Delivers one tick and returns once the task has handled it: it waits for
  // the next tick again, or it has stopped its ticker. False when the task did
  // not come back in time.
  bool Step() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWait, [&] { return waiting_ || stopped_; })) return false;
    if (stopped_) return true;
    int seen = consumed_;
    ++pending_;
    cv_.notify_all();
    return cv_.wait_for(lock, kWait,
                        [&] { return stopped_ || (consumed_ > seen && waiting_); });
  }
  bool Stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  // Waits until the task has stopped its ticker.
  bool WaitStopped() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return stopped_; });
  }
  std::vector<Duration> Periods() {
    std::lock_guard lock(mu_);
    return periods_;
  }

 private:
  class Handle final : public Ticker {
   public:
    explicit Handle(ManualTicks* owner) : owner_(owner) {}
    bool Next(const Context& ctx) override { return owner_->next(ctx); }
    void Stop() override { owner_->stop(); }

   private:
    ManualTicks* owner_;
  };

  bool next(const Context& ctx) {
    auto wake = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return pending_ > 0 || ctx.Done(); });
    waiting_ = false;
    if (ctx.Done()) return false;
    --pending_;
    ++consumed_;
    return true;
  }
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    waiting_ = false;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;
  int consumed_ = 0;
  bool waiting_ = false;
  bool stopped_ = false;
  std::vector<Duration> periods_;
};

// An echo probe that records its calls and answers with `answer`.
struct ScriptedProbe {
  struct Call {
    std::string address;
    int64_t count = 0;
    Duration interval{};
  };
  std::mutex mu;
  std::vector<Call> calls;
  std::function<Result<udpecho::Stats>(const Context&, const std::string&)> answer =
      [](const Context&, const std::string&) -> Result<udpecho::Stats> {
    return udpecho::Stats{.Sent = 5, .Received = 5, .P50 = 10};
  };

  udpecho::ProbeFunc Func() {
    return [this](const Context& ctx, const std::string& addr, int64_t count,
                  Duration interval) -> Result<udpecho::Stats> {
      decltype(answer) reply;
      {
        std::lock_guard lock(mu);
        calls.push_back({addr, count, interval});
        reply = answer;
      }
      return reply(ctx, addr);
    };
  }
  void Answer(decltype(answer) a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
  }
  void AnswerStats(udpecho::Stats s) {
    Answer([s](const Context&, const std::string&) -> Result<udpecho::Stats> { return s; });
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

}  // namespace testing
}  // namespace velmora::core
