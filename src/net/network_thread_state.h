#pragma once
// The network thread's process-wide state, shared by the thread's start-up
// and release code and its loop. Internal to the network layer.

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/network_task_queue.h"
#include "net/network_thread.h"
#include "net/network_wakeup.h"
#include "platform/load_meter.h"

namespace zuza {

class EventFD;

struct NetworkThreadState {
  NetworkWakeup wakeup;
  NetworkTaskQueue tasks;
  LoadMeter load_meter;
  std::unique_ptr<BandwidthChannel> bandwidth;
  EventFD* wake_socket = nullptr;  // in the socket table, which owns it
  DnsResolver* resolver = nullptr;
  // The resolver's queue id, or kNoCompletionQueue; read by any thread.
  static constexpr int64_t kNoCompletionQueue = -1;
  std::atomic<int64_t> completion_queue{kNoCompletionQueue};
  std::atomic<bool> running{false};
  int max_iov = 128;
  NetworkThreadHooks hooks;
  ThreadRecord* record = nullptr;
};

NetworkThreadState& GetNetworkThreadState();

// The thread's body.
uintptr_t NetworkThreadLoop(void* argument);
// Run by the network thread after its loop ends.
void Network_ReleaseSockets();

}  // namespace zuza
