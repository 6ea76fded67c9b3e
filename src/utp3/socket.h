#pragma once
// Socket: one end of a connection of the engine, or a listening endpoint.
// The context makes and owns every socket; the owner uses it through
// ISocket and learns what happens through its ISocketEventHandler. The
// socket ties together what works on one connection: its state
// (socket_state.h), the outgoing side (send queue and retransmission timer,
// rate estimator, outgoing acknowledgements, one batch ring per send
// thread) and the incoming side (receive reorder queue, the bitmap that
// makes the acknowledgements, the incoming acknowledgements and the service
// queue of control packets).
//
// Threads, each through its own entry points:
// - the context's owner: the ISocket operations, the tick steps (DeliverData,
//   ProcessServiceQueue, CheckTimeout, CheckWritable) and every state
//   handler; the only writer of the state and the only caller of the event
//   handler;
// - the receive thread: a SocketReceiveSession, the only writer of the
//   service queue, the incoming acknowledgements, the reorder queue and the
//   bytes-received counter;
// - the dispatch thread: DispatchStep (with ProcessAcks), the only writer
//   of the batch rings and the bytes-sent counter;
// - the ack thread: GenerateAcks, the only writer of the acknowledgement
//   queue;
// - the send threads: their batch ring, through SendSocketView.
// What the owner's thread changes that the other threads read (the packet
// size, the rate cap) is handed over through atomics or the estimator's
// lock, and read at its next use.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arena/arena.h"
#include "arena/span_alloc.h"
#include "utp3/ack_packet.h"
#include "utp3/active_send_threads.h"
#include "utp3/circular_buffer.h"
#include "utp3/config.h"
#include "utp3/incoming_ack_queue.h"
#include "utp3/incoming_packet_bitmap.h"
#include "utp3/packet_format.h"
#include "utp3/rate_estimator.h"
#include "utp3/recent_syns.h"
#include "utp3/recv_data_queue.h"
#include "utp3/retransmit_timer.h"
#include "utp3/rtt_estimate.h"
#include "utp3/send_ack_queue.h"
#include "utp3/send_batch_ring.h"
#include "utp3/send_pass.h"
#include "utp3/send_queue.h"
#include "utp3/sock_addr.h"
#include "utp3/socket_state.h"

namespace zuza {

namespace Utp3 {

class Context;
class ISocket;

// The error codes the owner's OnError receives.
inline constexpr int32_t kErrorTimedOut = 101;
inline constexpr int32_t kErrorReset = 102;
inline constexpr int32_t kErrorContextRemoved = 103;

// What the owner of a socket is told. Called on the context's owner's
// thread only.
class ISocketEventHandler {
 public:
  virtual ~ISocketEventHandler() = default;

  // The next in-order payloads: the handler takes each chunk's bytes and
  // gives back its buffer reference (moving it out or resetting it).
  virtual void OnData(std::span<RecvChunk> chunks) = 0;
  // The socket has room for more writes; the first call after the
  // handshake means connected.
  virtual void OnWritable() = 0;
  virtual void OnError(int32_t code, std::string_view text) = 0;
  // A listening socket accepted a connection request from source.
  virtual void OnAccept(const SockAddr& source, const std::shared_ptr<ISocket>& socket) = 0;
  virtual void OnClose() = 0;
};

// Stands in for a socket whose owner set no handler: notifications go
// nowhere.
class DummyEventHandler final : public ISocketEventHandler {
 public:
  void OnData(std::span<RecvChunk> chunks) override;
  void OnWritable() override {}
  void OnError(int32_t, std::string_view) override {}
  void OnAccept(const SockAddr&, const std::shared_ptr<ISocket>&) override {}
  void OnClose() override {}
};

struct ByteCounts {
  uint64_t received = 0;
  uint64_t sent = 0;
};

// What the owner may do with a socket; the context's owner's thread only.
class ISocket {
 public:
  virtual ~ISocket() = default;

  // Opens the connection; throws std::runtime_error "No connection could
  // be established" unless the socket is disconnected.
  virtual void Connect(const SockAddr& remote) = 0;
  // The bytes accepted: 0 unless connected.
  virtual uint64_t Write(UserData data) = 0;
  // Asks for OnWritable once the send queue is below three quarters full.
  virtual void RequestWritable() = 0;
  virtual void Listen() = 0;
  virtual void Close() = 0;
  // Disconnects at once, reports 103 "Socket context removed" and
  // schedules the socket's removal from its context.
  virtual void ForceClose() = 0;
  // An empty handler installs a DummyEventHandler.
  virtual void SetEventHandler(std::shared_ptr<ISocketEventHandler> handler) = 0;
  // Whole datagrams, headers included.
  virtual ByteCounts GetByteCounts() const = 0;
  // The average round trip in microseconds; none before the first
  // measurement.
  virtual std::optional<int64_t> GetRoundTripMicros() const = 0;
  virtual const SockAddr& RemoteAddress() const = 0;
  // Names the socket "<name>:<connection id>" in its parts' dumps.
  virtual void SetName(std::string_view name) = 0;
};

// A control packet waiting for the state machine.
struct ServicePacket {
  Arena::Ptr buffer;
  const uint8_t* header = nullptr;
  size_t length = 0;
  SockAddr source;
};

using ServiceRing = CircularBuffer<ServicePacket>;

class alignas(64) Socket final : public ISocket,
                                 public SendSocketView,
                                 public std::enable_shared_from_this<Socket> {
 public:
  // Throws std::runtime_error "that many threads not supported" when the
  // configuration asks for more than 10 send threads. context outlives the
  // socket.
  Socket(const SocketConfig& config, const ContextConfig& context_config, const SockAddr& remote,
         uint16_t connection_id, Context& context);
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // ISocket.
  void Connect(const SockAddr& remote) override;
  uint64_t Write(UserData data) override;
  void RequestWritable() override { writable_requested_.store(true, std::memory_order_seq_cst); }
  void Listen() override;
  void Close() override;
  void ForceClose() override;
  void SetEventHandler(std::shared_ptr<ISocketEventHandler> handler) override;
  ByteCounts GetByteCounts() const override;
  std::optional<int64_t> GetRoundTripMicros() const override;
  const SockAddr& RemoteAddress() const override { return remote_; }
  void SetName(std::string_view name) override;

  // SendSocketView.
  SendBatchRing* BatchRing(size_t index) override;
  // The estimator's current rate, 1 before its first sample.
  double CurrentRate() const override { return rate_.CurrentRate(); }

  uint16_t ConnectionId() const { return connection_id_; }
  bool IsListening() const { return listening_.load(std::memory_order_relaxed); }
  const std::string& name() const { return name_; }
  const SocketState* state() const { return state_; }
  Context& context() const { return *context_; }
  // A reference of its own, so that the owner may replace the handler
  // from inside a notification.
  std::shared_ptr<ISocketEventHandler> event_handler() const { return handler_; }
  const SocketConfig& config() const { return config_; }
  uint64_t packet_size() const { return packet_size_.load(std::memory_order_relaxed); }
  bool writable_requested() const { return writable_requested_.load(std::memory_order_seq_cst); }

  // Owner's thread: the state machine's operations on the socket.
  // Installs next at now_us. Entering connected restarts the
  // retransmission timer, so that the connection's timeout counts from
  // there (not from the firings that repeated the handshake's packets),
  // and reports OnWritable.
  void SetState(const SocketState* next, int64_t now_us);
  // Releases the Nagle buffer and queues a Fin.
  void SendFin();
  // Queues a Syn offering the packet size.
  void SendSyn();
  // Queues a SynAck numbered from the socket's own sequence, offering
  // length and A = the socket's syn_ack_value, for connection id.
  void SendSynAck(uint16_t connection_id, uint16_t length);
  // Run on a socket a listener just made for the request syn: marks the
  // Syn received, answers it with a SynAck and counts one send.
  void AcceptedConnection(const PacketHeader& syn, int64_t now_us);
  // The agreed packet size, for the send queue, the acknowledgements and
  // the bitmap; no change when it is the configured one.
  void SetPacketSize(uint64_t size);
  // Caps the sending rate at the peer's receive limit (packets per
  // millisecond; 0 is no limit).
  void CapRate(uint32_t peer_limit);
  void set_writable_requested(bool requested) {
    writable_requested_.store(requested, std::memory_order_seq_cst);
  }
  SendQueue& send_queue() { return send_queue_; }
  // Owner's thread: closed by its owner, and the peer has neither
  // acknowledged everything queued up to the Fin nor answered the Fin; the
  // retransmission timer bounds how long this lasts.
  bool AwaitingFinAck();
  // Owner's thread: closed by its owner, and the peer has acknowledged
  // everything up to the Fin; only its Reset has not come.
  bool AwaitingResetOnly();

  // Owner's thread: the tick steps, in this order, with one now.
  void DeliverData(int64_t now_us);
  void ProcessServiceQueue(int64_t now_us);
  void CheckTimeout(int64_t now_us);
  void CheckWritable();

  // Dispatch thread: applies the peer's acknowledgements; returns how many
  // were kept.
  uint64_t ProcessAcks(int64_t now_us);
  // Dispatch thread: one dispatch step over the active send threads; true
  // when packets were handed to a send thread.
  bool DispatchStep(int64_t now_us, ActiveSendThreads& threads);
  // Ack thread: queues the acknowledgements due; true when any was made.
  bool GenerateAcks(int64_t now_us);
  // The socket's line of the context's statistics; nothing and false for a
  // listening socket. Clears the dispatch counters. Nothing in the engine
  // measures the window and speed the line ends with: they print as 0.
  bool WriteStatistics(std::ostream& out);

  // The service queue's packets a tick handles at most.
  static constexpr uint64_t kServiceBatch = 32;
  static constexpr uint64_t kMaxSendThreads = 10;

 private:
  friend class SocketReceiveSession;

  // The passes' packets, for the counters and the timer.
  struct PassCounts {
    uint64_t sequenced = 0;
    uint64_t data = 0;
  };

  std::string name_;
  SocketConfig config_;
  RttEstimate rtt_{RttEstimate::kInitialUs, RttEstimate::kInitialUs};
  std::atomic<bool> writable_requested_{false};
  std::shared_ptr<ISocketEventHandler> handler_;
  const SocketState* state_ = nullptr;
  Context* context_ = nullptr;
  RateEstimator rate_;
  // Receive thread: the second copies of received SynAcks.
  SpanAlloc service_spans_;
  // Receive thread, a listener's: the Syns waiting in its service queue,
  // marked with their places there, so that a repeat does not queue again.
  RecentSyns queued_syns_;
  RetransmitTimer timer_;
  SendQueue send_queue_;
  SendAckQueue acks_;
  std::vector<std::unique_ptr<SendBatchRing>> rings_;
  RecvDataQueue recv_queue_;
  ServiceRing service_queue_;
  IncomingAckQueue incoming_acks_;
  IncomingPacketBitmap bitmap_;
  const uint16_t connection_id_;
  const SockAddr remote_;
  // Dispatch counters, cleared by the statistics.
  std::atomic<uint64_t> maxsz_{0};
  std::atomic<uint64_t> noq_{0};
  std::atomic<uint64_t> nopkt_{0};
  std::atomic<uint64_t> runs_{0};
  std::atomic<bool> listening_{false};
  std::atomic<uint64_t> bytes_received_{0};
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<uint64_t> packet_size_;
  // Owner's thread: the peer's Fin has been handled.
  bool fin_reached_ = false;
};

// What Accept did with a datagram.
enum class AcceptResult : uint32_t {
  // The socket's, but it kept nothing: a misfit.
  Refused = 0,
  // Not the socket's: look it up again.
  NotMine = 1,
  // The socket keeps a reference to the datagram's buffer.
  Taken = 2,
};

// The receive thread's hold on one socket while it hands the socket a run
// of datagrams: open transactions on the socket's receive queues and an
// open bitmap marker, committed together when the session leaves the
// socket (Leave, Bind to another socket, or destruction). Receive thread
// only; the socket must stay in the list while a session holds it.
class SocketReceiveSession {
 public:
  SocketReceiveSession() = default;
  ~SocketReceiveSession() { Leave(); }
  SocketReceiveSession(const SocketReceiveSession&) = delete;
  SocketReceiveSession& operator=(const SocketReceiveSession&) = delete;

  // Binds the session to socket; binding the socket it holds changes
  // nothing (a listener remembers the last stray sender across lookups).
  void Bind(Socket& socket);
  // Commits what the socket was given and leaves it.
  void Leave();
  Socket* socket() const { return socket_; }

  // datagram (in buffer's arena block, passed the receiver's checks) from
  // source, received at now_us.
  AcceptResult Accept(const SockAddr& source, const Arena::Ptr& buffer, std::span<uint8_t> datagram,
                      int64_t now_us);

 private:
  bool ListenerReceive(const SockAddr& source, const PacketHeader& header, const Arena::Ptr& buffer,
                       std::span<uint8_t> datagram);
  bool Classify(const SockAddr& source, const PacketHeader& header, const Arena::Ptr& buffer,
                std::span<uint8_t> datagram, int64_t now_us);
  // Files a Data, Fin or SynAck into the reorder queue and marks it
  // received (or only counts it when the queue refused it); true when the
  // socket keeps a reference to the datagram.
  bool InsertSequenced(const PacketHeader& header, const Arena::Ptr& buffer, std::span<uint8_t> datagram,
                       int64_t now_us);
  bool PushService(const SockAddr& source, Arena::Ptr buffer, std::span<uint8_t> datagram);
  ServiceRing::Writer& ServiceWriter();
  bool PushAck(Arena::Ptr buffer, std::span<const uint8_t> datagram);
  BitmapMarker& Marker(int64_t now_us);
  RecvDataQueue::Ring::Writer& DataWriter();

  Socket* socket_ = nullptr;
  uint64_t bytes_ = 0;
  std::optional<RecvDataQueue::Ring::Writer> data_;
  std::optional<ServiceRing::Writer> service_;
  std::optional<IncomingAckQueue::Ring::Writer> acks_;
  BitmapMarker marker_;
  bool marker_open_ = false;
  std::optional<SockAddr> last_stray_;
};

}  // namespace Utp3

}  // namespace zuza
