#pragma once
// TunnelledSocket: one byte stream inside a TunnelConnection, the endpoint
// the rest of the program talks to a peer through. Its lower pipe is the
// tunnel while it is attached (the tunnel owns the socket through its map,
// never the other way round); nothing sits above it. The user sends spans
// taken from AllocSpan, reads received bytes straight from the receive
// queue when told of data, and is told of every state change through its
// Listener. An outgoing socket is made by its user and opened on a tunnel
// (TunnelConnection::OpenSocket); an incoming one is made by the tunnel.
//
// After closed or failed the socket is detached: it can no longer send and
// its unread bytes are gone.
//
// Threads: the core message thread only (calls, timer, listener). Received
// buffers are shared with the tunnel's queue through counted holders.
// Ownership: always held by std::shared_ptr; the object lives until its
// last owner lets go.

#include <cstdint>
#include <memory>
#include <string>

#include "discovery/span_view_queue.h"
#include "identity/peer_id.h"
#include "net/data_pipe.h"

namespace zuza {

class TransferSettings;
class TunnelConnection;
struct DataPipeThreadConfig;

namespace Utp3 {
class SpanAlloc;
}

class TunnelledSocket : public DataPipe, public std::enable_shared_from_this<TunnelledSocket> {
 public:
  // The user of a socket. Not owned; it clears itself (SetListener(null)
  // or Close) before it goes away.
  class Listener {
   public:
    // Bytes were appended to the receive queue (also for an empty packet).
    virtual void OnData(TunnelledSocket* socket) = 0;
    // The state moved (connected, closed, failed) or the timeout fired;
    // the state and error are read from the socket.
    virtual void OnStateChanged(TunnelledSocket* socket) = 0;
    // True while the user waits for the peer to answer what it sent (or for
    // the stream to be accepted). The timeout firing then means the tunnel
    // under the stream lost its place, so the whole tunnel is closed rather
    // than this stream alone. False by default: the stream is only idle.
    virtual bool AwaitsAnswer(const TunnelledSocket& socket) const;

   protected:
    ~Listener() = default;
  };

  // Free bytes in front of every span from AllocSpan, where the tunnel
  // writes its packet header in place.
  static constexpr uint64_t kHeaderRoom = 16;

  // Outgoing. The idle timeout is settings' net_tunnel_timeout (the global
  // store, or a store inheriting it), read now. The timer fires on the
  // config's thread; the config outlives the socket.
  explicit TunnelledSocket(const TransferSettings& settings);
  TunnelledSocket(const TransferSettings& settings, const DataPipeThreadConfig& config);
  // Incoming, made by a tunnel on an open packet.
  TunnelledSocket(const TransferSettings& settings, const DataPipeThreadConfig& config, const PeerID& remote_peer_id,
                  uint32_t connection_id);
  ~TunnelledSocket() override;

  void SetListener(Listener* listener) { listener_ = listener; }
  // Hands the span to the tunnel as stream data and re-arms the idle
  // timeout; false, the span untouched, when the socket is not attached.
  bool Send(ArenaSpan&& span);
  // A send buffer for n payload bytes with kHeaderRoom free bytes in front,
  // from the tunnel's allocator while attached, else from the heap.
  ArenaSpan AllocSpan(uint64_t n);
  // Ends the stream at both ends without telling the listener, which is
  // cleared first.
  void Close();
  // For a user that found the tunnel's bytes out of step (a message that
  // does not parse): ends the tunnel under the stream, and with it every
  // stream on it, this one too (its listener is told), with the error and a
  // cause naming this stream. False when the socket is not attached.
  bool CloseTunnel(VAVO_ERROR code, const std::string& cause);

  // For the tunnel.
  void Attach(TunnelConnection* tunnel, Utp3::SpanAlloc* span_alloc);
  // Drops the tunnel link, the allocator and the unread bytes.
  void Detach();
  // Moves n payload bytes from the front of the tunnel's queue into this
  // socket's queue without copying, then tells the listener.
  void DeliverData(SpanViewQueue& tunnel_queue, uint64_t n);
  void set_connection_id(uint32_t id) { connection_id_ = id; }
  void set_remote_peer_id(const PeerID& peer_id) { remote_peer_id_ = peer_id; }

  // Received bytes not yet taken by the user: the user reads from the
  // front (SpanViewQueue::Read, Drop, entries).
  SpanViewQueue& receive_queue() { return receive_queue_; }
  const PeerID& remote_peer_id() const { return remote_peer_id_; }
  uint32_t connection_id() const { return connection_id_; }
  bool attached() const { return span_alloc_ != nullptr || lower() != nullptr; }
  int32_t timeout_seconds() const { return timeout_seconds_; }

  // Set by the piece-transfer engine while the stream carries file data.
  bool upload_flag() const { return upload_flag_; }
  bool download_flag() const { return download_flag_; }
  void set_upload_flag(bool on) { upload_flag_ = on; }
  void set_download_flag(bool on) { download_flag_ = on; }

  // DataPipe: nothing sits above a socket, so state from above is ignored
  // and writes from above are taken and dropped.
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  void OnTimer() override;
  bool Write(DataPipe* from, ArenaSpan&& span) override;

 private:
  void ArmTimer();

  uint32_t connection_id_ = 0;
  Listener* listener_ = nullptr;  // not owned
  SpanViewQueue receive_queue_;
  PeerID remote_peer_id_;
  int32_t timeout_seconds_;
  bool upload_flag_ = false;
  bool download_flag_ = false;
  Utp3::SpanAlloc* span_alloc_ = nullptr;  // the tunnel's, while attached
};

}  // namespace zuza
