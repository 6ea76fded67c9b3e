#pragma once
// DataPipeUdpThread: the seam layer of a datagram-transport stack whose
// lower side (the UDPStreamSocket and its wrapper) lives on a
// UDPSocketManager's thread. Writes from the upper thread are queued; the
// manager thread moves them into the stream pipe when the transport has
// room (OnWritable: the transport's writable event, the stream pipe's 50 ms
// timer, or the drain posted after a write). A span the stream pipe took in
// part stays pending, ahead of the queue, until the next OnWritable; it is
// never re-posted.

#include <functional>

#include "net/arena_span.h"
#include "net/data_pipe_from_different_thread.h"

namespace zuza {

class UDPSocketManager;

class DataPipeUdpThread : public DataPipeFromDifferentThread {
 public:
  // manager outlives the stack.
  explicit DataPipeUdpThread(UDPSocketManager& manager);
  ~DataPipeUdpThread() override;

  // Manager thread: writes the pending span, then the queued ones, to the
  // stream pipe until one is not taken whole.
  void OnWritable() override;
  // Upper thread: posts OnWritable to the manager.
  void SignalData() override;
  void PostToThread(std::function<void()> function) override;
  bool IsThreadRunning() override;

  UDPSocketManager& manager() const { return manager_; }

 protected:
  void DrainQueue() override;
  // The drain before an end is OnWritable's.
  void DrainToLower() override { OnWritable(); }

 private:
  UDPSocketManager& manager_;
  // Manager thread: what the stream pipe left of a span.
  ArenaSpan pending_;
};

}  // namespace zuza
