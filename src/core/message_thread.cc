#include "core/message_thread.h"

#include <algorithm>

#include "base/log.h"
#include "core/core_lock.h"
#include "core/profiler.h"
#include "core/scheduled_task.h"
#include "diskio/disk_io.h"
#include "jobs/work_completer.h"
#include "jobs/worker_pool.h"
#include "platform/affinity_masks.h"
#include "platform/clock_cache.h"
#include "platform/event_object.h"
#include "platform/monotonic_clock.h"
#include "platform/run_gate.h"
#include "platform/thread_name.h"

namespace zuza {

namespace {

constexpr uint32_t kMaxWaitMs = 500;
constexpr int32_t kTimerGranularityUs = 10000;

std::atomic<VavoMessageThread*> g_message_thread{nullptr};
thread_local bool t_on_message_thread = false;

}  // namespace

VavoMessageThread::VavoMessageThread() : timers_(kTimerGranularityUs), wait_ms_(kMaxWaitMs) {}

bool VavoMessageThread::Start(ThreadRecord* record, std::shared_ptr<RunContext> run_context) {
  stopped_.store(false, std::memory_order_seq_cst);
  stop_flag_.store(false, std::memory_order_seq_cst);
  run_context_ = std::move(run_context);
  // Disk I/O's and the DNS resolver's queues were registered when they were
  // attached. The wake runs on worker threads: it only signals.
  if (pool_) {
    pool_queue_ = pool_->RegisterCompletionQueue([this] { Wake(); });
    pool_->SetDefaultCompletionQueue(pool_queue_);
    completion_queue_id_.store(static_cast<int32_t>(pool_queue_));
  }
  return AlertableThread::Start(record, GetThreadAffinityMask(kAffinityMessageThread));
}

void VavoMessageThread::SetManagerHooks(const MessageThreadManagerHooks& hooks) {
  hooks_ = hooks;
}

void VavoMessageThread::AttachWorkerPool(std::shared_ptr<WorkerPool> pool) { pool_ = std::move(pool); }

uint32_t VavoMessageThread::AttachDnsResolver(std::shared_ptr<WorkCompleter> resolver) {
  dns_resolver_ = std::move(resolver);
  // The wake runs on the resolver's worker: it only signals.
  dns_queue_ = dns_resolver_->RegisterCompletionQueue([this] { Wake(); });
  return dns_queue_;
}

void VavoMessageThread::AttachDiskIO(std::shared_ptr<DiskIO> disk_io) {
  // The one replaced no longer has its held workers woken here.
  if (disk_io_) {
    disk_io_->SetPassEndWaker(false);
    disk_io_->WakeHeldWorkers();
  }
  disk_io_ = std::move(disk_io);
  // The wake runs on disk threads: it only signals.
  disk_io_queue_ = disk_io_->RegisterCompletionQueue([this] { Wake(); });
  disk_io_->SetCoreQueueId(disk_io_queue_);
  disk_io_->SetPassEndWaker(true);
}

uintptr_t VavoMessageThread::Run() {
  SetCurrentThreadName("message-thread");
  t_on_message_thread = true;
  if (hooks_.load_state) hooks_.load_state();
  {
    CoreLock lock;
    if (hooks_.seconds_tick) hooks_.seconds_tick();
    last_tick_ = CachedNowSeconds;
  }
  LogMasked(kLogNetwork, "message thread start");

  while (!stop_flag_.load(std::memory_order_seq_cst)) {
    WaitForWork();
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      pass_messages_.swap(queue_);
    }
    CoreLock lock;
    // Completions first, so messages see the results of finished jobs.
    if (disk_io_) disk_io_->ProcessCompletions(disk_io_queue_);
    if (pool_) pool_->ProcessCompletions(pool_queue_);
    if (dns_resolver_) dns_resolver_->ProcessCompletions(dns_queue_);
    const std::shared_ptr<ProfilerMessage> sample = StartProfilerSample(kProfilerKindMessageThreadPass);
    for (std::unique_ptr<VavoThreadMessage>& message : pass_messages_) message->Run();
    CallTasks(&BaseTask::OnLoop);
    RunTimers();
    const int64_t now = CachedNowSeconds;
    if (now > last_tick_) {
      CallTasks(&BaseTask::OnSecond);
      if (hooks_.seconds_tick) hooks_.seconds_tick();
      last_tick_ = now;
    }
    FinishProfilerSample(sample, 0);
    // Destroyed under the core lock: their destructors may touch core objects.
    pass_messages_.clear();
    if (disk_io_) disk_io_->WakeHeldWorkers();
    // Read under the core lock that guards the timer list: a pending timer
    // shortens the wait so it fires on time, not on a later 500 ms pass.
    wait_ms_ = NextWaitMs();
  }

  if (pool_) pool_->Stop();
  stopped_.store(true, std::memory_order_seq_cst);
  DropPendingMessages();
  {
    CoreLock lock;
    tasks_.clear();
    delayed_.clear();
  }
  // Jobs that finished after the last pass are deleted without completion.
  completion_queue_id_.store(-1);
  if (pool_) {
    pool_->UnregisterCompletionQueue(pool_queue_);
    pool_.reset();
  }
  // Lookups still queued complete nowhere: their jobs are deleted. The
  // resolver's owner joins its worker.
  if (dns_resolver_) {
    dns_resolver_->UnregisterCompletionQueue(dns_queue_);
    dns_resolver_.reset();
  }
  // Disk I/O keeps the queue's id: its jobs still run, their completions are
  // deleted.
  if (disk_io_) {
    disk_io_->SetPassEndWaker(false);
    disk_io_->WakeHeldWorkers();
    disk_io_->UnregisterCompletionQueue(disk_io_queue_);
    disk_io_.reset();
  }
  LogMasked(kLogNetwork, "message thread stop");
  t_on_message_thread = false;
  return 0;
}

void VavoMessageThread::WaitForWork() {
  WaitWhileSuspended();
  load_meter_.BeginIdle();
  WaitEventObject(wake_event_, wait_ms_);
  load_meter_.EndIdle();
}

void VavoMessageThread::RunTimers() {
  timers_.Tick();
  // Fired one-shots are spent; the thread held them only until then.
  std::erase_if(delayed_, [](const std::shared_ptr<Timer>& timer) { return timer->deadline() == 0; });
}

uint32_t VavoMessageThread::NextWaitMs() const {
  const uint64_t due = timers_.NextTickTime();
  if (due == 0) return kMaxWaitMs;
  const uint64_t now = GetMonotonicMicroseconds();
  const uint64_t until_due_ms = due > now ? (due - now + 999) / 1000 : 0;
  return static_cast<uint32_t>(std::min<uint64_t>(until_due_ms, kMaxWaitMs));
}

int VavoMessageThread::Post(std::unique_ptr<VavoThreadMessage> message) {
  {
    // The stop flag is read under the queue mutex, so a message is either
    // refused or queued before the exit path takes the queue for the last time.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (stop_flag_.load(std::memory_order_seq_cst)) return 0;
    queue_.push_back(std::move(message));
  }
  Wake();
  return 1;
}

void VavoMessageThread::DropPendingMessages() {
  std::vector<std::unique_ptr<VavoThreadMessage>> dropped;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    dropped.swap(queue_);
  }
  // Destroyed under the core lock, as after a pass: their destructors may
  // touch core objects.
  CoreLock lock;
  dropped.clear();
}

void VavoMessageThread::AddTask(BaseTask* task) {
  if (stop_flag_.load(std::memory_order_seq_cst)) return;
  tasks_.push_back(task);
}

void VavoMessageThread::RemoveTask(BaseTask* task) {
  auto entry = std::find(tasks_.begin(), tasks_.end(), task);
  if (entry == tasks_.end()) return;
  // A walk goes by index, so its entries stay in place until it ends;
  // outside one the entry goes at once: before the thread starts nothing
  // sweeps the list, and tasks made and destroyed then would pile up.
  if (walking_tasks_)
    *entry = nullptr;
  else
    tasks_.erase(entry);
}

void VavoMessageThread::CallTasks(void (BaseTask::*op)()) {
  // By index over the entries present at the start: tasks added during the
  // walk are appended (and may move the storage) and wait for the next walk.
  const size_t count = tasks_.size();
  walking_tasks_ = true;
  for (size_t i = 0; i < count; ++i) {
    if (BaseTask* task = tasks_[i]) (task->*op)();
  }
  walking_tasks_ = false;
  std::erase(tasks_, nullptr);
}

void VavoMessageThread::AddTimer(const std::shared_ptr<Timer>& timer) {
  LOG_ASSERT(IsCoreLockedByCurrentThread());
  timers_.Add(timer);
  // The current wait may end later than the new timer is due.
  if (!t_on_message_thread) Wake();
}

int VavoMessageThread::AddDelayedCallback(uint64_t due_us, std::function<void()> function) {
  LOG_ASSERT(IsCoreLockedByCurrentThread());
  if (stop_flag_.load(std::memory_order_seq_cst)) return 0;
  auto timer = std::make_shared<Timer>();
  const uint64_t now = GetMonotonicMicroseconds();
  timer->Init(due_us > now ? due_us - now : 0, 0);
  timer->SetCallback(std::move(function));
  delayed_.push_back(timer);
  AddTimer(timer);
  return 1;
}

VavoMessageThread* GetVavoMessageThread() {
  static VavoMessageThread* const thread = [] {
    auto* created = new VavoMessageThread;
    g_message_thread.store(created, std::memory_order_release);
    return created;
  }();
  return thread;
}

bool HasMessageThread() {
  return g_message_thread.load(std::memory_order_acquire) != nullptr;
}

bool IsOnMessageThread() {
  return t_on_message_thread;
}

bool IsMessageThreadRunning() {
  VavoMessageThread* thread = g_message_thread.load(std::memory_order_acquire);
  return thread && !thread->IsStopped();
}

int PostThreadMessage(std::unique_ptr<VavoThreadMessage> message) {
  if (!message) return 0;
  VavoMessageThread* thread = g_message_thread.load(std::memory_order_acquire);
  return thread ? thread->Post(std::move(message)) : 0;
}

int PostCallbackToMessageThread(std::function<void()> function) {
  if (!function) return 0;
  return PostThreadMessage(
      std::make_unique<GenericCallbackMessageT<std::function<void()>>>(std::move(function)));
}

void RunOnMessageThread(const std::function<void()>& function) {
  if (!function) return;
  if (t_on_message_thread || IsCoreLockedByCurrentThread()) {
    function();
    return;
  }
  PostCallbackToMessageThread(function);
}

int PostDelayedCallbackToMessageThread(uint32_t delay_ms, std::function<void()> function) {
  if (!function) return 0;
  // The delay counts from now, not from when the core thread gets the post.
  const uint64_t due = GetMonotonicMicroseconds() + static_cast<uint64_t>(delay_ms) * 1000;
  if (IsCoreLockedByCurrentThread())
    return GetVavoMessageThread()->AddDelayedCallback(due, std::move(function));
  return PostCallbackToMessageThread([due, function = std::move(function)]() mutable {
    GetVavoMessageThread()->AddDelayedCallback(due, std::move(function));
  });
}

}  // namespace zuza
