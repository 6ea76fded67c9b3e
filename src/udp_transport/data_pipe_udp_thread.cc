#include "udp_transport/data_pipe_udp_thread.h"

#include <utility>

#include "net/arena_span_queue.h"
#include "udp_transport/udp_socket_manager.h"

namespace zuza {

DataPipeUdpThread::DataPipeUdpThread(UDPSocketManager& manager)
    : DataPipeFromDifferentThread(200, 40960), manager_(manager) {}

DataPipeUdpThread::~DataPipeUdpThread() { pending_.Release(); }

void DataPipeUdpThread::PostToThread(std::function<void()> function) {
  // A stopped manager drops it unrun.
  if (manager_.running()) manager_.PostTask(std::move(function));
}

bool DataPipeUdpThread::IsThreadRunning() { return manager_.running(); }

void DataPipeUdpThread::SignalData() {
  PostToThread([this] { OnWritable(); });
}

void DataPipeUdpThread::OnWritable() {
  DataPipe* const below = lower();
  if (!below) return;
  if (!pending_.empty()) {
    if (!below->Write(this, std::move(pending_))) return;
    pending_.Release();
  }
  ArenaSpanQueue::Reader reader(queue());
  while (reader.HasMore()) {
    ArenaSpan span = reader.Take();
    const bool whole = below->Write(this, std::move(span));
    reader.Next();
    if (!whole) {
      pending_ = std::move(span);
      break;
    }
  }
  reader.Finish();
}

void DataPipeUdpThread::DrainQueue() {
  pending_.Release();
  DataPipeFromDifferentThread::DrainQueue();
}

}  // namespace zuza
