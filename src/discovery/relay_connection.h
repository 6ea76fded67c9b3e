#pragma once
// RelayConnection: this device's one TCP connection to a relay server, which
// carries any number of peer streams (RelayedSocket) to devices this one
// cannot reach directly. Each relay address has at most one connection,
// listed in a process-wide registry that holds the only lasting reference.
//
// The byte stream both ways is a sequence of frames, each a 34-byte header
// (big-endian): size of the whole frame (2), marker 1 (1), type (1), six
// reserved bytes, the PeerID of the stream's remote end (20), the stream id
// (4); data frames carry their payload after it. The first frame this device
// sends is a hello naming itself. Frames travel in clear: the PeerID of a
// frame only addresses a stream, and who the peer is is decided by the first
// exchange and the encryption stacked on the stream.
//
// The connection sends nothing to keep itself alive: without stream writes
// or received bytes for net_default_timeout seconds it is dropped, and the
// next stream to that relay makes a new one.
//
// Threads: the core message thread only (the registry, the connections and
// their streams, the timer), without a lock; the TCP stack below delivers
// through its cross-thread layers.
// Ownership: the connection pool's shared reference, kept by the registry;
// the streams are owned by their upper stacks and refer back plainly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "discovery/span_view_queue.h"
#include "identity/peer_id.h"
#include "net/data_pipe.h"

namespace zuza {

class RelayedSocket;
class RunContext;
struct DataPipeThreadConfig;

// One relay frame header, as read from or written to the wire.
struct RelayFrameHeader {
  enum class Type : uint8_t { kHello = 1, kConnect = 2, kAccept = 3, kData = 4, kClose = 5 };

  static constexpr size_t kSize = 34;
  // Payload bytes per data frame this device sends.
  static constexpr size_t kMaxPayload = 1400;
  // The largest frame either end may send.
  static constexpr size_t kMaxFrame = 1499;

  uint16_t size = kSize;
  uint8_t type = 0;
  PeerID peer;
  uint32_t stream_id = 0;

  // Marker 1 and zero reserved bytes.
  void Encode(std::span<uint8_t, kSize> out) const;
  // None when the size is below the header's own, above kMaxFrame, or the
  // marker is not 1; the reserved bytes are not looked at. bad_size: the
  // size field as read, for the log line.
  static std::optional<RelayFrameHeader> Parse(std::span<const uint8_t, kSize> bytes, uint16_t* bad_size);
};

class RelayConnection final : public DataPipe {
 public:
  // Makes the stack under a new connection: the TCP stack to the relay
  // address, or none when it cannot be built.
  using StackBuilder = std::function<std::unique_ptr<DataPipe>(const SockAddr& relay)>;
  // Takes over a new incoming stream, connected, on the connection's thread;
  // it must put an upper pipe on it before it returns, or close it.
  using IncomingHandler = std::function<void(std::unique_ptr<DataPipe> stream)>;

  RelayConnection(DataPipe& prototype, const SockAddr& relay, std::shared_ptr<RunContext> run_context,
                  const DataPipeThreadConfig& config);
  ~RelayConnection() override;

  // A new outgoing stream to the peer through the relay, whose sole owner is
  // the caller; it must put an upper pipe on it before control returns to
  // the message loop. The relay's connection is found in the registry or
  // made (run_context: the global one; config: the thread its timer fires
  // on and its stack delivers to, which outlives it). None when the
  // connection pool makes no connections (network reload, shutdown) or the
  // stack to the relay cannot be built.
  static std::unique_ptr<RelayedSocket> OpenRelayedSocket(std::shared_ptr<RunContext> run_context,
                                                          const DataPipeThreadConfig& config, const SockAddr& relay,
                                                          const PeerID& peer);
  // Closes every registered connection with SE_SHUTTING_DOWN and empties
  // the registry (network reload and change, shutdown).
  static void CloseAll();
  // The registered connections, oldest first.
  static const std::vector<std::shared_ptr<RelayConnection>>& Registered();
  // Replaces the builder of the stacks under new connections; null restores
  // the TCP stack. Called before any connection is made or with none left.
  static void SetStackBuilder(StackBuilder builder);
  // Replaces the taker of incoming streams; null restores the check
  // connection's incoming entry (TunnelCheckConnection::ProcessIncoming).
  static void SetIncomingHandler(IncomingHandler handler);

  // The streams, in the order they were added.
  const std::vector<RelayedSocket*>& streams() const { return streams_; }

  // ---- DataPipe ----
  void StopStackWorkers(StopList& stop_list, Stack& stack) override;
  // From a stream: 2 or 3 end that stream (a close frame while connected).
  // From anyone else: 2 or 3 close the connection. 0 and 1 are ignored.
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  void OnTimer() override;
  // From one of its streams only: the span goes out as data frames.
  bool Write(DataPipe* from, ArenaSpan&& span) override;

 private:
  static std::shared_ptr<RelayConnection> GetOrCreate(std::shared_ptr<RunContext> run_context,
                                                      const DataPipeThreadConfig& config, const SockAddr& relay);
  std::unique_ptr<RelayedSocket> AddOutgoingSocket(const PeerID& peer);
  void WriteHeader(const RelayFrameHeader& header);
  void ArmTimer();
  void ProcessPacket();
  void AcceptIncoming(const RelayFrameHeader& header);
  RelayedSocket* FindStream(const PeerID& peer, uint32_t stream_id) const;
  void RemoveStream(const RelayedSocket* stream);
  void DetachSockets(const DataPipeError& error);
  void Close(const DataPipeError& error);
  void OnConnectionLost();

  std::shared_ptr<RunContext> run_context_;
  const DataPipeThreadConfig* config_;  // not owning
  uint32_t timeout_seconds_ = 0;
  SpanViewQueue received_;
  // The header, then the whole frame being assembled.
  ByteVector frame_;
  // 0 while a header is awaited; else the size of header_, the frame in
  // frame_.
  uint16_t expected_size_ = 0;
  RelayFrameHeader header_;
  std::vector<RelayedSocket*> streams_;  // not owning
  bool lost_ = false;
};

}  // namespace zuza
