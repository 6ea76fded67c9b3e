#pragma once
// TunnelConnection: the top layer of an established peer connection. It
// carries any number of independent byte streams (TunnelledSocket) over
// one lower stack, each named by a 32-bit connection id; every unit on the
// wire is a tunnel packet (discovery/tunnel_packet_header.h) that opens a
// stream, accepts it, carries its data, closes it or keeps the tunnel
// alive. A compressing layer may sit between this pipe and the stack below;
// this pipe then never sees compressed packets, and one reaching it means
// the two ends disagree about compression.
//
// The owner (the remote device's discovery peer) builds it on a connected
// stack, sets both callbacks, opens outgoing streams on it and is told of
// incoming streams and of the tunnel's end. It must not destroy the tunnel
// from inside a callback.
//
// Threads: the core message thread only (the lower stack's cross-thread
// pipe delivers there, the timer fires there); no lock.
// Ownership: the sockets map owns the attached streams; the receive queue
// and the span allocator live in a shared record, because the spans sent
// down may outlive the tunnel until its stack is torn down.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/sockaddr.h"
#include "identity/peer_id.h"
#include "net/data_pipe.h"

namespace zuza {

class RunContext;
class SpanViewQueue;
class TunnelPacketHeader;
class TunnelledSocket;
struct DataPipeThreadConfig;

class TunnelConnection : public DataPipe {
 public:
  using IncomingSocketCallback = std::function<void(TunnelConnection*, TunnelledSocket*)>;
  using ClosedCallback = std::function<void(TunnelConnection*)>;

  // Payload bytes per data packet: V1's length field and its peers' buffers
  // set the first; V2 cuts at 1 MiB, so a peer never has to buffer more.
  static constexpr uint32_t kMaxPayloadV1 = 1458;
  static constexpr uint32_t kMaxPayloadV2 = 1024 * 1024;
  // KeepAlive pings after more than this many seconds without sending.
  static constexpr int64_t kPingAfterSeconds = 20;
  // How many of the streams removed last are remembered: a packet for one
  // of them may still be on its way, one for any other id is damaged.
  static constexpr size_t kRememberedRemovedIds = 4096;

  // Takes over the prototype's pipe base. The run context must hold
  // settings (the folder's store). The timeout is the run context's
  // net_default_timeout; peer_version (packed, as announced by the other
  // side) chooses the header form.
  TunnelConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context, const PeerID& remote_peer_id,
                   const PeerID& local_peer_id, uint32_t peer_version, int32_t interface_priority,
                   const SockAddr& peer_address);
  // As above, with the timers of the tunnel and of its incoming streams on
  // the config's thread; the config outlives them.
  TunnelConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context, const PeerID& remote_peer_id,
                   const PeerID& local_peer_id, uint32_t peer_version, int32_t interface_priority,
                   const SockAddr& peer_address, const DataPipeThreadConfig& config);
  // The sockets map must be empty: every way out of the connected state
  // empties it.
  ~TunnelConnection() override;

  void SetIncomingSocketCallback(IncomingSocketCallback callback) { on_incoming_ = std::move(callback); }
  void SetClosedCallback(ClosedCallback callback) { on_closed_ = std::move(callback); }

  // Opens an outgoing stream; it counts as connected once the other side
  // accepts it.
  void OpenSocket(const std::shared_ptr<TunnelledSocket>& socket);
  // Closes the tunnel and every stream; neither callback is called, now
  // or later.
  void Close();
  // Ends the tunnel with the error (context "TunnelConnection", the cause as
  // its message) as a protocol error would: every stream and the owner are
  // told, and the owner connects anew. For a stream's user that found the
  // tunnel's bytes out of step: a message that does not parse, or an
  // exchange that got no answer. Nothing once the tunnel has ended.
  void CloseWithCause(VAVO_ERROR code, const std::string& cause);
  // Pings when more than kPingAfterSeconds passed since the last send.
  void KeepAlive();

  // The path's rank: higher is better (relay 1 ... in-process 11).
  int GetConnectionType() const;
  // Why the tunnel ended, as its loss is logged: its error as printed when
  // it has one; without one the stack under it closed, which the remote end
  // does when it leaves (its device stops, or it drops this tunnel), and
  // the text says so instead of naming a code of no error.
  std::string EndText() const;
  // The same rank for a transport to an address that is or is not local,
  // so that a candidate attempt is rated exactly as the tunnel it would make.
  static int ConnectionTypeFor(TRANSPORT transport, bool local, bool prefer_utp2_lan);
  // On the local network, or in-process.
  static bool IsLocalPeerAddress(const SockAddr& address);
  // Negative, 0 or positive; the greater tunnel is the better one.
  int Compare(const TunnelConnection& other) const;
  // (download flag << 8) | upload flag, over the streams' marks.
  int GetActivity() const;

  const PeerID& remote_peer_id() const { return remote_peer_id_; }
  const PeerID& local_peer_id() const { return local_peer_id_; }
  uint32_t peer_version() const { return peer_version_; }
  bool uses_v2() const { return v2_; }
  int32_t interface_priority() const { return interface_priority_; }
  const SockAddr& peer_address() const { return peer_address_; }
  int64_t last_receive_time() const { return last_receive_time_; }
  int64_t last_send_time() const { return last_send_time_; }
  size_t socket_count() const { return sockets_.size(); }

  // DataPipe.
  void StopStackWorkers(StopList& stop_list, Stack& stack) override;
  // From a stream ending (failed or closed); anything else is ignored, so
  // a stream's end never ends the tunnel.
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  void OnTimer() override;
  void ConnectionIdle() override;
  // Stream data from a stream of this tunnel; always reports success.
  bool Write(DataPipe* from, ArenaSpan&& span) override;

 private:
  struct Buffers;

  uint32_t AllocateConnectionId();
  // Dispatches the packet of the pending header, whose payload is queued.
  void ProcessPacket();
  void RemoveSocket(uint32_t id);
  void CloseAllSockets();
  // Logs the cause, raises the error, then ends the tunnel.
  void Fail(VAVO_ERROR code, const char* message);
  // Tells every stream and the owner, once.
  void EndTunnel();
  void SendEmpty(uint8_t kind, uint32_t id);
  // Writes one packet span down while connected.
  void WriteDown(ArenaSpan&& span);
  void ArmTimer();
  int32_t DefaultTimeoutSeconds() const;

  std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<Buffers> buffers_;
  std::unique_ptr<TunnelPacketHeader> pending_header_;
  std::map<uint32_t, std::shared_ptr<TunnelledSocket>> sockets_;
  // Oldest first, at most kRememberedRemovedIds.
  std::deque<uint32_t> removed_ids_;
  PeerID remote_peer_id_;
  PeerID local_peer_id_;
  uint32_t peer_version_;
  bool v2_;
  int64_t last_receive_time_ = 0;
  int64_t last_send_time_ = 0;
  int32_t interface_priority_;
  SockAddr peer_address_;
  uint32_t id_counter_ = 0;
  IncomingSocketCallback on_incoming_;
  ClosedCallback on_closed_;
  const DataPipeThreadConfig* config_;  // not owning
  bool ended_ = false;
};

}  // namespace zuza
