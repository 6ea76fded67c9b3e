#include "net/data_pipe_network_thread.h"

#include <utility>

#include "net/arena_span_queue.h"
#include "net/network_thread.h"

namespace zuza {

DataPipeNetworkThread::DataPipeNetworkThread()
    : DataPipeFromDifferentThread(GetPipeQueueSize() / 10, GetPipeQueueSize()) {}

DataPipeNetworkThread::~DataPipeNetworkThread() = default;

void DataPipeNetworkThread::PostToThread(std::function<void()> function) {
  // Posting wakes the network thread.
  Network_PostTask(std::move(function));
}

bool DataPipeNetworkThread::IsThreadRunning() {
  return IsNetworkThreadRunning();
}

}  // namespace zuza
