#pragma once
// DataPipeFromDifferentThread: the seam layer whose lower side lives on the
// transport thread. Writes, state changes and options from the upper thread
// are queued and carried out on the transport thread; data and state from
// the transport pass straight up (the pipe's own state follows only what
// comes from above).
//
// Writes are drained to the lower pipe in order, one posted drain per
// write, and whatever is queued when an end (failed or closed) crosses
// goes down before it. A span the lower pipe refuses (what it did not take of it) is
// kept ahead of the queue for the next drain. Options and idle notices run
// on the transport thread after the state change that was pending with
// them. The transport subsystem's pipes (network and UDP threads) derive
// from it and say how to post to their thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "net/arena_span.h"
#include "net/cross_thread_data_pipe.h"

namespace zuza {

class DataPipeFromDifferentThread : public CrossThreadDataPipe {
 public:
  DataPipeFromDifferentThread(uint64_t initial_capacity, uint64_t maximum_capacity);
  // The stop protocol must have emptied the queue; pending operations are
  // destroyed unrun.
  ~DataPipeFromDifferentThread() override;

  // Stops the lower pipes on the transport thread; when that thread no
  // longer runs posted functions, on the cleanup thread instead.
  void StopStackWorkers(StopList& stop_list, Stack& stack) override;
  // Upper thread: carried to the transport thread (the latest state wins).
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  // Transport thread: passed up at once.
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  // Upper thread: queued as operations for the transport thread.
  void ConnectionIdle() override;
  void SetOpt(int32_t option, int64_t value) override;
  // Upper thread: queues the span and signals; takes every span.
  bool Write(DataPipe* from, ArenaSpan&& span) override;
  // Transport thread: applies the pending state downward, then runs the
  // pending operations in order.
  void ProcessState() override;

  // Schedules one drain of the queue on the transport thread.
  virtual void SignalData();

 protected:
  void DrainQueue() override;
  // Transport thread: writes the queued spans to the lower pipe until it
  // refuses one. ProcessState calls it before it applies an end, so that
  // the writes that came before the end are not cut off by it.
  virtual void DrainToLower();

 private:
  void QueueOperation(std::function<void()> operation);

  // Guarded by the pipe's mutex.
  std::vector<std::function<void()>> pending_operations_;
  // Transport thread: the rest of a span the lower pipe refused; written
  // before anything in the queue.
  ArenaSpan refused_;
};

}  // namespace zuza
