#pragma once
// TunnelCheckConnection: the first layer above the encryption layer of every
// peer connection, incoming and outgoing. It carries the first exchange, one
// message each way framed as a 4-byte big-endian length and a bencoded
// dictionary (tunnel_connect, answered by tunnel_accept or an error), which
// tells each side which folder and device is at the other end. Once the
// exchange succeeded the owner moves the lower stack, with the bytes this
// pipe buffered behind the message, under the tunnel that replaces it.
//
// Incoming stacks arrive through ProcessIncoming and wait, owned by the
// process-wide pending list, until their first message names a folder whose
// discovery takes them (FindDiscovery over the share registry); the stack
// is then told that its peer proved a key (DataPipe::kOptPeerAuthenticated),
// so its listener counts it no more among the connections of strangers that
// it caps. Until then the first-message timeout bounds how long a stranger
// holds one. Outgoing ones are made by their peer record, which owns them,
// and built by Connect.
//
// Threads: the core message thread only, including the timer and the
// pending list (no lock). The listeners reach this class only through the
// incoming-connection hand-over (net/incoming_connections.h), which posts to
// that thread.
// Ownership: held through the shared pointer of ConnectionPool's
// MakeConnectionInt; the last owner's release hands the whole stack to the
// pool's teardown. The callback is not owned.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "identity/peer_id.h"
#include "net/data_pipe.h"

namespace zuza {

class BencodedDict;
class FolderKey;
class RunContext;
class TunnelCheckConnectionCallback;
struct DataPipeThreadConfig;

class TunnelCheckConnection final : public DataPipe {
 public:
  // A delivery from below that is not consumed yet: bytes [read, end).
  struct ReceivedChunk {
    std::shared_ptr<ByteVector> bytes;
    size_t read = 0;
    size_t end = 0;
  };

  // A first message longer than this is refused: real ones stay below a few
  // hundred bytes, and the length is the peer's to choose.
  static constexpr uint32_t kMaxMessageSize = 65536;

  // Incoming. The run context's settings are the global ones (the timeout);
  // the timer fires on the config's thread (the core message thread by
  // default), which outlives the pipe.
  TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context);
  TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                        const DataPipeThreadConfig& config);
  // Outgoing, for the folder of the key, to the device of the peer id (may
  // be empty while unknown).
  TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                        TunnelCheckConnectionCallback* callback, std::shared_ptr<FolderKey> folder_key,
                        const PeerID& remote_peer_id);
  TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                        TunnelCheckConnectionCallback* callback, std::shared_ptr<FolderKey> folder_key,
                        const PeerID& remote_peer_id, const DataPipeThreadConfig& config);
  ~TunnelCheckConnection() override;

  // ---- Incoming connections (process-wide) ----

  // Makes ProcessIncoming the handler of accepted stacks. run_context: the
  // global one (its worker pool runs the encryption); destruction_begun: true
  // once the owner's teardown has begun, read on the core message thread.
  // Called with the core lock held or before the core thread runs.
  static void InstallIncomingHandler(std::shared_ptr<RunContext> run_context,
                                     std::function<bool()> destruction_begun);
  // Uninstalls it; stacks handed over later are closed and released.
  static void RemoveIncomingHandler();
  // An accepted stack, owned from here, given by its top pipe (which
  // delivers on the core message thread). run_now: the caller is on the core
  // message thread; otherwise the stack is posted there. A stack that is
  // not taken is closed and handed to the connection pool's teardown.
  static void ProcessIncoming(std::unique_ptr<DataPipe> top, bool run_now);
  // Takes the pending list's reference to the connection out (null when the
  // list holds none).
  static std::shared_ptr<TunnelCheckConnection> TakePending(const DataPipe* connection);
  // Closes every pending connection and lets go of them (network reload,
  // the manager's teardown).
  static void CloseAllPending();
  static size_t PendingCount();

  // ---- One connection ----

  // Attaches above the lower stack unless it already failed or closed; the
  // stack stays with the caller when false.
  bool Accept(std::unique_ptr<DataPipe>& lower);
  // Builds the outgoing stack to the destination and attaches above it; a
  // transport that cannot be built is reported through OnTunnelError at once.
  // encrypt: what the caller's folder asks for this destination. The
  // encryption layer encrypts regardless; only the pass-through agreed in the
  // first exchange carries data plain.
  void Connect(const SockAddr& destination, TRANSPORT transport, bool encrypt);
  // Sends the dictionary as one framed message.
  void SendMessage(const BencodedDict& message);
  // Sends the error message for the error when a lower pipe is attached.
  void SendError(const DataPipeError& error);
  // SendError, Close, then raises the error.
  void CloseWithError(const DataPipeError& error);
  // Forgets the callback, closes the stack and leaves the pending list.
  void Close();
  // From now on received bytes are only buffered and signalled to the new
  // callback; the priority and address are kept for the tunnel to come.
  void HandOver(TunnelCheckConnectionCallback* callback, int32_t interface_priority, const SockAddr& peer_address);

  TunnelCheckConnectionCallback* callback() const { return callback_; }
  const std::shared_ptr<FolderKey>& folder_key() const { return folder_key_; }
  const PeerID& remote_peer_id() const { return remote_peer_id_; }
  const std::deque<ReceivedChunk>& received_chunks() const { return chunks_; }
  uint64_t buffered_bytes() const { return buffered_bytes_; }
  // The received bytes not consumed yet, in order.
  ByteVector TakeBufferedBytes();
  bool handed_over() const { return handed_over_; }
  int32_t interface_priority() const { return interface_priority_; }
  const SockAddr& peer_address() const { return peer_address_; }
  int32_t timeout_seconds() const { return timeout_seconds_; }

  // ---- DataPipe ----
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  void OnTimer() override;
  // Nothing sits above this pipe: whatever comes is dropped as taken.
  bool Write(DataPipe* from, ArenaSpan&& span) override;

 private:
  TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                        TunnelCheckConnectionCallback* callback, std::shared_ptr<FolderKey> folder_key,
                        const PeerID& remote_peer_id, const DataPipeThreadConfig& config, bool outgoing);

  // The body of ProcessIncoming, on the core message thread.
  static void AcceptIncoming(std::unique_ptr<DataPipe> top);
  void ArmTimer();
  // Moves n bytes from the front of the chunks into out (n <= buffered).
  void TakeFront(uint8_t* out, size_t n);
  void ProcessMessage(const ByteVector& bytes);
  // For an incoming connection without a callback: the discovery whose
  // folder the handshake proved becomes the callback.
  void FindDiscovery(DataPipe* lower_pipe);
  // Logs "<type>[<address>][] [<short id>]: " followed by the text.
  void Log(const char* format, ...) const;

  std::shared_ptr<RunContext> run_context_;
  const DataPipeThreadConfig* config_;  // not owning
  TunnelCheckConnectionCallback* callback_ = nullptr;  // not owned
  std::shared_ptr<FolderKey> folder_key_;
  PeerID remote_peer_id_;
  // 0 while a length prefix is awaited.
  uint64_t message_length_ = 0;
  std::deque<ReceivedChunk> chunks_;
  uint64_t buffered_bytes_ = 0;
  int32_t timeout_seconds_ = 0;
  bool handed_over_ = false;
  int32_t interface_priority_ = 0;
  SockAddr peer_address_;
};

}  // namespace zuza
