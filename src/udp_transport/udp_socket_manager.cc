#include "udp_transport/udp_socket_manager.h"

#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/log.h"
#include "net/udp_log.h"
#include "net/udp_record_read.h"
#include "platform/affinity_masks.h"
#include "platform/monotonic_clock.h"
#include "platform/thread_name.h"
#include "settings/transfer_settings.h"
#include "udp_transport/udp_manager_pace.h"
#include "udp_transport/udp_socket_wrapper.h"
#include "utp3/in_mem_log.h"
#include "utp3/sock_addr.h"

namespace zuza {

namespace {

constexpr int64_t kStatsIntervalUs = 1000000;
constexpr uint64_t kRefillPeriodUs = 50000;

// Whoever holds it runs the one quota refill timer of the process.
std::atomic<bool> g_refill_timer_token{true};

std::atomic<uint64_t> g_trace_toggles{0};

void OnTraceSignal(int) { g_trace_toggles.fetch_add(1); }

// Once per process: SIGUSR2 asks the next manager pass to switch the trace.
void InstallTraceSignal() {
  static const bool installed = [] {
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
    struct sigaction action{};
    action.sa_handler = OnTraceSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR2, &action, nullptr) != 0) throw std::runtime_error("setting usr2 handler failed");
    return true;
  }();
  (void)installed;
}

// The engine's listener while nothing takes connections over: every
// connection it accepts is closed at once.
class RefusingListener final : public Utp3::ISocketEventHandler {
 public:
  void OnData(std::span<Utp3::RecvChunk> chunks) override { discard_.OnData(chunks); }
  void OnWritable() override {}
  void OnError(int32_t, std::string_view) override {}
  void OnAccept(const Utp3::SockAddr&, const std::shared_ptr<Utp3::ISocket>& socket) override {
    socket->ForceClose();
  }
  void OnClose() override {}

 private:
  Utp3::DummyEventHandler discard_;
};

void ReleaseListener(std::shared_ptr<Utp3::ISocket>& listener) {
  if (!listener) return;
  listener->ForceClose();
  listener.reset();
}

}  // namespace

uint64_t PendingTraceToggles() { return g_trace_toggles.load(); }

// Lives on the manager thread's stack for the whole loop: the engine's
// listener and service threads, and the quota refill timer when this
// thread holds it.
class UDPSocketManager::Utp3Data::Run {
 public:
  Run(Utp3Data& data, bool listen, const SockAddr& address, UDPSocketManager& manager)
      : data_(data), manager_(manager) {
    if (listen) {
      data_.listener = data_.context->Listen(
          manager.options_.utp3_listener ? manager.options_.utp3_listener(manager) : std::make_shared<RefusingListener>(),
          data_.socket_config);
      data_.listener->SetName("L");
    }
    if (address.family == SockAddr::kFamilyIPv4 || address.family == SockAddr::kFamilyIPv6) {
      data_.context->StartServiceThreads(!listen);
    }
    bool expected = true;
    if (g_refill_timer_token.compare_exchange_strong(expected, false)) {
      UdpSendQuota().Refill();
      UdpReceiveQuota().Refill();
      refill_timer_ = std::make_shared<Timer>();
      refill_timer_->InitWithCallback(
          [] {
            UdpSendQuota().Refill();
            UdpReceiveQuota().Refill();
          },
          kRefillPeriodUs, kRefillPeriodUs);
      manager.timers_.Add(refill_timer_);
      manager.holds_refill_timer_.store(true);
    }
  }

  ~Run() {
    // Only the thread that refills the quotas touches their refill clocks:
    // another manager's thread may be refilling them now.
    if (refill_timer_) {
      UdpSendQuota().ResetRefillClock();
      UdpReceiveQuota().ResetRefillClock();
      manager_.holds_refill_timer_.store(false);
      g_refill_timer_token.store(true);
    }
    ReleaseListener(data_.listener);
    if (data_.context) {
      data_.context->RequestStop();
      if (data_.event_handler) data_.event_handler->Wakeup();
      data_.context->StopServiceThreads();
    }
    manager_.DrainForeignDatagrams();
    if (data_.context) {
      try {
        data_.context->ForceDisconnectSockets();
      } catch (const std::exception& error) {
        LogMaskedStrict(kLogUdp, "UDP: %S", error.what());
      }
    }
    data_.event_handler.reset();
    data_.context.reset();
    refill_timer_.reset();
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

 private:
  Utp3Data& data_;
  UDPSocketManager& manager_;
  std::shared_ptr<Timer> refill_timer_;
};

UDPSocketManager::UDPSocketManager(std::shared_ptr<TransferSettings> settings, SettingsView main_settings,
                                   Options options)
    : settings_(std::move(settings)),
      main_settings_(main_settings),
      options_(std::move(options)),
      ring_(std::make_unique<ForeignRing>(1, 1)) {
  utp_ = UTP_CreateContext();
  FATAL_ASSERT(utp_ != nullptr);
  UTP_SetContextUserData(utp_.get(), this);
  UTP_SetCallback(utp_.get(), UtpCallbackId::UTP_SENDTO, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    const int sent = SendDatagram(SockAddr::FromSockaddr(arguments.address), arguments.buffer);
    return static_cast<uint64_t>(sent < 0 ? 0 : sent);
  });
  UTP_SetCallback(utp_.get(), UtpCallbackId::UTP_GET_READ_BUFFER_SIZE,
                  [](const UtpCallbackArguments&) -> uint64_t { return 0; });
  UTP_SetCallback(utp_.get(), UtpCallbackId::UTP_GET_MILLISECONDS,
                  [](const UtpCallbackArguments&) -> uint64_t { return GetMonotonicMs(); });
  UTP_SetCallback(utp_.get(), UtpCallbackId::UTP_GET_MICROSECONDS,
                  [](const UtpCallbackArguments&) -> uint64_t { return GetMonotonicMicroseconds(); });

  utp2_ = UTP2_CreateContext();
  FATAL_ASSERT(utp2_ != nullptr);
  UTP2_SetContextUserData(utp2_.get(), this);
  UTP2_SetCallback(utp2_.get(), Utp2CallbackId::UTP2_SENDTO,
                   [this](const Utp2CallbackArguments& arguments) -> uint64_t {
                     const int sent = SendDatagram(SockAddr::FromSockaddr(arguments.address), arguments.buffer);
                     Utp2SendStatus status = Utp2SendStatus::sent;
                     if (sent <= 0) status = errno == EAGAIN ? Utp2SendStatus::would_block : Utp2SendStatus::failed;
                     if (arguments.send_status) *arguments.send_status = static_cast<uint8_t>(status);
                     return static_cast<uint64_t>(sent < 0 ? 0 : sent);
                   });
  UTP2_SetCallback(utp2_.get(), Utp2CallbackId::UTP2_LOG, [](const Utp2CallbackArguments& arguments) -> uint64_t {
    const std::string line(arguments.text());
    LogMaskedStrict(kLogUdp, "[UTP2]: %S", line.c_str());
    return 0;
  });
  UTP2_SetCallback(utp2_.get(), Utp2CallbackId::UTP2_GET_MILLISECONDS,
                   [](const Utp2CallbackArguments&) -> uint64_t { return GetMonotonicMs(); });
  UTP2_SetCallback(utp2_.get(), Utp2CallbackId::UTP2_GET_MICROSECONDS,
                   [](const Utp2CallbackArguments&) -> uint64_t { return GetMonotonicMicroseconds(); });
  const Utp2Callback mtu = [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    if (arguments.socket == nullptr) return 0;
    return static_cast<uint64_t>(std::max(PayloadSize(!arguments.socket->peer.IsIPv4Mapped()), 0));
  };
  UTP2_SetCallback(utp2_.get(), Utp2CallbackId::UTP2_GET_UDP_MTU, mtu);
  UTP2_SetCallback(utp2_.get(), Utp2CallbackId::UTP2_GET_MAX_UDP_MTU, mtu);
  InstallUtpStreamCallbacks(utp_.get());
  InstallUtp2StreamCallbacks(utp2_.get());
  InstallAcceptPaths();
  ApplySettings(*settings_);
  InstallTraceSignal();
}

void UDPSocketManager::InstallAcceptPaths() {
  if (options_.utp_on_accept) UTP_SetCallback(utp_.get(), UtpCallbackId::UTP_ON_ACCEPT, options_.utp_on_accept);
  if (options_.utp2_on_accept) {
    UTP2_SetCallback(utp2_.get(), Utp2CallbackId::UTP2_ON_ACCEPT, options_.utp2_on_accept);
  }
}

UDPSocketManager::~UDPSocketManager() {
  Stop();
  utp3_.listener.reset();
  utp3_.event_handler.reset();
  utp3_.context.reset();
}

void UDPSocketManager::ApplySettings(const TransferSettings& settings) {
  config_ = ReadUdpTransportConfig(settings, main_settings_);
  ring_ = std::make_unique<ForeignRing>(1, config_.foreign_ring_limit);
  UdpBatchingSwitch().store(config_.enable_mmsg);
  utp3_.socket_config = config_.socket_config;
  utp3_.context_config = config_.context_config;
  for (const auto& [option, value] : config_.utp2_options) {
    UTP2_SetContextOption(utp2_.get(), option, static_cast<int>(value));
  }
  ApplyQuotaLimits(config_, UdpSendQuota(), UdpReceiveQuota());
  utp3_.socket_config.syn_ack_value = config_.socket_config.syn_ack_value;
}

int32_t UDPSocketManager::PayloadSize(bool ipv6) const {
  return UdpPayloadSize(ipv6 ? config_.ipv6_mtu : config_.ipv4_mtu, ipv6);
}

int UDPSocketManager::BindSocket(WrappedUdpSocket& socket, const SockAddr& address) {
  return options_.bind ? options_.bind(socket, address) : socket.Bind(address);
}

int UDPSocketManager::Listen(const SockAddr& address) {
  Stop();
  ApplySettings(*settings_);
  CloseSockets();

  // A family this host cannot use at all is nothing to listen on.
  const auto refusal = [](const WrappedUdpSocket& socket) { return socket.fd() >= 0 ? -1 : 0; };
  {
    std::shared_ptr<WrappedUdpSocket> probe = WrappedUdpSocket::Make(false);
    const int bound = BindSocket(*probe, address);
    const int result = refusal(*probe);
    probe->Close(false);
    if (bound != 0) return result;
  }
  SockAddr shared = address;
  // Made aside and put in whole: a send meanwhile finds no socket.
  std::vector<std::shared_ptr<WrappedUdpSocket>> bound;
  for (uint64_t i = 0; i < utp3_.context_config.max_socket_threads; ++i) {
    std::shared_ptr<WrappedUdpSocket> socket = WrappedUdpSocket::Make(true);
    if (BindSocket(*socket, shared) != 0) {
      const int result = refusal(*socket);
      socket->Close(false);
      if (bound.empty()) return result;
      utp3_.context_config.max_socket_threads = i;
      utp3_.socket_config.max_send_threads = i;
      break;
    }
    // Siblings share the port the first one got, also when the system chose it.
    shared.port = socket->local_address().port;
    RaiseSocketBuffer(socket->fd(), config_.max_so_sndbuf, SO_SNDBUF, "SO_SNDBUF");
    RaiseSocketBuffer(socket->fd(), config_.max_so_rcvbuf, SO_RCVBUF, "SO_RCVBUF");
    bound.push_back(std::move(socket));
  }
  {
    std::lock_guard lock(sockets_mutex_);
    sockets_ = std::move(bound);
  }
  InstallAcceptPaths();
  return StartThreads() ? 0 : -1;
}

bool UDPSocketManager::StartThreads() {
  const bool ipv6 = !sockets_.empty() && WireFamily(sockets_[0]->local_address()) == SockAddr::kFamilyIPv6;
  utp3_.socket_config.max_payload_size = static_cast<uint64_t>(std::max(PayloadSize(ipv6), 0));
  try {
    utp3_.context = Utp3::Context::Create(utp3_.context_config);
  } catch (const std::exception& error) {
    LogMaskedStrict(kLogUdp, "UDP: UDPSocketManagerEventsLoop terminated, %S", error.what());
    return false;
  }
  Utp3CtxEventHandler::Options handler_options;
  handler_options.dropped_counter = &foreign_dropped_;
  utp3_.event_handler =
      std::make_shared<Utp3CtxEventHandler>(sockets_, ring_.get(), &wake_, UdpSendQuota(), UdpReceiveQuota(),
                                            static_cast<double>(utp3_.context_config.mmsg_buffer_factor),
                                            handler_options);
  utp3_.context->SetEventHandler(utp3_.event_handler);
  stopped_.store(false);
  const bool enable_utp3 = config_.enable_utp3;
  const CpuSet mask = GetThreadAffinityMask(kAffinityNetwork);
  const char* const name = ipv6 ? "udp-manager-v6" : "udp-manager-v4";
  thread_ = std::thread([this, enable_utp3, mask, name] {
    SetCurrentThreadName(name);
    if (CpuSetHasAny(mask)) pthread_setaffinity_np(pthread_self(), sizeof mask, &mask);
    try {
      EventsLoop(enable_utp3);
    } catch (const std::exception& error) {
      LogMaskedStrict(kLogUdp, "UDP: UDPSocketManagerEventsLoop terminated, %S", error.what());
    }
    // However the loop ended: StopListening must not wait for it.
    running_.store(false);
  });
  return true;
}

void UDPSocketManager::EventsLoop(bool enable_utp3) {
  srand(static_cast<unsigned>(GetMonotonicMicroseconds()));
  const bool listen = enable_utp3 && !sockets_.empty();
  SockAddr address;
  if (sockets_.empty()) {
    address.InitAny(kPreferIPv6);
  } else {
    address = sockets_[0]->local_address();
  }
  Utp3Data::Run run(utp3_, listen, address, *this);
  running_.store(true);
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.clear();
  }
  UdpManagerPace pace;
  uint64_t last_stats = 0;
  while (!stopped_.load()) {
    const int64_t wait_us = pace.NextWaitUs(GetMonotonicMicroseconds(), timers_.NextTickTime(UdpManagerPace::kTimerSlackUs));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(wait_us);
    if (pace.idle()) {
      // Announced before the queue is looked at: a task posted after the
      // look signals the wake condition, which stays set until this wait.
      idle_wait_.store(true);
      bool queued = false;
      {
        std::lock_guard lock(tasks_mutex_);
        queued = !tasks_.empty();
      }
      if (!queued) wake_.WaitUntil(deadline);
      idle_wait_.store(false);
    } else {
      wake_.WaitUntil(deadline);
    }
    pace.Finished(RunOnce());
    const uint64_t now = GetMonotonicMicroseconds();
    if (now - last_stats > kStatsIntervalUs) {
      const std::string stats = utp3_.context->GetStats();
      if (!stats.empty()) LogMaskedStrict(kLogUdp, "UDP: [UTP3]: %S", stats.c_str());
      last_stats = now;
    }
  }
  running_.store(false);
}

int UDPSocketManager::RunOnce() {
  const int64_t now = utp3_.event_handler->Now();
  for (uint64_t toggles = g_trace_toggles.exchange(0); toggles != 0; --toggles) Utp3::InMemLog::Global().Toggle();
  RunPostedTasks();
  DrainForeignDatagrams();
  bool active = utp3_.context->Tick(now, true);
  // A transport's sockets count only while they have work: an idle
  // connection needs no frequent passes.
  if (UTP2_CheckTimeouts(utp2_.get()) != 0 && UTP2_HasWork(utp2_.get())) active = true;
  int flags = active ? UdpManagerPace::kFlagBusy : 0;
  if (UTP_CheckTimeouts(utp_.get()) != 0) {
    UTP_IssueDeferredAcks(utp_.get());
    if (UTP_HasWork(utp_.get())) flags |= UdpManagerPace::kFlagWork;
  }
  // The engine's listener accepts through the passes, and nothing wakes the
  // thread for it: while it listens the thread keeps the 20 ms passes.
  if (utp3_.listener) flags |= UdpManagerPace::kFlagWork;
  timers_.Tick();
  RunPendingDelivery();
  return flags;
}

void UDPSocketManager::RunPostedTasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (std::function<void()>& task : tasks) task();
}

void UDPSocketManager::DrainForeignDatagrams() {
  ring_->ConsumeFront(
      [this](ForeignRing::Item& item) {
        RouteForeignDatagram(item.record);
        return true;
      },
      std::numeric_limits<uint64_t>::max());
}

void UDPSocketManager::RouteForeignDatagram(Utp3::ReceiveMessageRecord& record) {
  const std::span<const uint8_t> datagram(record.data, record.data ? record.length : 0);
  const auto* source = reinterpret_cast<const sockaddr*>(&record.source);
  const auto* local = reinterpret_cast<const sockaddr*>(&record.local);
  const socklen_t source_length = Utp3::SockAddr::SystemLength(record.source.ss_family);
  if (UTP2_ProcessUdp(utp2_.get(), datagram, source, source_length) != 0) {
    routed_utp2_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (UTP_ProcessUdp(utp_.get(), datagram, source, source_length, local,
                     Utp3::SockAddr::SystemLength(record.local.ss_family)) != 0) {
    routed_utp_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  unclaimed_.fetch_add(1, std::memory_order_relaxed);
}

UDPSocketManager::RouteCounts UDPSocketManager::route_counts() const {
  return {routed_utp2_.load(std::memory_order_relaxed), routed_utp_.load(std::memory_order_relaxed),
          unclaimed_.load(std::memory_order_relaxed)};
}

void UDPSocketManager::ScheduleDelivery(UDPStreamSocket* pipe, std::function<void()> deliver) {
  if (pipe == pending_pipe_) return;
  RunPendingDelivery();
  pending_pipe_ = pipe;
  pending_delivery_ = std::move(deliver);
}

void UDPSocketManager::RunPendingDelivery() {
  if (!pending_delivery_) return;
  std::function<void()> deliver = std::exchange(pending_delivery_, nullptr);
  pending_pipe_ = nullptr;
  deliver();
}

void UDPSocketManager::PostTask(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard lock(tasks_mutex_);
    LOG_ASSERT(running_.load());
    tasks_.push_back(std::move(fn));
    wake = idle_wait_.load();
  }
  // A busy thread runs the task at its next pass, within 20 ms; an idle one
  // may sleep a second and is woken.
  if (wake) wake_.Signal();
}

void UDPSocketManager::StopListening() {
  if (!running_.load()) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  PostTask([this, done] {
    UTP_SetCallback(utp_.get(), UtpCallbackId::UTP_ON_ACCEPT, nullptr);
    UTP2_SetCallback(utp2_.get(), Utp2CallbackId::UTP2_ON_ACCEPT, nullptr);
    ReleaseListener(utp3_.listener);
    done->set_value();
  });
  // A loop that ends meanwhile never runs the task.
  while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && running_.load()) {
  }
}

void UDPSocketManager::StopThreads() {
  if (stopped_.load()) return;
  if (!sockets_.empty()) {
    LogMaskedStrict(kLogUdp, "UDP: Stopping UDP threads for %A", &sockets_[0]->local_address());
  }
  stopped_.store(true);
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(tasks_mutex_);
    LOG_ASSERT(tasks_.empty());
  }
  utp3_.context.reset();
}

void UDPSocketManager::Stop() {
  StopThreads();
  ring_->Clear();
}

void UDPSocketManager::Close() {
  Stop();
  CloseSockets();
}

void UDPSocketManager::CloseSockets() {
  std::vector<std::shared_ptr<WrappedUdpSocket>> closing;
  {
    std::lock_guard lock(sockets_mutex_);
    closing.swap(sockets_);
  }
  // No send can reach them any more: they close outside the mutex.
  for (const auto& socket : closing) socket->Close(false);
}

int UDPSocketManager::GetLocalPort() const { return sockets_.empty() ? -1 : sockets_[0]->GetLocalPort(); }

int UDPSocketManager::SendTo(const SockAddr& destination, std::span<const uint8_t> data) {
  return SendDatagram(destination, data);
}

int UDPSocketManager::SendDatagram(const SockAddr& destination, std::span<const uint8_t> data) {
  // Held across the send: Close must not close the descriptor under it.
  std::lock_guard lock(sockets_mutex_);
  if (sockets_.empty()) return 0;
  QuotaSlot& share = *UdpSendQuota().own_share();
  if (UdpQuotaData::Available(share) == 0) {
    // The transports take it as a socket that would block and retry.
    errno = EAGAIN;
    return -1;
  }
  const ssize_t sent = sockets_[0]->SendTo(destination, data, 0);
  if (sent <= 0) return -1;
  UdpQuotaData::Take(share, 1);
  return static_cast<int>(sent);
}

}  // namespace zuza
