#include "base/lookup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora {

namespace asio = boost::asio;

namespace {

// One lookup handed to the lookup threads.
struct Job {
  std::string host;
  LookupFunc lookup;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;       // mu
  bool abandoned = false;  // mu: the caller left; nobody reads the answer
  Result<std::vector<std::string>> answer = Fail("lookup: no answer");  // mu
};

// Up to kLookupThreads threads, started when needed and kept for the process.
class LookupThreads {
 public:
  void Submit(std::shared_ptr<Job> job) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_ && threads_.size() < kLookupThreads) {
      threads_.emplace_back([this] { Work(); });
    }
    cv_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        cv_.wait(lock, [&] { return !queue_.empty(); });
        --idle_;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      {
        std::lock_guard lock(job->mu);
        if (job->abandoned) continue;
      }
      Result<std::vector<std::string>> answer = Run(*job);
      std::lock_guard lock(job->mu);
      job->answer = std::move(answer);
      job->done = true;
      job->cv.notify_all();
    }
  }

  static Result<std::vector<std::string>> Run(const Job& job) {
    try {
      return job.lookup(job.host);
    } catch (const std::exception& e) {
      return Fail(Cat("lookup ", job.host, ": ", e.what()));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;  // mu_
  size_t idle_ = 0;                         // mu_: threads waiting for a job
  std::vector<std::thread> threads_;        // mu_
};

LookupThreads& Threads() {
  // Never destroyed, so never joined: a thread stuck in the system's resolver
  // must not hold up the exit. Threads are not detached either, which
  // winpthreads does not bear.
  static auto* threads = new LookupThreads;
  return *threads;
}

}  // namespace

Result<std::vector<std::string>> SystemLookup(const std::string& host) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, "", ec);  // on this thread, not the resolver's own
  if (ec) return Fail(Cat("lookup ", host, ": ", ec.message()));
  std::vector<std::string> out;
  for (const auto& entry : results) out.push_back(entry.endpoint().address().to_string());
  return out;
}

Result<std::vector<std::string>> LookupHost(const Context& ctx, const std::string& host,
                                            const LookupFunc& lookup) {
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<std::string>{literal.to_string()};
  if (auto why = ctx.Err()) return Fail(Wrap(*why, Cat("lookup ", host)));

  auto job = std::make_shared<Job>();
  job->host = host;
  job->lookup = lookup ? lookup : LookupFunc(SystemLookup);
  Threads().Submit(job);

  DoneRegistration wake = ctx.OnDone([job] {
    std::lock_guard lock(job->mu);
    job->cv.notify_all();
  });
  std::unique_lock lock(job->mu);
  job->cv.wait(lock, [&] { return job->done || ctx.Done(); });
  if (!job->done) {
    job->abandoned = true;
    return Fail(Wrap(ctx.Err().value_or(Canceled()), Cat("lookup ", host)));
  }
  if (job->answer && job->answer->empty()) return Fail(Cat("lookup ", host, ": no addresses"));
  return std::move(job->answer);
}

}  // namespace velmora
