#pragma once
// TcpSocketPipe: the lowest pipe of a TCP connection stack, linked with the
// TcpSocketWrapper below it (see tcp_socket_wrapper.h for the link). Writes
// go into the wrapper's send queue; what the wrapper receives passes up
// unchanged. Closing, failing or stopping the stack cuts the link, and the
// wrapper then sends what is queued before the network loop deletes it.
//
// Threads: network thread, like the wrapper. A pipe must have cut the link
// before it is destroyed.

#include "net/data_pipe.h"

namespace zuza {

class TcpSocketWrapper;

class TcpSocketPipe : public DataPipe {
 public:
  // Links the pipe with the wrapper.
  TcpSocketPipe(TcpSocketWrapper* wrapper, const SockAddr& remote, bool incoming);
  ~TcpSocketPipe() override;

  // Queues the span's bytes on the wrapper and releases the span; without a
  // wrapper the span is left as it is. Always true.
  bool Write(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  // Error or closed cut the link first.
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  void StopStackWorkers(StopList& stop_list, Stack& stack) override;
  // kOptPeerAuthenticated releases the wrapper's place among the pending
  // connections; other options are nobody's below.
  void SetOpt(int32_t option, int64_t value) override;

  TcpSocketWrapper* wrapper() const { return wrapper_; }

 private:
  friend class TcpSocketWrapper;

  void DetachWrapper();

  TcpSocketWrapper* wrapper_;
};

}  // namespace zuza
