#include "http/http_message_thread.h"

#include <chrono>
#include <utility>

#include "core/run_context.h"
#include "jobs/worker_pool.h"
#include "platform/thread_name.h"

namespace zuza {

namespace {

// The longest sleep between passes: timers fall due without a wake-up.
constexpr auto kPassInterval = std::chrono::milliseconds(100);

}  // namespace

HttpMessageThread::HttpMessageThread(std::shared_ptr<RunContext> run_context)
    : run_context_(std::move(run_context)) {
  thread_ = std::thread([this] { ThreadLoop(); });
}

HttpMessageThread::~HttpMessageThread() { Stop(); }

void HttpMessageThread::Post(std::function<void()> closure) {
  // Notified under the lock: once the closure has run, the poster is out of
  // the thread's members, and whoever waits for the closure may destroy it.
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(closure));
  wake_.notify_one();
}

void HttpMessageThread::Stop() {
  if (!thread_.joinable()) return;
  Post([this] { running_.store(false); });
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
}

void HttpMessageThread::AddTimer(std::shared_ptr<Timer> timer) { timers_.Add(std::move(timer)); }

void HttpMessageThread::ThreadLoop() {
  SetCurrentThreadName("http-client");
  const std::shared_ptr<WorkerPool> pool = run_context_ ? run_context_->worker_pool() : nullptr;
  uint32_t tag = 0;
  if (pool) {
    tag = pool->RegisterCompletionQueue([this] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        completions_pending_ = true;
      }
      wake_.notify_one();
    });
    completion_tag_.store(static_cast<int32_t>(tag));
  }
  while (running_.load()) {
    std::vector<std::function<void()>> closures;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, kPassInterval, [this] { return !queue_.empty() || completions_pending_; });
      closures.swap(queue_);
      completions_pending_ = false;
    }
    for (auto& closure : closures) {
      // A stop ends the pass: what was posted after it never runs.
      if (!running_.load()) break;
      // What a closure holds goes as it returns, before the next one runs.
      std::function<void()> running = std::move(closure);
      running();
    }
    timers_.Tick();
    if (pool) pool->ProcessCompletions(tag);
  }
  if (pool) {
    completion_tag_.store(-1);
    pool->UnregisterCompletionQueue(tag);
  }
}

}  // namespace zuza
