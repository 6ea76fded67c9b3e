// A torrent file's peers: accepting and opening connections, parking them
// while the file is not ready, closing them all, and the per-piece
// availability counts their bitfields drive.

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/core_sequence.h"
#include "discovery/peers_policy.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/tunnelled_socket_opener.h"
#include "peers/vavo_peer.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

bool IsNotReady(BaseTorrentFile::State state) {
  return state == BaseTorrentFile::State::kLoad || state == BaseTorrentFile::State::kRecheck;
}

const char* PeerName(const PeerConnection& connection) { return connection.name.c_str(); }

}  // namespace

void TorrentFile::OnIncomingConnection(std::shared_ptr<PeerConnection> /*connection*/) {
  LOG_ASSERT(false);
}

bool TorrentFile::IsPeerConnected(const std::shared_ptr<VavoPeer>& peer) const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!peer) return false;
  return std::any_of(connections.begin(), connections.end(),
                     [&](const std::shared_ptr<PeerConnection>& connection) { return connection->peer == peer; });
}

void TorrentFile::AddIncomingConnection(const std::shared_ptr<PeerConnection>& connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (peers_policy && !peers_policy->IsPeerAllowed(connection->peer_id)) connection->no_download = true;
  if (IsNotReady(state)) {
    Log("add PC[%p] from peer %s to pending - pending count: %u", static_cast<const void*>(connection.get()),
        PeerName(*connection), static_cast<unsigned>(pending_connections.size()));
    pending_connections.push_back(connection);
    return;
  }
  unload_when_idle = true;
  if (IsPeerConnected(connection->peer)) {
    Log("peer %s already connected, cancel incoming connection", PeerName(*connection));
    connection->OnTorrentLoaded(nullptr);
  } else {
    connection->OnTorrentLoaded(this);
  }
}

bool TorrentFile::ConnectPeer(const std::shared_ptr<VavoPeer>& peer, TunnelledSocketOpener& discovery) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (IsPeerConnected(peer)) {
    Log("peer [%04X] already connected", static_cast<unsigned>(peer->GetPeerID().ShortId()));
    return true;
  }
  auto socket = std::make_shared<TunnelledSocket>(discovery.socket_settings());
  if (!discovery.OpenTunneledConnection(peer->GetPeerID(), socket)) {
    if (!pending_connections.empty()) unload_when_idle = true;
    Log("failed to connect");
    return false;
  }
  auto connection = std::make_shared<PeerConnection>(settings, main_settings);
  connection->AttachOutgoing(peer, socket, this);
  if (IsNotReady(state)) {
    Log("Add PC[%p] to pending - pending count: %u", static_cast<const void*>(connection.get()),
        static_cast<unsigned>(pending_connections.size()));
    connection->state = PeerConnection::kOutgoingParked;
    pending_connections.push_back(connection);
  }
  Log("Opened outgoing PC[%p]", static_cast<const void*>(connection.get()));
  // A connection whose socket is connected already starts its login now;
  // otherwise the socket's state change does.
  if (connection->state != PeerConnection::kOutgoingParked) connection->ResumeConnect();
  return true;
}

void TorrentFile::ConnectPendingPeers() {
  ZUZA_DCHECK_CORE_LOCKED();
  std::list<std::shared_ptr<PeerConnection>> parked;
  parked.swap(pending_connections);
  for (const std::shared_ptr<PeerConnection>& connection : parked) {
    if (connection->state == PeerConnection::kOutgoingParked) {
      if (!connection->IsClosed()) {
        connection->state = PeerConnection::kOutgoingCreated;
        connection->ResumeConnect();
      }
    } else if (connection->IsClosed()) {
      Log("pending peer %s timed out, releasing with event", PeerName(*connection));
    } else if (IsPeerConnected(connection->peer)) {
      Log("pending peer %s already connected, cancel incoming connection", PeerName(*connection));
      connection->OnTorrentLoaded(nullptr);
    } else {
      Log("connect pending peer %s", PeerName(*connection));
      connection->OnTorrentLoaded(this);
    }
  }
  if (!parked.empty()) unload_when_idle = true;
}

void TorrentFile::KillPeers(std::string_view reason) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::list<std::shared_ptr<PeerConnection>> attached;
  std::list<std::shared_ptr<PeerConnection>> parked;
  attached.swap(connections);
  parked.swap(pending_connections);
  for (const std::shared_ptr<PeerConnection>& connection : attached) {
    if (!connection->IsClosed()) connection->Disconnect(reason, false);
  }
  for (const std::shared_ptr<PeerConnection>& connection : parked) {
    if (!connection->IsClosed()) connection->Disconnect(reason, false);
  }
}

std::vector<std::shared_ptr<VavoPeer>> TorrentFile::GetConnections() const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::shared_ptr<VavoPeer>> peers;
  for (const std::shared_ptr<PeerConnection>& connection : connections) {
    if (!connection->IsClosed() && connection->peer) peers.push_back(connection->peer);
  }
  return peers;
}

void TorrentFile::UpdateInterest() {
  const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
  for (const std::shared_ptr<PeerConnection>& connection : walk) {
    if (connection->IsLoggedIn()) connection->UpdateInterest();
  }
}

void TorrentFile::UpdateAvailability(std::span<const uint8_t> bits, int16_t delta) {
  const uint64_t count = std::min<uint64_t>(piece_count, piece_states.size());
  const uint64_t limit = std::min<uint64_t>(count, static_cast<uint64_t>(bits.size()) * 8);
  for (uint64_t piece = 0; piece < limit; ++piece) {
    if (TestPieceBit(bits, piece)) AddAvailability(piece, delta);
  }
}

void TorrentFile::IncrementAvailability(uint64_t piece) { AddAvailability(piece, 1); }

void TorrentFile::AddAvailability(uint64_t piece, int16_t delta) {
  if (piece >= piece_states.size()) return;
  uint16_t& availability = piece_states[piece].availability;
  availability = static_cast<uint16_t>(availability + delta);
}

std::vector<uint8_t> TorrentFile::GetAvailabilityVector() const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<uint8_t> result(piece_states.size());
  for (uint64_t piece = 0; piece < piece_states.size(); ++piece) {
    uint32_t value = piece_states[piece].availability;
    if (piece < piece_count && TestPieceBit(have_bits, piece)) ++value;
    result[piece] = static_cast<uint8_t>(std::min<uint32_t>(value, 255));
  }
  return result;
}

}  // namespace zuza
