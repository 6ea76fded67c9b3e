#pragma once
// RelayedSocket: one peer stream carried over a relay server connection, the
// bottom pipe of a peer connection stack in the place a TCP or UDP socket
// pipe takes for the other transports. It answers the stack's questions
// itself: transport RELAY, the relay server's address as remote address, no
// local address, and its direction.
//
// A stream is told apart on its relay connection by the remote peer's id
// together with a 32-bit stream id. While attached, writes and states going
// down reach the relay connection; once detached (the stream or the relay
// connection ended) writes are dropped as taken and states go no further.
//
// Threads: the core message thread only, as its relay connection.
// Ownership: the upper stack owns the stream. The relay connection is a
// plain back reference, never owned: the relay connection detaches every
// stream before it can go away, and a stream is detached before it is torn
// down (its owner closes it first).

#include <cstdint>

#include "identity/peer_id.h"
#include "net/data_pipe.h"

namespace zuza {

class RelayConnection;

class RelayedSocket final : public DataPipe {
 public:
  // relay: the connection that carries the stream; relay_address: its
  // server's address.
  RelayedSocket(RelayConnection& relay, const SockAddr& relay_address, const PeerID& peer, uint32_t stream_id,
                bool incoming);
  ~RelayedSocket() override;

  const PeerID& peer() const { return peer_; }
  uint32_t stream_id() const { return stream_id_; }
  // The relay connection while attached, else null.
  RelayConnection* relay() const { return relay_; }
  // Forgets the relay connection; called by it.
  void Detach() { relay_ = nullptr; }

  // ---- DataPipe ----
  // Ends at the relay connection, which answers states 2 and 3 with a close
  // of the stream.
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  // Hands the payload to the upper pipe.
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  // To the relay connection while attached; dropped (and taken) after.
  bool Write(DataPipe* from, ArenaSpan&& span) override;

 private:
  RelayConnection* relay_;  // not owning; null once detached
  const PeerID peer_;
  const uint32_t stream_id_;
};

}  // namespace zuza
