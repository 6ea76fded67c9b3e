#pragma once
// A real thread that runs posted functions one at a time in posting order,
// as the core message thread and the transport threads do, and a
// DataPipeThreadConfig bound to it. A test may hold it (posted functions
// wait), count what waits and what ran, and stop it (what waits is dropped,
// later posts are dropped, the running test turns false).
//
// Every wait is on a condition, bounded by a generous deadline so that a
// fault fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "net/data_pipe_thread_config.h"

namespace zuza {

class OrderedThread {
 public:
  OrderedThread() : thread_([this] { Loop(); }) {}
  ~OrderedThread() { Stop(); }
  OrderedThread(const OrderedThread&) = delete;
  OrderedThread& operator=(const OrderedThread&) = delete;

  void Post(std::function<void()>&& function) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(function));
    changed_.notify_all();
  }
  bool IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_;
  }

  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Ends the loop after the running function; what waits is dropped.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  size_t Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  // Functions run so far; inside a function, its own number (from 1).
  uint64_t Ran() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
  }
  // Until nothing waits and nothing runs (the thread is not held), or the
  // thread has stopped. False after the deadline.
  bool WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [this] { return stopped_ || (queue_.empty() && !busy_); });
  }
  // Posts the function and waits until it has run.
  bool RunAndWait(std::function<void()> function) {
    Post(std::move(function));
    return WaitIdle();
  }

  // Valid while this object lives.
  const DataPipeThreadConfig& config() { return config_; }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || (!held_ && !queue_.empty()); });
      if (stopping_) break;
      std::function<void()> function = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      ++ran_;
      lock.unlock();
      function();
      function = nullptr;
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
    queue_.clear();
    stopped_ = true;
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool held_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  uint64_t ran_ = 0;
  DataPipeThreadConfig config_{
      .add_timer = nullptr,
      .completion_queue = [] { return int32_t{-1}; },
      .post = [this](std::function<void()>&& function) { Post(std::move(function)); },
      .is_running = [this] { return IsRunning(); },
  };
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zuza
