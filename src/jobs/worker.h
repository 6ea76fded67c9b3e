#pragma once
// A Worker is one thread with a FIFO list of jobs (jobs/worker_job.h). Any
// thread appends jobs (AddJob) and may wake it; the thread takes the whole
// list in one splice, runs each job and hands every job whose Run answered
// true to the Completer given at construction, which carries it to the thread
// that completes it.
//
// Jobs travel between holders in owning pointers (JobPtr) taken by reference:
// an operation that takes a job empties the caller's pointer, one that refuses
// it leaves it there. Every JobPtr deletes through JobDeleter, which first
// detaches the job from its activity monitor, so a monitor never keeps the
// address of a deleted job.
//
// Threads: AddJob, Wake and GetLoad from any thread; Start, Stop and the
// destructor from the owner only, never while another thread adds jobs (the
// pool refuses new jobs before it stops its workers). Lock order: the worker's
// mutex before a job activity monitor's.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "platform/alertable_thread.h"
#include "platform/thread_record.h"

namespace zuza {

class Worker : public AlertableThread {
 public:
  class Job;
  class OrderedJob;
  struct JobSequence;

  struct JobDeleter {
    void operator()(Job* job) const;
  };
  using JobPtr = std::unique_ptr<Job, JobDeleter>;

  // Receives the jobs a worker has run. It takes the job out of the pointer or
  // leaves it there; the worker deletes whatever is left.
  class Completer {
   public:
    virtual void OnJobDone(JobPtr& job) = 0;

   protected:
    ~Completer() = default;
  };

  // Workers are made with std::make_shared and held by shared pointers. The
  // thread is not started.
  explicit Worker(Completer* completer);
  ~Worker() override;

  // Starts the thread with the worker role's processor affinity; returns its id.
  virtual uint64_t Start();
  // Appends the job (whose completion queue must be set: an unset one stops
  // the process) and empties the caller's pointer. Without wake the job waits
  // for the thread's next pass, at most 5 seconds away.
  void AddJob(JobPtr& job, bool wake);
  // Queued jobs plus the jobs the thread holds and has not finished with.
  uint64_t GetLoad();
  // Stops and joins the thread (a batch being run is finished first), then
  // deletes the jobs still queued without running them.
  void Stop();
  void StopIfRunning();

  // When set before the stop, the jobs the thread finds after it was told to
  // stop are run and completed instead of deleted.
  void SetRunPendingOnStop(bool run) { run_pending_on_stop_ = run; }
  uint64_t GetThreadId() const { return thread_id_; }
  // The running flag: set by Start, cleared as Stop begins.
  bool IsRunning() const { return record_.active; }

  uintptr_t Run() override;

 protected:
  using AlertableThread::Start;
  using AlertableThread::Stop;

  // Runs one batch in list order; every job is handed on, forgotten or deleted.
  void RunBatch(std::list<JobPtr>& batch);

  std::mutex mutex_;
  Completer* completer_;
  ThreadRecord record_;     // its active flag is the thread's running flag
  std::list<JobPtr> jobs_;  // guarded by mutex_; its size is the job count
  bool run_pending_on_stop_ = false;
  std::atomic<uint64_t> jobs_in_hand_{0};
};

}  // namespace zuza
