#pragma once
// HttpMessageThread: the HTTP client thread. It runs posted closures in
// posting order, the timers of the pool's connections and the completions
// of the worker jobs their stacks submit (through a completion queue of the
// run context's worker pool, when there is one).
//
// Threads: Post, IsRunning and completion_tag from any thread; AddTimer on
// this thread (the pipe timers register from their owner's thread). Stop
// from any other thread: closures posted before it run, later ones are
// destroyed unrun. The worker pool must outlive the thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/timer_list.h"

namespace zuza {

class RunContext;
class Timer;
class WorkerPool;

class HttpMessageThread {
 public:
  // Starts the thread.
  explicit HttpMessageThread(std::shared_ptr<RunContext> run_context);
  // Stops the thread when Stop was not called.
  ~HttpMessageThread();
  HttpMessageThread(const HttpMessageThread&) = delete;
  HttpMessageThread& operator=(const HttpMessageThread&) = delete;

  void Post(std::function<void()> closure);
  // Runs what was posted before, then ends and joins the thread.
  void Stop();

  void AddTimer(std::shared_ptr<Timer> timer);
  bool IsRunning() const { return running_.load(); }
  // The completion queue of this thread in the worker pool; -1 without one.
  int32_t completion_tag() const { return completion_tag_.load(); }
  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void ThreadLoop();

  const std::shared_ptr<RunContext> run_context_;
  std::atomic<bool> running_{true};
  std::atomic<int32_t> completion_tag_{-1};
  TimerList timers_{0};  // this thread's
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> queue_;  // guarded by mutex_
  bool completions_pending_ = false;          // guarded by mutex_
  std::thread thread_;
};

}  // namespace zuza
