#include "net/connection_pool.h"

#include <cmath>

#include "base/log.h"
#include "base/no_destructor.h"
#include "platform/thread_name.h"

namespace zuza {

// A released stack on its way out. Its steps and its stop list belong to
// the driver of the passes; `finished` is written by the pass that finishes
// the entry and read by the purge of the next one, on the same driver (or
// after the thread that wrote it was joined).
struct ConnectionPool::CleanupEntry {
  DataPipe::Stack stack;
  DataPipe::StopList stop_list;
  bool finished = false;
};

struct ConnectionPool::PassState {
  std::vector<CleanupEntry*> snapshot;  // entries stay alive until a later purge
  uint64_t added_at_snapshot = 0;       // the pool's count of added entries then
  uint32_t n = 0;                       // timed waits since the last progress
};

ConnectionPool::ConnectionPool(TimedWait timed_wait) : timed_wait_(std::move(timed_wait)) {}

ConnectionPool::~ConnectionPool() { StopCleanupThread(); }

ConnectionPool& ConnectionPool::Instance() {
  // Never destroyed: connections released during exit still reach it.
  static NoDestructor<ConnectionPool> pool;
  return *pool;
}

std::chrono::microseconds ConnectionPool::RetryDelay(uint32_t n) {
  const double micros = (std::tanh(n / 6.0 - 2.5) + 1.0) * 99000.0 * 0.5 + 1000.0;
  return std::chrono::microseconds(static_cast<int64_t>(micros));
}

// ---- Registry ----

void ConnectionPool::Register(DataPipe* pipe) {
  std::lock_guard lock(mutex_);
  registry_.insert(pipe);
}

void ConnectionPool::Release(DataPipe* pipe) {
  {
    std::lock_guard lock(mutex_);
    registry_.erase(pipe);
    // The pipe is inside its own Abort (or one that released it): queuing
    // it now would let the cleanup delete it under that call.
    if (pipe == aborting_) {
      aborting_released_ = true;
      return;
    }
  }
  AddCleanup(pipe);
}

void ConnectionPool::ReleaseToCleanup(DataPipe* pipe) { MakeConnectionInt(pipe).reset(); }

void ConnectionPool::AbortAll() {
  std::vector<DataPipe*> copy;
  {
    std::lock_guard lock(mutex_);
    copy.assign(registry_.begin(), registry_.end());
  }
  for (DataPipe* pipe : copy) {
    {
      std::lock_guard lock(mutex_);
      // Released since the copy was taken (by an earlier abort, or by its
      // owner): it may be gone already.
      if (!registry_.contains(pipe)) continue;
      aborting_ = pipe;
      aborting_released_ = false;
    }
    // Outside the lock: an abort may release connections, this one too.
    pipe->Abort();
    bool released = false;
    {
      std::lock_guard lock(mutex_);
      aborting_ = nullptr;
      released = aborting_released_;
      aborting_released_ = false;
    }
    if (released) AddCleanup(pipe);
  }
}

bool ConnectionPool::CheckAllReleased() {
  std::lock_guard lock(mutex_);
  if (!QueueDrainedLocked()) return false;
  // A connection has outlived the drain: its owner never let go of it.
  FATAL_ASSERT(registry_.empty());
  return true;
}

bool ConnectionPool::CheckQueueDrained() {
  std::lock_guard lock(mutex_);
  return QueueDrainedLocked();
}

bool ConnectionPool::QueueDrainedLocked() const {
  if (!queue_.empty()) return false;
  for (const DataPipe* pipe : registry_) {
    LogMaskedStrict(kLogNetwork | kLogVerbose, "%S[%p]: Unreleased pipe %p", "14ConnectionPool",
                    static_cast<const void*>(this), static_cast<const void*>(pipe));
  }
  return true;
}

bool ConnectionPool::HasCleanupCapacity() const {
  return pending_.load(std::memory_order_relaxed) < kCleanupCapacity;
}

// ---- Queueing ----

void ConnectionPool::AddCleanup(DataPipe* pipe) {
  auto entry = std::make_unique<CleanupEntry>();
  CleanupEntry* const raw = entry.get();
  // Runs last: the layers' steps are done, so nothing refers to the pipes.
  raw->stack.Append([raw, pipe] {
    pipe->DeleteLower();
    delete pipe;
    for (const std::function<void()>& callback : raw->stop_list) callback();
    raw->stack.RemoveTop();
  });
  // Runs first: the layers register their own steps above the finisher.
  raw->stack.Append([raw, pipe] {
    raw->stack.Await();
    pipe->StopStackWorkers(raw->stop_list, raw->stack);
  });
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(entry));
    ++added_;
    if (!driving_) StartCleanupThread();
  }
  wake_.notify_all();
}

void ConnectionPool::StartCleanupThread() {
  stop_ = false;
  driving_ = true;
  cleanup_thread_ = std::thread([this] { CleanupThreadMain(); });
}

void ConnectionPool::StopCleanupThread() {
  std::lock_guard stop_lock(stop_mutex_);
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    thread = std::move(cleanup_thread_);
    // The passes below keep releases meanwhile from starting a thread.
    driving_ = true;
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
  // The stop flag is set, so each pass is a single one without a wait.
  for (;;) {
    PassState pass;
    RunPass(pass);
    std::vector<std::unique_ptr<CleanupEntry>> finished;
    std::lock_guard lock(mutex_);
    finished = PurgeFinished();
    if (queue_.empty()) {
      driving_ = false;
      break;
    }
  }
}

// ---- Passes ----

void ConnectionPool::CleanupThreadMain() {
  SetCurrentThreadName("pool-cleanup");
  PassState pass;
  while (!RunPass(pass)) {
  }
  std::vector<std::unique_ptr<CleanupEntry>> finished;
  std::lock_guard lock(mutex_);
  finished = PurgeFinished();
}

bool ConnectionPool::RunPass(PassState& pass) {
  std::vector<std::unique_ptr<CleanupEntry>> finished;
  std::unique_lock lock(mutex_);
  const bool last = stop_;
  if (!pass.snapshot.empty()) {
    // What ends the wait early may have happened while the steps ran: its
    // wake-up came before anyone waited, so it is looked for here.
    const auto woken = [&] { return added_ != pass.added_at_snapshot || stop_; };
    if (!woken()) {
      const std::chrono::microseconds delay = RetryDelay(pass.n++);
      if (timed_wait_)
        timed_wait_(lock, delay);
      else
        wake_.wait_until(lock, std::chrono::system_clock::now() + delay, woken);
    }
  } else if (queue_.empty() && !last) {
    wake_.wait(lock);
  }
  finished = PurgeFinished();
  pass.snapshot.clear();
  for (const std::unique_ptr<CleanupEntry>& entry : queue_) pass.snapshot.push_back(entry.get());
  pass.added_at_snapshot = added_;
  lock.unlock();
  finished.clear();
  pending_.store(pass.snapshot.size(), std::memory_order_relaxed);
  if (WorkOnSnapshot(pass.snapshot)) pass.n = 0;
  return last;
}

std::vector<std::unique_ptr<ConnectionPool::CleanupEntry>> ConnectionPool::PurgeFinished() {
  std::vector<std::unique_ptr<CleanupEntry>> finished;
  std::deque<std::unique_ptr<CleanupEntry>> kept;
  for (std::unique_ptr<CleanupEntry>& entry : queue_) {
    if (entry->finished)
      finished.push_back(std::move(entry));
    else
      kept.push_back(std::move(entry));
  }
  queue_ = std::move(kept);
  return finished;
}

bool ConnectionPool::WorkOnSnapshot(const std::vector<CleanupEntry*>& snapshot) {
  bool progress_left_for_later = false;
  for (CleanupEntry* entry : snapshot) {
    DataPipe::Stack& stack = entry->stack;
    bool progress = false;
    for (;;) {
      if (stack.steps.empty()) {
        entry->finished = true;
        break;
      }
      stack.progress = false;
      // A copy: the step may replace or remove its own element.
      const std::function<void()> step = stack.steps.back();
      step();
      if (!stack.progress) break;
      progress = true;
    }
    stack.progress = progress;
    if (progress && !entry->finished) progress_left_for_later = true;
  }
  return progress_left_for_later;
}

}  // namespace zuza
