#include "net/network_thread.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/no_destructor.h"
#include "net/bandwidth_channel.h"
#include "net/dns_resolver.h"
#include "net/event_fd.h"
#include "net/net_stats.h"
#include "net/network_thread_state.h"
#include "net/socket_table.h"
#include "netconfig/network_config.h"
#include "netconfig/network_lock.h"
#include "platform/affinity_masks.h"
#include "platform/clock_cache.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {

constexpr int kDefaultIoVectorCount = 128;

[[noreturn]] void FailStartUp(const char* what) {
  perror(what);
  _exit(2);
}

int ReadMaxIoVectorCount() {
  long value = sysconf(_SC_IOV_MAX);
  if (value < 0 || value > kDefaultIoVectorCount - 1) return kDefaultIoVectorCount;
  return static_cast<int>(value);
}

// The functions of Network_AddSocketReleaser. A mutex of their own, not the
// network lock: a layer adds its function while it makes its process-wide
// state, which may happen on a thread that does not hold the network lock
// while another that does waits for that state.
struct SocketReleasers {
  std::mutex mutex;
  std::vector<void (*)()> functions;
};

SocketReleasers& GetSocketReleasers() {
  // Never destroyed: a layer's state may be made, and add its function,
  // until exit.
  static NoDestructor<SocketReleasers> releasers;
  return *releasers;
}

}  // namespace

NetworkThreadState& GetNetworkThreadState() {
  // Never destroyed: other threads may still post or wake at exit.
  static NoDestructor<NetworkThreadState> state;
  return *state;
}

void Network_Initialize(ThreadRecord* record, DnsResolver* resolver, const NetworkThreadHooks& hooks) {
  NetworkThreadState& state = GetNetworkThreadState();
  NetworkConfig config = Network_GetConfig();
  config.tuning[0] = 1460;
  config.tuning[1] = 200;
  config.tuning[2] = 200;
  config.tuning[3] = 500;
  Network_SetConfig(config);
  {
    NetworkLockGuard lock;
    SocketTable& table = SocketTable::Get();
    table.Clear();
    RefreshClockCache();

    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr) != 0) {
      FailStartUp("pthread_sigmask(SIG_BLOCK, [SIGPIPE]) failed");
    }
    if (!table.OpenEpoll()) FailStartUp("epoll creation failed - terminating");
    state.max_iov = ReadMaxIoVectorCount();

    if (state.bandwidth) state.bandwidth->Stop();
    state.bandwidth = std::make_unique<BandwidthChannel>(GlobalNetStats());
    state.bandwidth->Start();

    auto* wake_socket = new EventFD();
    wake_socket->Open();
    state.wake_socket = wake_socket;
    state.wakeup.set_socket(wake_socket);

    state.resolver = resolver;
    state.completion_queue.store(
        resolver ? resolver->RegisterCompletionQueue([] { Network_Wakeup(false); }) : NetworkThreadState::kNoCompletionQueue);
    state.hooks = hooks;
    state.record = record;
    state.tasks.SetAccepting(true);
    state.running.store(true, std::memory_order_release);
  }
  uint64_t thread_id = 0;
  StartThread(record, &NetworkThreadLoop, nullptr, &thread_id, GetThreadAffinityMask(kAffinityNetwork));
  state.wakeup.set_network_thread(thread_id);
}

void Network_SetSettings(std::optional<SettingsView> settings) { SocketTable::Get().SetSettings(settings); }

void Network_Stop(ThreadRecord* record) {
  record->active = false;
  Network_Wakeup(true);
  JoinThread(record);
  NetworkThreadState& state = GetNetworkThreadState();
  const int64_t queue = state.completion_queue.exchange(NetworkThreadState::kNoCompletionQueue);
  if (state.resolver && queue != NetworkThreadState::kNoCompletionQueue) {
    state.resolver->UnregisterCompletionQueue(static_cast<uint32_t>(queue));
  }
  state.resolver = nullptr;
  state.wakeup.set_network_thread(0);
}

void Network_ReleaseSockets() {
  NetworkThreadState& state = GetNetworkThreadState();
  state.bandwidth->Stop();
  NetworkLockGuard lock;
  SocketTable& table = SocketTable::Get();
  // The layers above (LAN discovery, NAT-PMP, UPnP) forget their sockets
  // before the table deletes them; the rest of port mapping stops with the
  // session's sockets.
  std::vector<void (*)()> releasers;
  {
    SocketReleasers& registered = GetSocketReleasers();
    std::lock_guard<std::mutex> guard(registered.mutex);
    releasers = registered.functions;
  }
  for (void (*release)() : releasers) release();
  if (state.hooks.release_session_sockets) state.hooks.release_session_sockets();
  for (size_t i = 0; i < table.size(); ++i) {
    Socket* socket = table.at(i);
    if (socket->state_flags() & Socket::kTcpStream) socket->Close(false);
  }
  state.wakeup.set_socket(nullptr);
  state.wake_socket = nullptr;
  while (!table.empty()) {
    Socket* socket = table.at(0);
    LogMaskedStrict(kLogNetwork, "%S: deleting %S", "Network_ReleaseSockets", socket->GetClassName());
    socket->Close(false);
    DeleteSocket(socket);
  }
  LogMaskedStrict(kLogNetwork, "%S: all sockets have been released", "Network_ReleaseSockets");
}

void Network_AddSocketReleaser(void (*release)()) {
  SocketReleasers& registered = GetSocketReleasers();
  std::lock_guard<std::mutex> guard(registered.mutex);
  if (std::find(registered.functions.begin(), registered.functions.end(), release) == registered.functions.end()) {
    registered.functions.push_back(release);
  }
}

bool Network_PostTask(std::unique_ptr<GenericNetworkTask> task) {
  NetworkThreadState& state = GetNetworkThreadState();
  const bool queued = state.tasks.Post(std::move(task));
  state.wakeup.Wakeup(false);
  return queued;
}

bool Network_PostTask(std::function<void()> function) {
  return Network_PostTask(std::make_unique<GenericNetworkTask>(std::move(function)));
}

void Network_Wakeup(bool force) {
  GetNetworkThreadState().wakeup.Wakeup(force);
}

int64_t Network_GetLastWakeupRequest() {
  return GetNetworkThreadState().wakeup.last_request();
}

std::optional<uint32_t> Network_GetCompletionQueueId() {
  NetworkThreadState& state = GetNetworkThreadState();
  const int64_t queue = state.completion_queue.load();
  if (queue == NetworkThreadState::kNoCompletionQueue) return std::nullopt;
  return static_cast<uint32_t>(queue);
}

bool IsNetworkThreadRunning() {
  return GetNetworkThreadState().running.load(std::memory_order_acquire);
}

bool IsNetworkThread() {
  const uint64_t id = GetNetworkThreadState().wakeup.network_thread();
  return id != 0 && id == CurrentThreadId();
}

int GetMaxIoVectorCount() {
  return GetNetworkThreadState().max_iov;
}

BandwidthChannel* GetNetworkBandwidthChannel() {
  return GetNetworkThreadState().bandwidth.get();
}

const LoadMeter& GetNetworkLoadMeter() {
  return GetNetworkThreadState().load_meter;
}

void Network_SetTransportHint(TRANSPORT /*transport*/, uint64_t /*upload_limit*/,
                              uint64_t /*download_limit*/) {}

}  // namespace zuza
