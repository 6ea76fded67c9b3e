#pragma once
// CrossThreadDataPipe: the common part of the two layers at the seam of a
// stack that spans two threads. One side of the pipe is called on one
// thread; what must cross is queued here and carried out on the other, the
// pipe's delivering thread, through PostToThread: data in a span queue
// (one producer, one consumer, no lock on its common path), and the latest
// state change with its error under the pipe's mutex.
//
// The mutex guards the pending state, its error, the scheduled flag and the
// pending operations of a from-different-thread pipe. No other lock is taken
// while it is held, and nothing is posted before it is released.
//
// Stop protocol: a posted function refers to the pipe, so the pipes of a
// stack may only be deleted once nothing posted across the seam can still
// run. StopStackWorkers adds the steps that wait for that: a function posted
// last has run (posting keeps order), or the delivering thread no longer
// runs posted functions (IsThreadRunning), in which case nothing posted will
// ever run. The steps run on the cleanup thread.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "net/arena_span_queue.h"
#include "net/data_pipe.h"
#include "net/signal_flag.h"

namespace zuza {

class CrossThreadDataPipe : public DataPipe {
 public:
  // The span queue starts with initial_capacity slots and grows up to
  // maximum_capacity.
  CrossThreadDataPipe(uint64_t initial_capacity, uint64_t maximum_capacity);
  ~CrossThreadDataPipe() override;

  // Waits for the callbacks posted across the seam, after passing the stop
  // down at once (StopLowerWorkers). Used by to-different-thread pipes.
  void StopStackWorkers(StopList& stop_list, Stack& stack) override;

  // Runs the function on the delivering thread: the upper thread of a
  // to-different-thread pipe, the transport thread of a from-different-thread
  // pipe. Must keep posting order.
  virtual void PostToThread(std::function<void()> function) = 0;
  // Applies the pending state; on the delivering thread.
  virtual void ProcessState() = 0;
  // Empties the queue, then stops the pipes below (DataPipe's
  // StopStackWorkers: the precondition and the call down).
  virtual void StopLowerWorkers(StopList& stop_list, Stack& stack);
  // Whether the delivering thread still runs posted functions.
  virtual bool IsThreadRunning();

  // Schedules ProcessState on the delivering thread unless one is
  // scheduled; lock must hold the pipe's mutex and is released before the
  // post.
  void SendSignal(std::unique_lock<std::mutex>& lock);
  // Cleanup thread: appends the steps that complete once everything posted
  // across the seam so far has run, then empty the queue.
  void EnsureCallbacksFinished(Stack& stack);
  // Cleanup thread: appends a step that completes once the promise is
  // fulfilled, or gives up once the delivering thread stops running posted
  // functions. The promise's future must not have been taken.
  void Wait(std::shared_ptr<std::promise<void>> promise, Stack& stack);

 protected:
  struct PendingState {
    State state = State::kNotConnected;
    DataPipeError error;
  };

  // Records a state that must cross the seam and schedules its delivery:
  // only the latest state is carried, so a pending state at or after this
  // one makes it a no-op.
  void QueueState(State state, const DataPipeError& error);
  // Takes the pending state and error and clears the scheduled flag, so that
  // a later change schedules another ProcessState.
  PendingState TakePendingState();
  // Releases every queued span; the consumer side's job. Pipes that hold a
  // span outside the queue release it too.
  virtual void DrainQueue();
  // After a push: writes the count of pushes that took the queue's slow
  // path, at most once a second.
  void ReportSlowPath();

  ArenaSpanQueue& queue() { return queue_; }
  SignalFlag& data_signal() { return data_signal_; }
  std::mutex& mutex() { return mutex_; }

 private:
  ArenaSpanQueue queue_;
  std::mutex mutex_;
  // 1 while no delivery of queued data is scheduled.
  alignas(64) SignalFlag data_signal_{true};
  // Guarded by mutex_.
  alignas(64) State pending_state_ = State::kNotConnected;
  bool state_signal_pending_ = false;
  DataPipeError pending_error_;
  // Producer thread: monotonic nanoseconds of the last slow-path line.
  int64_t last_slow_report_ = 0;
};

}  // namespace zuza
