#pragma once
// ConnectionPool: hands out connections (top pipes of connection stacks) as
// shared pointers and tears a stack down once its last reference goes.
// Layers of a released stack may still have work in flight on other threads,
// so the stack is not deleted by the releasing thread: it is queued as a
// cleanup entry and its stop steps are driven on the pool's cleanup thread
// until every one is done; then the pipes are deleted bottom up and the
// entry's stop callbacks run.
//
// Threads: connections are made and released on any thread. The mutex
// guards the cleanup queue, the stop flag, the thread handle and the
// registry of live connections. Stop steps run on whichever thread drives
// the passes (the cleanup thread, or the caller of StopCleanupThread once
// the thread has ended), never two at once, and never under the mutex, so a
// release elsewhere waits at most for a purge and a snapshot.
//
// Lifetime: the pool must outlive every connection it handed out (their
// release actions call it). The process-wide pool is never destroyed; an
// embedded pool is stopped by its destructor.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/data_pipe.h"

namespace zuza {

class ConnectionPool {
 public:
  // The cleanup thread's wait between passes while entries are pending:
  // waits under `lock` (the pool's) for at most `delay`, returning early
  // when an entry is added or a stop is requested (it is not called when
  // either happened since the pass's snapshot). Tests replace it to see the
  // delays without waiting them out.
  using TimedWait = std::function<void(std::unique_lock<std::mutex>& lock, std::chrono::microseconds delay)>;

  // A snapshot this large or larger means the cleanup is falling behind.
  static constexpr uint64_t kCleanupCapacity = 512;

  // timed_wait: null waits on the pool's condition variable until the wall
  // clock passes now + delay.
  explicit ConnectionPool(TimedWait timed_wait = nullptr);
  // Stops the cleanup thread, finishing the queued entries on the caller.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The process-wide pool: made on first use, never destroyed.
  static ConnectionPool& Instance();

  // The retry delay after n timed waits without progress: grows smoothly
  // from 1,662 µs (n = 0) toward 100,000 µs.
  static std::chrono::microseconds RetryDelay(uint32_t n);

  // Makes a connection of class T from a fresh prototype pipe and the
  // arguments (T's constructor takes the prototype first) and registers it.
  // While the pool is disabled nothing is made and the pointer is empty.
  template <class T, class... Args>
  std::shared_ptr<T> MakeConnection(Args&&... args) {
    if (!enabled()) return nullptr;
    DataPipe prototype;
    return MakeConnectionInt(new T(prototype, std::forward<Args>(args)...));
  }

  // Registers the pipe (once, however often it is given) and owns it: the
  // last reference's release unregisters it and queues its stack for
  // teardown. The pipe must not be owned by anything else.
  template <class T>
  std::shared_ptr<T> MakeConnectionInt(T* pipe) {
    static_assert(std::is_base_of_v<DataPipe, T>, "connections are top pipes");
    if (!pipe) return nullptr;
    Register(pipe);
    return std::shared_ptr<T>(pipe, [this](T* released) { Release(released); });
  }

  // Hands a stack that has no owner to the cleanup at once.
  void ReleaseToCleanup(DataPipe* pipe);

  // Queues the stack under the top pipe for teardown and wakes the cleanup
  // thread (starting it when none runs). The pool owns the pipe from here;
  // it must be failed or closed.
  void AddCleanup(DataPipe* pipe);

  // Stops the cleanup thread after it has run its current pass and one last
  // pass, then finishes every queued entry on the calling thread. Entries
  // released meanwhile are finished too; a later release starts the thread
  // again.
  void StopCleanupThread();

  // Calls Abort on every connection registered when the call starts that is
  // still registered when its turn comes (an abort may release others).
  void AbortAll();

  // False while any entry is queued. Once the queue is empty every
  // connection must have been released: one still registered is logged and
  // stops the process.
  bool CheckAllReleased();
  // The same drain, for a process that goes on after it (the manager's
  // shutdown writes its state file next, a network reload serves on): a
  // connection still registered once the queue is empty is logged only.
  bool CheckQueueDrained();

  // True while the latest snapshot of the cleanup thread holds fewer than
  // kCleanupCapacity entries.
  bool HasCleanupCapacity() const;

  // Cleared while no new connections may be made (network restart, shutdown).
  bool enabled() const { return enabled_.load(); }
  void SetEnabled(bool enabled) { enabled_.store(enabled); }

 private:
  struct CleanupEntry;
  // What one driver of the passes carries from a pass to the next.
  struct PassState;

  void Register(DataPipe* pipe);
  // The release action of a connection handed out by MakeConnectionInt.
  void Release(DataPipe* pipe);

  // Under the mutex.
  void StartCleanupThread();
  void CleanupThreadMain();
  // One pass of the cleanup loop; true when the stop flag was set as it
  // began (that pass is the last one).
  bool RunPass(PassState& pass);
  // Whether no entry is queued; logs the connections still registered then.
  // mutex_ held.
  bool QueueDrainedLocked() const;
  // Under the mutex: takes the entries the previous pass finished out of
  // the queue, keeping the order of the others. The caller destroys them
  // after unlocking (their stop callbacks may hold connections).
  std::vector<std::unique_ptr<CleanupEntry>> PurgeFinished();
  // Drives the snapshot's steps outside the mutex; true when some entry
  // made progress but is not finished yet.
  static bool WorkOnSnapshot(const std::vector<CleanupEntry*>& snapshot);

  const TimedWait timed_wait_;

  std::mutex mutex_;
  std::deque<std::unique_ptr<CleanupEntry>> queue_;  // oldest first
  std::thread cleanup_thread_;
  std::condition_variable wake_;
  bool stop_ = true;
  // Entries ever added: a pass knows from it whether any came after its
  // snapshot.
  uint64_t added_ = 0;
  // Set while the cleanup thread or a StopCleanupThread caller drives the
  // passes: no second driver may start then.
  bool driving_ = false;
  std::unordered_set<DataPipe*> registry_;
  // The connection AbortAll is aborting now: its release waits for the
  // abort to return before its stack is queued.
  DataPipe* aborting_ = nullptr;
  bool aborting_released_ = false;

  std::atomic<bool> enabled_{true};
  std::atomic<uint64_t> pending_{0};

  // Serialises StopCleanupThread callers.
  std::mutex stop_mutex_;
};

}  // namespace zuza
