/*
 * Queues tasks and keeps enough threads to take each of them at once. Submit either wakes a
 * waiting thread or starts another, and Work takes tasks from the front until it idles out or the
 * pool stops. A thread cannot join itself, so one that idles out leaves its id for a later Submit
 * or Stop to join.
 */
#include "base/worker_pool.h"

#include <algorithm>
#include <exception>

namespace velmora {

bool WorkerPool::Submit(std::function<void()> task) {
  std::vector<std::thread> retired;
  std::exception_ptr noThread;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    retired = TakeRetired();
    tasks_.push_back(std::move(task));
    // Every queued task must have a thread that will take it.
    if (waiting_ + starting_ >= tasks_.size()) {
      wake_.notify_one();
    } else {
      // A woken thread counts as waiting until it gets mu_: with one waiting and one task still
      // queued, this push makes two, 1 >= 2 fails and a second thread starts.
      ++starting_;
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (...) {
        // Out of threads or memory: the task is not taken, the pool stays as it was.
        --starting_;
        tasks_.pop_back();
        noThread = std::current_exception();
      }
    }
  }
  // Must come before the rethrow: destroying a joinable std::thread ends the process.
  for (auto& t : retired) t.join();
  if (noThread) std::rethrow_exception(noThread);
  return true;
}

std::vector<std::thread> WorkerPool::TakeRetired() {
  std::vector<std::thread> out;
  for (auto id : retired_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      out.push_back(std::move(*it));
      threads_.erase(it);
    }
  }
  retired_.clear();
  return out;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  --starting_;
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) return;
      ++waiting_;
      auto ready = [&] { return stopping_ || !tasks_.empty(); };
      bool woken = true;
      // wait_for adds the duration to the current time, which the maximum would overflow.
      if (idleExit_ == kNeverIdleOut) {
        wake_.wait(lock, ready);
      } else {
        woken = wake_.wait_for(lock, idleExit_, ready);
      }
      --waiting_;
      // False only if ready() still fails under mu_ when time is up, so no queued task is left
      // behind.
      if (!woken) {
        retired_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // captured state goes before the next wait
    lock.lock();
  }
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads = std::move(threads_);
    threads_.clear();
    retired_.clear();
    wake_.notify_all();
  }
  for (auto& t : threads) t.join();
}

}  // namespace velmora
