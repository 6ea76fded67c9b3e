#pragma once
// UDPSocketManager: the UDP side of the network core for one address family.
// It owns a set of UDP sockets sharing one port (one per socket-read thread
// of the third-generation engine), its own thread, the first-generation
// transport's context and the third-generation engine's context with its
// event handler. Every datagram is read by the engine's socket-read threads;
// what the engine does not keep comes back through the foreign ring to the
// manager thread, which offers it to the second-generation transport and
// then to the first-generation one.
//
// Threads: Listen, StopListening, Stop and Close from other threads under
// the network lock (StopListening never on the manager thread); the manager
// thread never takes that lock. PostTask from any thread. SendTo and
// GetLocalPort under the network lock or on the manager thread. The
// first- and second-generation contexts and the posted tasks run on the
// manager thread only, with one exception: once that thread has ended, the
// connection pool's cleanup stops the transport ends of released stacks
// itself, and a transport socket closed there sends its goodbye through the
// manager from that thread, while Close may be closing the sockets under the
// network lock. Every send therefore holds the socket-set mutex, which Close
// and Listen hold while they take the set away or put a new one in: a send
// after Close finds no socket and sends nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/sockaddr.h"
#include "platform/timer_list.h"
#include "settings/settings_view.h"
#include "udp_transport/udp_quota.h"
#include "udp_transport/udp_transport_config.h"
#include "udp_transport/utp3_ctx_event_handler.h"
#include "udp_transport/wrapped_udp_socket.h"
#include "utp/utp.h"
#include "utp2/utp2.h"
#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/socket.h"

namespace zuza {

class TransferSettings;
class UDPStreamSocket;

class UDPSocketManager {
 public:
  using QuotaData = UdpQuotaData;
  using Utp3CtxEventHandler = zuza::Utp3CtxEventHandler;

  // Seams and the accept paths, which later layers install.
  struct Options {
    // Binds one socket of the set; empty: UdpSocket::Bind.
    std::function<int(WrappedUdpSocket& socket, const SockAddr& address)> bind;
    // The handler of the engine's listening socket, made on the manager
    // thread; empty: one that closes every connection it accepts.
    std::function<std::shared_ptr<Utp3::ISocketEventHandler>(UDPSocketManager& manager)> utp3_listener;
    // UTP_ON_ACCEPT, installed by every Listen; empty: SYNs are dropped.
    UtpCallback utp_on_accept;
    // UTP2_ON_ACCEPT, likewise; empty: SYNs are answered with a reset.
    Utp2Callback utp2_on_accept;
  };

  // The datagrams the manager thread routed, by the transport that took
  // them.
  struct RouteCounts {
    uint64_t utp2 = 0;
    uint64_t utp = 0;
    uint64_t unclaimed = 0;
  };

  // The third-generation engine's part of the manager.
  struct Utp3Data {
    std::shared_ptr<Utp3::IContext> context;
    Utp3::SocketConfig socket_config = Utp3::kDefaultSocketConfig;
    Utp3::ContextConfig context_config = Utp3::kDefaultContextConfig;
    std::shared_ptr<Utp3CtxEventHandler> event_handler;
    // The listening socket, while the engine listens.
    std::shared_ptr<Utp3::ISocket> listener;

    class Run;
  };

  // main_settings gives the second generation's options and whether its
  // streams rate limit local peers.
  UDPSocketManager(std::shared_ptr<TransferSettings> settings, SettingsView main_settings,
                   Options options = Options());
  ~UDPSocketManager();
  UDPSocketManager(const UDPSocketManager&) = delete;
  UDPSocketManager& operator=(const UDPSocketManager&) = delete;

  SettingsView main_settings() const { return main_settings_; }

  // Stops, re-reads the settings and binds a fresh socket set on address
  // (its port shared by all), then starts the threads. 0 on success, and
  // also when the family cannot be used here at all (nothing bound, no
  // thread); -1 when binding or starting failed.
  int Listen(const SockAddr& address);
  // Stops accepting on every transport; connections stay. Returns once
  // the manager thread has done it, or at once when it is not running.
  void StopListening();
  void StopThreads();
  // StopThreads, then drops the foreign datagrams still queued.
  void Stop();
  // Stop, then closes and releases every socket.
  void Close();

  // The first socket's port, -1 without a socket.
  int GetLocalPort() const;
  // Runs fn at the manager thread's next pass (a thread in an idle wait is
  // woken for it). Tasks posted while it is not running are dropped unrun
  // when it starts.
  void PostTask(std::function<void()> fn);
  // One datagram from the first socket: 0 without a socket, -1 when the
  // send quota's own share is empty or the send fails (errno EAGAIN for the
  // empty share), else the bytes sent.
  int SendTo(const SockAddr& destination, std::span<const uint8_t> data);
  // Defers pipe's delivery: a run of datagrams for one pipe causes one
  // delivery, made when another pipe's datagram arrives or at the end of
  // the pass. Manager thread only.
  void ScheduleDelivery(UDPStreamSocket* pipe, std::function<void()> deliver);

  bool running() const { return running_.load(); }
  // Whether this manager's thread runs the process's quota refill timer.
  bool holds_refill_timer() const { return holds_refill_timer_.load(); }
  size_t socket_count() const { return sockets_.size(); }
  const Utp3Data& utp3() const { return utp3_; }
  // Manager thread only.
  UtpContext* utp_context() { return utp_.get(); }
  Utp2Context* utp2_context() { return utp2_.get(); }
  TimerList& timers() { return timers_; }
  RouteCounts route_counts() const;
  // The foreign datagrams lost because the ring was full.
  uint64_t foreign_dropped() const { return foreign_dropped_.load(); }

 private:
  void ApplySettings(const TransferSettings& settings);
  bool StartThreads();
  void EventsLoop(bool enable_utp3);
  int RunOnce();
  void RunPostedTasks();
  void DrainForeignDatagrams();
  void RouteForeignDatagram(Utp3::ReceiveMessageRecord& record);
  void RunPendingDelivery();
  void InstallAcceptPaths();
  int SendDatagram(const SockAddr& destination, std::span<const uint8_t> data);
  // Takes the socket set away from the senders, then closes its sockets.
  void CloseSockets();
  int BindSocket(WrappedUdpSocket& socket, const SockAddr& address);
  // The UDP payload size for a peer of that family.
  int32_t PayloadSize(bool ipv6) const;

  const std::shared_ptr<TransferSettings> settings_;
  const SettingsView main_settings_;
  const Options options_;
  // Changed only by Listen and Close, with the network lock and
  // sockets_mutex_ both held; read under either, or on the manager thread
  // while it runs. Sends always read it under sockets_mutex_.
  std::vector<std::shared_ptr<WrappedUdpSocket>> sockets_;
  std::mutex sockets_mutex_;
  ManagerWakeCondition wake_;
  std::atomic<bool> stopped_{true};
  std::atomic<bool> running_{false};
  // Set while the thread waits idle: PostTask wakes it then.
  std::atomic<bool> idle_wait_{false};
  std::thread thread_;
  std::unique_ptr<ForeignRing> ring_;
  UDPStreamSocket* pending_pipe_ = nullptr;
  std::function<void()> pending_delivery_;
  std::mutex tasks_mutex_;
  std::vector<std::function<void()>> tasks_;
  TimerList timers_{10000};
  UdpTransportConfig config_;
  std::unique_ptr<UtpContext> utp_;
  std::unique_ptr<Utp2Context> utp2_;
  Utp3Data utp3_;
  std::atomic<uint64_t> routed_utp2_{0};
  std::atomic<uint64_t> routed_utp_{0};
  std::atomic<uint64_t> unclaimed_{0};
  std::atomic<uint64_t> foreign_dropped_{0};
  std::atomic<bool> holds_refill_timer_{false};
};

// The requests of SIGUSR2 to switch the engine's in-memory trace, served by
// the next manager thread pass.
uint64_t PendingTraceToggles();

}  // namespace zuza
