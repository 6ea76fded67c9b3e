#pragma once
// InProcPipe: the bottom layer of a connection whose two ends live in this
// process. There is no socket: two pipes made for the same destination
// address meet in a process-wide registry and hand each other data through
// messages posted to the core message thread. The first one registered
// becomes the outgoing side, the second the incoming side.
//
// At most two pipes ever share a destination, and only while both are
// there: a pipe is refused (logged, never paired, its writes fail) when it
// would join a pipe that is already connected, failed or closed, or two
// others. So each pipe's data only ever reaches the one pipe it was
// registered beside.
//
// Threads: the registry, the pairing and the delivery are guarded by the
// core lock (core/core_lock.h), which the core message thread holds while it
// runs messages; construction and Write take it themselves, so they may be
// called on any thread. StopStackWorkers may run on a cleanup thread: it
// only posts the registry erase and polls for it from a stop step.
//
// Lifetime: a pipe leaves the registry through its StopStackWorkers (also
// when the core thread drops the erase message at shutdown); a pipe
// destroyed without being stopped takes itself out in its destructor.

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/sockaddr.h"
#include "net/data_pipe.h"

namespace zuza {

class RunContext;

class InProcPipe : public DataPipe {
 public:
  InProcPipe(std::shared_ptr<RunContext> run_context, const SockAddr& destination);
  ~InProcPipe() override;

  // Posts the registry erase to the core thread and adds two stop steps:
  // one that waits (polling, never blocking) until the erase has run, then
  // one that passes the call down as the base does.
  void StopStackWorkers(StopList& stop_list, Stack& stack) override;
  // Hands the span to the upper pipe as coming from this pipe.
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  // Posts the span to the partner and answers true. Without a partner the
  // error "destination pipe not found" is raised on this pipe, the span is
  // left with the caller and the answer is false.
  bool Write(DataPipe* from, ArenaSpan&& span) override;

  const SockAddr& destination() const { return destination_; }

  // The number of pipes registered under the address. Takes the core lock.
  static size_t RegisteredCount(const SockAddr& destination);

 private:
  friend class InProcRegistry;

  std::shared_ptr<RunContext> run_context_;
  const SockAddr destination_;
  // Distinguishes this pipe from a later one made at the same address, for
  // write messages that outlive their destination.
  const uint64_t serial_;
  // Set and cleared under the core lock; read unlocked by the destructor,
  // which only needs the lock when the pipe was never stopped.
  std::atomic<bool> registered_{false};
};

}  // namespace zuza
