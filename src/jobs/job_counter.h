#pragma once
// Counted jobs: the counting wrappers keep an external atomic counter raised
// for as long as they live, and JobCounter posts jobs to the worker pool in
// such wrappers, so a connection layer reports itself stopped only when no
// job it posted remains (completed, or deleted by a stop).
//
// RefCountingJob forwards Run, Complete and GetWorkerHint to the inner job;
// RefCountingOrderedJob forwards Run and Complete and completes in its
// sequence's order. Everything else (completion queue, activity, description,
// type name) is the wrapper's own. Wrappers may be made and destroyed on
// different threads; the count changes atomically.
//
// JobCounter reaches the pool through a weak reference and never keeps it
// alive. A post the pool refuses (destroyed or stopped) hands the job back to
// the caller and leaves no trace: the counter is as before and an ordered
// post gives its sequence number back, so later numbers still complete.
// Post and IsIdle from any thread; PostOrdered on the one thread that issues
// the sequence's numbers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "jobs/worker_job.h"

namespace zuza {

class WorkerPool;

// What both wrappers share, over the job class each derives from. The
// wrappers stay classes of their own: their type names are their own.
template <typename Base>
class CountingWrapper : public Base {
 public:
  bool Run() override { return inner_->Run(); }
  void Complete() override { inner_->Complete(); }

  // Hands the inner job back (a refused post); the wrapper is left empty.
  Worker::JobPtr TakeInner() { return std::move(inner_); }

 protected:
  // Makes the base from base_arguments, takes the inner job (the caller's
  // pointer is left empty) and raises the counter.
  template <typename... BaseArguments>
  CountingWrapper(Worker::JobPtr& inner, std::atomic<int64_t>* counter, BaseArguments&&... base_arguments)
      : Base(std::forward<BaseArguments>(base_arguments)...), inner_(std::move(inner)), counter_(counter) {
    counter_->fetch_add(1);
  }
  // Lowers the counter, then destroys the inner job, then the base.
  ~CountingWrapper() override {
    counter_->fetch_sub(1);
    inner_.reset();
  }

  const Worker::JobPtr& inner() const { return inner_; }

 private:
  Worker::JobPtr inner_;
  std::atomic<int64_t>* counter_;
};

class RefCountingJob final : public CountingWrapper<Worker::Job> {
 public:
  RefCountingJob(Worker::JobPtr& inner, std::atomic<int64_t>* counter) : CountingWrapper(inner, counter) {}

  int64_t GetWorkerHint() const override { return inner()->GetWorkerHint(); }
};

class RefCountingOrderedJob final : public CountingWrapper<Worker::OrderedJob> {
 public:
  // Draws the sequence's next number before it takes the inner job; the
  // sequence is released last.
  RefCountingOrderedJob(std::shared_ptr<Worker::JobSequence> sequence, Worker::JobPtr& inner,
                        std::atomic<int64_t>* counter)
      : CountingWrapper(inner, counter, std::move(sequence)) {}
};

class JobCounter {
 public:
  explicit JobCounter(std::weak_ptr<WorkerPool> pool) : pool_(std::move(pool)) {}
  JobCounter(const JobCounter&) = delete;
  JobCounter& operator=(const JobCounter&) = delete;

  // Wraps the job in a RefCountingJob and queues it on queue_id. false when
  // refused: the job is back in the caller's pointer.
  bool Post(Worker::JobPtr& job, uint32_t queue_id);
  // Wraps the job in a RefCountingOrderedJob of the sequence and queues it on
  // the pool's default completion queue; false when refused, as Post.
  bool PostOrdered(Worker::JobPtr& job, const std::shared_ptr<Worker::JobSequence>& sequence);
  bool IsIdle() const { return outstanding_.load() == 0; }

 private:
  std::weak_ptr<WorkerPool> pool_;
  std::atomic<int64_t> outstanding_{0};
};

}  // namespace zuza
