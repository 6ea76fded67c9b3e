#pragma once
// Completion queues: carry the jobs a worker has run to the threads that own
// their data, where they are completed. An owner thread registers a queue
// with a wake callback, puts the queue's id on the jobs it submits, and
// drains the queue on its own thread with ProcessCompletions; ordered jobs
// complete in their sequence's order, held back until their turn.
//
// Ids are per completer, given out from 0 and never reused; an unregistered
// queue accepts nothing (the worker deletes jobs that arrive for it).
//
// Threads: OnJobDone on worker threads; registration, unregistration and the
// drain on owner threads, each queue drained by one thread only. The wake
// callback runs on worker threads with the completer's mutex held: it must
// only signal its owner, never take the owner's lock. The owner holds its own
// lock (the core lock) while it drains; Complete runs without the completer's
// mutex. WorkCompleter is the base of the worker pool, disk I/O and the DNS
// resolver and is destroyed with them (undelivered jobs are deleted).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "jobs/worker.h"

namespace zuza {

class WorkCompleter : public Worker::Completer {
 public:
  WorkCompleter() = default;
  virtual ~WorkCompleter();
  WorkCompleter(const WorkCompleter&) = delete;
  WorkCompleter& operator=(const WorkCompleter&) = delete;

  uint32_t RegisterCompletionQueue(std::function<void()> wake);
  // Deletes the queue's undelivered jobs without completing them; later
  // arrivals are deleted by their workers.
  void UnregisterCompletionQueue(uint32_t id);
  void OnJobDone(Worker::JobPtr& job) override;
  // On the queue's owner thread: completes and deletes every job that is
  // ready, in arrival order with ordered jobs sorted by number.
  void ProcessCompletions(uint32_t id);

 private:
  struct QueueRecord {
    std::function<void()> wake;  // empty: the queue accepts no jobs
    std::vector<Worker::JobPtr> finished;
  };

  std::mutex mutex_;
  std::map<uint32_t, QueueRecord> queues_;  // guarded by mutex_; never erased
  uint32_t next_id_ = 0;                    // guarded by mutex_
};

}  // namespace zuza
