#pragma once
// DataPipeToDifferentThread: the seam layer whose upper side lives on the
// upper thread (the owner's). Data and state from below arrive on the
// transport thread; they are queued and delivered upward on the upper
// thread. Writes, state changes and options from above pass straight down.
//
// Data is delivered only while the pipe is connected and has an upper pipe;
// what arrives before waits in the queue and goes up once both hold, or is
// released by the stop protocol. The data signal lets at most one delivery
// pass be scheduled: only the caller whose compare-and-swap 1 -> 0 succeeds
// posts one, and a pass re-arms the signal before it looks at the queue
// again, so no span is left behind. A pass hands the upper thread back
// after 10 MiB and posts the next.

#include <cstdint>

#include "net/cross_thread_data_pipe.h"

namespace zuza {

class DataPipeToDifferentThread : public CrossThreadDataPipe {
 public:
  using CrossThreadDataPipe::CrossThreadDataPipe;

  // Transport thread: queue, then schedule a delivery unless one is.
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  // Transport thread: carried to the upper thread (the latest state wins).
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  // Upper thread: passed down at once.
  bool Write(DataPipe* from, ArenaSpan&& span) override;
  // Upper thread: applies the pending state upward.
  void ProcessState() override;
  // Data that waited for an upper pipe goes up once one is attached.
  void OnUpperAttached() override;

  // Upper thread: delivers the queued spans upward.
  void ProcessData();
  // Hands the queued spans up, at most limit bytes; true when some remain.
  bool HandUpQueued(uint64_t limit);

 private:
  // Schedules a delivery of data that waited for the pipe to be connected
  // and attached.
  void DeliverWaitingData();
  void PostProcessData();
};

}  // namespace zuza
