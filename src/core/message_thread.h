#pragma once
// The core message thread: the one thread on which folder, peer-state and
// user-interface work runs, always under the core lock (core/core_lock.h).
//
// Any thread hands it work by posting a VavoThreadMessage (or a function);
// posting passes ownership, and the thread runs each message once, in posting
// order, then destroys it. A message that is refused or dropped is destroyed
// without running. Each pass waits on the thread's event (at most 500 ms),
// takes the whole queue in one swap, and then under the core lock runs the
// messages, every task's OnLoop, the timer list and, when the seconds clock
// (CachedNowSeconds) has moved on, every task's OnSecond and the manager's
// tick: once per clock second, and only once after a pass that took several.
// Each pass is timed as a profiler sample (core/profiler.h).
//
// The thread object is made on first use and never destroyed. The manager
// starts it once and stops it with AlertableThread::Stop; from the stop
// request on, posts are refused.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/alertable_thread.h"
#include "platform/load_meter.h"
#include "platform/timer_list.h"

namespace zuza {

class BaseTask;
class DiskIO;
class RunContext;
class WorkCompleter;
class WorkerPool;
struct ThreadRecord;

// A unit of posted work. Run is called on the core thread under the core lock.
class VavoThreadMessage {
 public:
  virtual ~VavoThreadMessage() = default;
  virtual void Run() = 0;
};

// A function object taking and returning nothing, run as a message.
template <typename Function>
class GenericCallbackMessageT : public VavoThreadMessage {
 public:
  explicit GenericCallbackMessageT(Function function) : function_(std::move(function)) {}
  void Run() override { function_(); }

 private:
  Function function_;
};

// What the thread runs of the manager: loading its state before the first
// pass (it takes the core lock itself) and its once-a-second tick (called
// under the core lock). The manager installs them before Start; a missing
// one is skipped.
struct MessageThreadManagerHooks {
  void (*load_state)() = nullptr;
  void (*seconds_tick)() = nullptr;
};

class VavoMessageThread : public AlertableThread {
 public:
  VavoMessageThread();

  uintptr_t Run() override;

  // Called once by the manager's start, with the hooks installed. Messages
  // posted before it run on the first pass, after the initial tick.
  bool Start(ThreadRecord* record, std::shared_ptr<RunContext> run_context);
  void SetManagerHooks(const MessageThreadManagerHooks& hooks);
  // Before Start: the worker pool whose jobs complete on this thread. Start
  // registers a completion queue as the pool's default; every pass drains it
  // under the core lock; the thread's end stops the pool and unregisters it.
  void AttachWorkerPool(std::shared_ptr<WorkerPool> pool);
  // Before Start: disk I/O, whose QueueJob jobs complete on this thread. The
  // completion queue is registered at once and handed to disk I/O, so jobs
  // queued before the thread runs wait in it; every pass drains it under the
  // core lock, before the pool's; the thread's end unregisters it.
  void AttachDiskIO(std::shared_ptr<DiskIO> disk_io);
  // Before Start: the DNS resolver, whose requests complete on this thread.
  // Registers a completion queue with it at once and returns the queue's id,
  // which the caller makes the resolver's default; requests added before the
  // thread runs wait in it. Every pass drains it under the core lock, after
  // the worker pool's; the thread's end unregisters it (later completions
  // are deleted) and lets go of the resolver.
  uint32_t AttachDnsResolver(std::shared_ptr<WorkCompleter> resolver);

  // 1 when queued; 0 (the message destroyed unrun) once the stop flag is set.
  int Post(std::unique_ptr<VavoThreadMessage> message);
  // Destroys every queued message without running it, under the core lock.
  void DropPendingMessages();

  // Tasks are added and removed on the core thread, under the core lock, or
  // before the thread starts. A task added while the stop flag is set is not
  // registered. The list does not own its tasks.
  void AddTask(BaseTask* task);
  void RemoveTask(BaseTask* task);

  // Registers a timer (weakly: the caller keeps it alive) on the thread's
  // timer list, which runs at most every 10 ms. Under the core lock.
  void AddTimer(const std::shared_ptr<Timer>& timer);
  // Runs the function on the core thread once the monotonic clock reaches
  // due_us, through the timer list; the thread keeps the timer. Under the
  // core lock; 0 (the function dropped) once the stop flag is set.
  int AddDelayedCallback(uint64_t due_us, std::function<void()> function);

  // True once the loop has ended.
  bool IsStopped() const { return stopped_.load(std::memory_order_acquire); }
  const LoadMeter& GetLoadMeter() const { return load_meter_; }
  // The id under which worker-pool jobs complete on this thread: -1 before
  // Start has registered it with an attached pool and once the loop has
  // ended. Any thread.
  int32_t GetCompletionQueueId() const { return completion_queue_id_.load(); }

 private:
  using AlertableThread::Start;

  void WaitForWork();
  // Calls op on every task the list held when the walk began; entries
  // emptied by RemoveTask during the walk are skipped and swept after it.
  void CallTasks(void (BaseTask::*op)());
  void RunTimers();
  uint32_t NextWaitMs() const;

  MessageThreadManagerHooks hooks_;

  std::mutex queue_mutex_;
  std::vector<std::unique_ptr<VavoThreadMessage>> queue_;  // guarded by queue_mutex_

  // Core thread only: the messages of the current pass.
  std::vector<std::unique_ptr<VavoThreadMessage>> pass_messages_;

  // Under the core lock (or before start).
  std::vector<BaseTask*> tasks_;
  bool walking_tasks_ = false;
  TimerList timers_;
  std::vector<std::shared_ptr<Timer>> delayed_;  // one-shot timers of AddDelayedCallback
  uint32_t wait_ms_;                             // the next wait, set at the end of each pass

  std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<WorkerPool> pool_;
  uint32_t pool_queue_ = 0;
  std::shared_ptr<DiskIO> disk_io_;
  uint32_t disk_io_queue_ = 0;
  std::shared_ptr<WorkCompleter> dns_resolver_;
  uint32_t dns_queue_ = 0;
  LoadMeter load_meter_;
  std::atomic<bool> stopped_{false};
  std::atomic<int32_t> completion_queue_id_{-1};
};

// The thread object, made (not started) on first use. First used on the main
// thread during start-up, before other threads run.
VavoMessageThread* GetVavoMessageThread();
bool HasMessageThread();
// The object exists and its loop has not ended.
bool IsMessageThreadRunning();
// The caller is the core message thread.
bool IsOnMessageThread();

// 1 when queued. 0 for a null message, and when there is no thread object or
// its stop flag is set: the message is then destroyed at once, unrun.
int PostThreadMessage(std::unique_ptr<VavoThreadMessage> message);
// Posts the function as a GenericCallbackMessageT; an empty function is
// refused (0).
int PostCallbackToMessageThread(std::function<void()> function);
// Runs the function at once when the caller is the core thread or holds the
// core lock; otherwise posts a copy and returns without waiting.
void RunOnMessageThread(const std::function<void()>& function);
// Runs the function on the core thread once delay_ms have passed (the timer
// list's 10 ms granularity applies). Work that waits for a condition re-posts
// its check this way rather than every pass. Answers as PostThreadMessage.
int PostDelayedCallbackToMessageThread(uint32_t delay_ms, std::function<void()> function);

}  // namespace zuza
