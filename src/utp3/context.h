#pragma once
// Context: the hub of the engine. It owns the published list of sockets
// and its own snapshot of it, makes sockets for outgoing connections, for
// listeners and for the connection requests a listener accepts, removes
// them when they are scheduled for removal, and drives every socket's tick
// steps from its owner's periodic Tick. Everything that touches the system
// (datagrams, clock, random numbers, threads, log) goes through the event
// handler, of which the context keeps a weak reference: a call is skipped
// once the handler is gone.
//
// Threads: the owner's thread (the UDP socket manager's) calls every
// operation here, one at a time; the state machine's AcceptSocket and
// AddSocket run inside its Tick. The socket list publishes each change to
// the service threads and waits until each has taken it, so a socket whose
// removal returned is in no service thread's hands any more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "utp3/config.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/idle_waiter.h"
#include "utp3/packet_format.h"
#include "utp3/recent_syns.h"
#include "utp3/recv_msgs_from_socket_threads.h"
#include "utp3/send_statistics.h"
#include "utp3/shared_socket_list.h"
#include "utp3/sleep.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

class AckAndStatsThread;
class DispatchMsgsThread;
class RecvMsgsThread;
class SendMsgsThread;
class SocketReadThread;

class IContext {
 public:
  virtual ~IContext() = default;

  // Keeps a weak reference to handler and sends the engine's log lines to
  // its Log from now on.
  virtual void SetEventHandler(const std::shared_ptr<ICtxEventHandler>& handler) = 0;
  virtual void SetFlag() = 0;
  virtual void ClearFlag() = 0;
  // The periodic pass over the sockets at now_us (the handler's clock when
  // use_given_time is false); true when a connection socket exists.
  virtual bool Tick(int64_t now_us, bool use_given_time) = 0;
  virtual bool Tick() = 0;
  // A disconnected socket towards remote with a fresh connection id; its
  // owner then calls its Connect. An empty handler leaves the dummy one.
  // Empty when all 65,536 connection ids are in use.
  virtual std::shared_ptr<ISocket> Connect(const std::shared_ptr<ISocketEventHandler>& handler,
                                           const SockAddr& remote, const SocketConfig& config) = 0;
  virtual std::shared_ptr<ISocket> Listen(const std::shared_ptr<ISocketEventHandler>& handler,
                                          const SocketConfig& config) = 0;
  // The next Tick removes socket; one its owner closed stays listed until
  // its Fin has gone out and the peer acknowledged or answered it, or the
  // retransmission timer gave up on the peer, so that the close reaches
  // the other end.
  virtual void ScheduleRemoval(const std::shared_ptr<ISocket>& socket) = 0;
  // Makes and starts the service threads, once: the receive side always,
  // the send side (dispatch, send and acknowledgement threads) unless
  // receive_only. Returns the handles of the dispatch thread, the send
  // threads, the receive thread and the socket read threads, in that order.
  // Throws "Too many users for this SharedSocketList instance" when the
  // socket list has too few user slots for them; no thread runs then.
  virtual std::vector<ThreadHandle> StartServiceThreads(bool receive_only) = 0;
  // After RequestStop and the handler's Wakeup: wakes and joins every
  // service thread.
  virtual void StopServiceThreads() = 0;
  // Asks every service thread to end and releases those waiting in the
  // socket list.
  virtual void RequestStop() = 0;
  // Closes every socket (each reports 103 "Socket context removed") and
  // removes them all. Throws "ForceDisconnectSockets: some sockets were not
  // closed properly" when some remain.
  virtual void ForceDisconnectSockets() = 0;
  // The statistics text, empty when no connection socket exists; reading
  // zeroes the send statistics.
  virtual std::string GetStats() = 0;
  // The handler's clock, microseconds.
  virtual int64_t Now() = 0;
  // Sends a Reset for connection_id to remote, which has no socket; false
  // when it did not go out or the handler is gone.
  virtual bool SendReset(const SockAddr& remote, uint16_t connection_id) = 0;
};

class alignas(64) Context final : public IContext, public std::enable_shared_from_this<Context> {
 public:
  using SocketList = SharedSocketList<Socket>;

  // A listener accepts no more connection requests while the context holds
  // this many sockets, so that a flood of Syns cannot allocate without end.
  static constexpr size_t kMaxSockets = 3000;

  // Throws std::runtime_error "RecvMsgsFromSocketThreads buffer overflow"
  // when the configuration asks for more than ten socket threads. sleep
  // makes the socket list's pauses while it waits for its users.
  static std::shared_ptr<Context> Create(const ContextConfig& config, Sleeper sleep = SleepMicros);
  ~Context() override;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void SetEventHandler(const std::shared_ptr<ICtxEventHandler>& handler) override;
  void SetFlag() override { flag_ = 1; }
  void ClearFlag() override { flag_ = 0; }
  bool Tick(int64_t now_us, bool use_given_time) override;
  bool Tick() override { return Tick(0, false); }
  std::shared_ptr<ISocket> Connect(const std::shared_ptr<ISocketEventHandler>& handler,
                                   const SockAddr& remote, const SocketConfig& config) override;
  std::shared_ptr<ISocket> Listen(const std::shared_ptr<ISocketEventHandler>& handler,
                                  const SocketConfig& config) override;
  void ScheduleRemoval(const std::shared_ptr<ISocket>& socket) override;
  std::vector<ThreadHandle> StartServiceThreads(bool receive_only) override;
  void StopServiceThreads() override;
  void RequestStop() override;
  void ForceDisconnectSockets() override;
  std::string GetStats() override;
  int64_t Now() override;
  bool SendReset(const SockAddr& remote, uint16_t connection_id) override;

  // Adds socket to the list and wakes the service threads.
  void AddSocket(const std::shared_ptr<Socket>& socket);
  // Removes socket from the list; empty when it was not listed.
  std::shared_ptr<Socket> RemoveSocket(const ISocket* socket);
  // A new disconnected socket with an adjusted copy of config. The handler
  // must exist.
  std::shared_ptr<Socket> CreateSocket(const SocketConfig& config, const SockAddr& remote,
                                       uint16_t connection_id);
  // A socket for a connection request (a Syn with that sequence number),
  // or none when one with that address and connection id exists already,
  // the request repeats one accepted before (RecentSyns), the context is
  // full or the handler is gone.
  std::shared_ptr<Socket> AcceptSocket(const SockAddr& remote, uint16_t connection_id, SequenceNumber syn_sequence,
                                       const SocketConfig& config);
  // Removes the sockets scheduled for removal, but for those still
  // awaiting the acknowledgement of their Fin, which stay scheduled.
  void ProcessRemovals();

  const ContextConfig& config() const { return config_; }
  RecvMsgsFromSocketThreads& recv_hand_over() { return recv_hand_over_; }
  // One per socket thread, waiter i belonging to send thread i.
  std::span<IdleWaiter> waiters() { return waiters_; }
  SocketList& socket_list() { return socket_list_; }
  // The owner's thread: the sockets as of the last Tick.
  std::span<Socket* const> sockets() const { return snapshot_.snapshot; }
  uint8_t flag() const { return flag_; }
  SendStatistics& send_statistics() { return send_statistics_; }
  // The service threads, while they exist (the send side until
  // StopServiceThreads, the socket read threads until destruction).
  const AckAndStatsThread* ack_thread() const { return ack_thread_.get(); }
  const DispatchMsgsThread* dispatch_thread() const { return dispatch_thread_.get(); }
  const RecvMsgsThread* recv_thread() const { return recv_thread_.get(); }
  std::span<const std::shared_ptr<SendMsgsThread>> send_threads() const { return send_threads_; }
  std::span<const std::shared_ptr<SocketReadThread>> socket_read_threads() const { return socket_read_threads_; }

 private:
  Context(const ContextConfig& config, Sleeper sleep);

  std::shared_ptr<ICtxEventHandler> Handler() const { return handler_.lock(); }
  // The wake callback of every publication.
  void WakeServiceThreads();
  // Copies the published array when the list changed.
  void RefreshSnapshot();
  // Ends whatever a failed StartServiceThreads started and drops every
  // thread object.
  void AbandonServiceThreads(ICtxEventHandler& events);
  // Drops every thread object; none may be running.
  void DropServiceThreads();
  // socket is listed and still awaits the acknowledgement of its Fin.
  bool AwaitsFinAck(const ISocket* socket);

  uint8_t flag_ = 0;
  RecvMsgsFromSocketThreads recv_hand_over_;
  std::weak_ptr<ICtxEventHandler> handler_;
  SocketList::UserSlot snapshot_;
  std::vector<IdleWaiter> waiters_;
  SendStatistics send_statistics_;
  std::vector<std::shared_ptr<ISocket>> pending_removals_;
  // The connection requests accepted last (owner's thread).
  RecentSyns recent_syns_;
  std::shared_ptr<AckAndStatsThread> ack_thread_;
  std::shared_ptr<DispatchMsgsThread> dispatch_thread_;
  std::vector<std::shared_ptr<SendMsgsThread>> send_threads_;
  std::vector<std::shared_ptr<SocketReadThread>> socket_read_threads_;
  // Held here rather than by the hand-over, which only marks it running.
  std::shared_ptr<RecvMsgsThread> recv_thread_;
  ContextConfig config_;
  SocketList socket_list_;
};

}  // namespace Utp3

}  // namespace zuza
