#pragma once
// DataPipeNetworkThread: the seam layer of a TCP stack whose lower side (the
// TcpSocketPipe and its socket) lives on the network thread. What the upper
// layers write, set and ask is carried there as network tasks; data and
// state from the socket pass straight up on the network thread.
//
// The stop protocol of the seam gives up waiting once the network thread no
// longer runs (its loop has released the sockets), so a stack torn down
// after the loop ended is not held up by tasks that will never run.

#include <functional>

#include "net/data_pipe_from_different_thread.h"

namespace zuza {

class DataPipeNetworkThread : public DataPipeFromDifferentThread {
 public:
  DataPipeNetworkThread();
  ~DataPipeNetworkThread() override;

  // A task refused by a stopped network thread is destroyed unrun.
  void PostToThread(std::function<void()> function) override;
  bool IsThreadRunning() override;
};

}  // namespace zuza
