#pragma once
// Worker::Job: one unit of background work. Run executes on a worker thread
// (jobs/worker.h) or a disk thread; Complete executes afterwards on the
// thread that owns the job's completion queue (jobs/work_completer.h),
// after which the job is deleted. The job is driven by one thread at a time:
// its creator, then the worker, then the completion owner; the hand-overs are
// ordered by the worker's and the completer's mutexes.
//
// The one exception is the job activity monitor the job may be linked to
// (jobs/job_activity_monitor.h): it reads GetActivity,
// GetDescription, GetTypeName and IsDetectStuck from other threads while the
// job waits or runs, so overrides of those must be safe during Run and must
// not wait for a worker's or a monitor's lock. The link is weak: a job may
// outlive its monitor, and then its activity hooks do nothing.
//
// Worker::OrderedJob completes in the order its numbers were drawn from its
// Worker::JobSequence, whatever order the runs finish in. A sequence's numbers
// are issued on one thread and completed through one completion queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "jobs/worker.h"

namespace zuza {

class JobActivityMonitor;

class Worker::Job {
 public:
  // What a job is doing, for the activity monitor; names and titles in
  // jobs/job_activity_info.h.
  enum Activity : int32_t {
    kNoActivity = 0,
    kRescanning = 1,
    kDeduplication = 2,
    kMergingTree = 3,
    kRecheckingFile = 4,
    kRunningScript = 5,
    kHashing = 6,
    kReadFromDisk = 7,
    kWriteToDisk = 8,
    kTransferring = 9,
    kResourceUsage = 10,
    kFileAttributes = 11,
    // Only asks for watching: any specific activity replaces it.
    kDetectStuck = 12,
  };

  static constexpr uint32_t kUnsetCompletionQueue = 0xFFFFFFFF;

  Job() = default;
  virtual ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // true: hand the job to its completion queue. false: the job has passed
  // itself on, and the worker forgets it without completing or deleting it.
  virtual bool Run() = 0;
  // Called by a disk thread once an asynchronous job's operation is done;
  // false forgets the job as for Run.
  virtual bool OnAsyncDone();
  virtual void Complete() = 0;
  // The family within which IsBefore and IsBeforeOnDisk compare.
  virtual const std::type_info& GetOrderType() const;
  virtual bool IsBeforeOnDisk(const JobPtr& other) const;
  virtual void SetCompletionQueue(uint32_t id);
  // Asked by the completion queue before Complete; false holds the job back.
  virtual bool ReadyToComplete();
  // Completion order within one drain (a stable sort).
  virtual bool IsBefore(const JobPtr& other) const;
  // One bit: 1 general, 2 scanning/indexing/hashing/rechecking, 4 reading
  // file data, 8 writing file data.
  virtual int32_t GetIoKind() const;
  // The index of the worker that must run the job; -1 lets the pool choose.
  virtual int64_t GetWorkerHint() const;
  virtual bool IsAsync() const;
  virtual void CancelAsync();
  virtual std::string GetDescription() const;
  // The job's class name, computed once per class; valid for the process's
  // lifetime.
  virtual const char* GetTypeName() const;

  uint32_t GetCompletionQueue() const { return completion_queue_; }

  // Activity 12 is a placeholder that any specific activity replaces; a
  // specific activity is never replaced (a conflicting one is logged).
  void SetActivity(Activity activity, const std::shared_ptr<JobActivityMonitor>& monitor);
  Activity GetActivity() const { return activity_.load(std::memory_order_relaxed); }
  // Called by Worker::AddJob under the worker's mutex.
  void NotifyQueued();
  // Reports the start to the monitor, then runs the job. The job must not be
  // touched after Run has answered false.
  bool Execute();
  // The monitor learns that the job's activity is over.
  void FinishActivity();
  // Posts the text as the latest note of the activity.
  void SetActivityText(Activity activity, std::string text);

  bool IsDetectStuck() const { return detect_stuck_.load(std::memory_order_relaxed); }
  void SetDetectStuck(bool detect) { detect_stuck_.store(detect, std::memory_order_relaxed); }
  // Set by disk I/O when an asynchronous job's operation has finished.
  bool IsAsyncDone() const { return async_done_.load(std::memory_order_acquire); }
  void SetAsyncDone(bool done) { async_done_.store(done, std::memory_order_release); }

 private:
  friend struct Worker::JobDeleter;

  uint32_t completion_queue_ = kUnsetCompletionQueue;
  std::atomic<bool> async_done_{false};
  std::atomic<Activity> activity_{kNoActivity};
  std::weak_ptr<JobActivityMonitor> monitor_;
  // Counted as pending by the monitor: queued and not yet started.
  bool pending_in_monitor_ = false;
  std::atomic<bool> detect_stuck_{true};
};

// The two counters of one ordered stream. Plain integers: numbers are issued
// on one thread and completed through one completion queue.
struct Worker::JobSequence {
  uint32_t next_to_issue = 0;
  uint32_t next_to_complete = 0;
};

class Worker::OrderedJob : public Worker::Job {
 public:
  // Draws the sequence's next number.
  explicit OrderedJob(std::shared_ptr<JobSequence> sequence);

  const std::type_info& GetOrderType() const override;
  // True only for the sequence's next number to complete, which it advances.
  bool ReadyToComplete() override;
  // Compares numbers (as signed 32-bit values) with another ordered job, of
  // whichever sequence.
  bool IsBefore(const JobPtr& other) const override;

  uint32_t GetSequenceNumber() const { return sequence_number_; }
  const std::shared_ptr<JobSequence>& GetSequence() const { return sequence_; }

 private:
  uint32_t sequence_number_;
  std::shared_ptr<JobSequence> sequence_;
};

}  // namespace zuza
