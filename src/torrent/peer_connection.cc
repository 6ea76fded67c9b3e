// A peer connection's life: attaching to a socket, a peer and a torrent,
// sending frames, and the one way it ends.

#include "torrent/peer_connection.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "file_jobs/peer_connection_change.h"
#include "net/arena_span.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_request.h"
#include "torrent/torrent_file.h"
#include "torrent/vavo_peer_disconnect_thread_message.h"

namespace zuza {

namespace {

uint64_t ByteSetting(int64_t value) { return value > 0 ? static_cast<uint64_t>(value) : 0; }

}  // namespace

const std::string_view PeerConnection::kClassicHeader("\x13" "Fernwicket protocol", 20);
const std::string_view PeerConnection::kV2Header("\x13" "Fernwicket proto v2", 20);
const std::string_view PeerConnection::kV3Header("\x13" "Fernwicket proto v3", 20);
const std::string_view PeerConnection::kClassicReserved("\x00\x00\x00\x00\x00\x10\x00\x05", 8);

PeerConnection::PeerConnection(std::shared_ptr<TransferSettings> transfer_settings,
                               SettingsView main_settings_in)
    : settings(std::move(transfer_settings)),
      main_settings(main_settings_in),
      name(FormatString("[0000] \"unknown-%p\"", static_cast<void*>(this))) {
  Log("created");
}

PeerConnection::~PeerConnection() {
  if (!IsClosed()) Disconnect("~PeerConnection", true);
  if (socket) socket->Close();
  Log("deleted");
}

void PeerConnection::AttachOutgoing(std::shared_ptr<VavoPeer> new_peer, std::shared_ptr<TunnelledSocket> new_socket,
                                    TorrentFile* new_torrent) {
  ZUZA_DCHECK_CORE_LOCKED();
  socket = std::move(new_socket);
  socket->SetListener(this);
  conn_flags &= static_cast<uint8_t>(~kIncoming);
  state = kOutgoingCreated;
  SetPeer(std::move(new_peer));
  SetTorrent(new_torrent);
}

void PeerConnection::AttachIncoming(std::shared_ptr<VavoPeer> new_peer, std::shared_ptr<TunnelledSocket> new_socket) {
  ZUZA_DCHECK_CORE_LOCKED();
  socket = std::move(new_socket);
  socket->SetListener(this);
  conn_flags |= kIncoming;
  state = kIncomingWaitingLogin;
  SetPeer(std::move(new_peer));
  // Bytes may have arrived with the stream's opening, before this listener.
  const std::shared_ptr<PeerConnection> self = shared_from_this();
  OnSocketData();
  OnStateChanged(socket.get());
}

void PeerConnection::SetPeer(std::shared_ptr<VavoPeer> new_peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  peer = std::move(new_peer);
  if (!peer) return;
  peer_id = peer->GetPeerID();
  name = FormatString("[0x%04X] \"%s\"", static_cast<unsigned>(peer_id.ShortId()), peer->GetAddressString().c_str());
  pending_limit =
      std::max(MinPendingBytes(), std::min(peer->GetSpeedMeter().GetDownSpeed(), MaxPendingBytes()));
}

void PeerConnection::SetTorrent(TorrentFile* new_torrent) {
  ZUZA_DCHECK_CORE_LOCKED();
  torrent = new_torrent;
  if (!torrent) return;
  piece_count = torrent->piece_count;
  if (piece_count > 0) {
    peer_bits.assign(PieceBitmapBytes(piece_count), 0);
    announced.assign(PieceBitmapBytes(piece_count), 0);
  }
  torrent->connections.push_back(shared_from_this());
  torrent->unload_when_idle = true;
  pending_limit = std::max(pending_limit, MinPendingBytes());
}

uint64_t PeerConnection::MinPendingBytes() const {
  const uint64_t min_queue = ByteSetting(main_settings->peer_min_queue.load(std::memory_order_relaxed));
  if (!torrent || torrent->range_span <= 1) return min_queue;
  return std::max(min_queue, torrent->range_span * torrent->piece_length);
}

uint64_t PeerConnection::MaxPendingBytes() const {
  return ByteSetting(main_settings->peer_max_queue.load(std::memory_order_relaxed));
}

void PeerConnection::SendMessage(PeerMessageId id, std::span<const uint8_t> payload) {
  if (!socket) return;
  const uint64_t length = payload.size() + 1;
  ArenaSpan span = socket->AllocSpan(length + 4);
  uint8_t* out = span.data();
  out[0] = static_cast<uint8_t>(length >> 24);
  out[1] = static_cast<uint8_t>(length >> 16);
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  out[4] = static_cast<uint8_t>(id);
  std::copy(payload.begin(), payload.end(), out + 5);
  socket->Send(std::move(span));
  last_activity = CachedNow();
}

void PeerConnection::SendRaw(std::span<const uint8_t> bytes) {
  if (!socket) return;
  ArenaSpan span = socket->AllocSpan(bytes.size());
  std::copy(bytes.begin(), bytes.end(), span.data());
  socket->Send(std::move(span));
  last_activity = CachedNow();
}

void PeerConnection::OnData(TunnelledSocket* /*socket*/) { OnSocketData(); }

void PeerConnection::OnSocketData() {
  // A dispatched frame may drop the last other reference.
  const std::shared_ptr<PeerConnection> self = shared_from_this();
  last_activity = CachedNow();
  while (!IsClosed() && Step()) {
  }
}

void PeerConnection::OnStateChanged(TunnelledSocket* changed) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<PeerConnection> self = shared_from_this();
  if (changed && !IsClosed()) {
    const DataPipe::State socket_state = changed->state();
    if (socket_state == DataPipe::State::kFailed || socket_state == DataPipe::State::kClosed) {
      Disconnect("closed virtual socket", true);
    }
  }
  while (!IsClosed() && Step()) {
  }
}

void PeerConnection::ResumeConnect() {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<PeerConnection> self = shared_from_this();
  while (!IsClosed() && Step()) {
  }
}

void PeerConnection::Disconnect(std::string_view reason, bool error) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (IsClosed()) return;
  flags |= kClosed;
  const int32_t socket_error = socket ? static_cast<int32_t>(socket->error().code) : 0;
  if (!reason.empty()) {
    const std::string text(reason);
    Log("disconnect - reason: \"%s\", error: %d)", text.c_str(), socket_error);
  }
  flags &= static_cast<uint8_t>(~kHandshakeCompleted);
  // Reads still in flight find the connection closed and send nothing.
  RejectQueuedRequests(false);
  if (torrent) {
    const bool had_socket_error = !pending.empty() && socket_error != 0;
    ReleaseMetadataRequests();
    std::vector<ChunkID> released;
    released.swap(pending);
    for (const ChunkID& chunk : released) torrent->ReleaseChunkRequest(chunk, false);
    if ((flags & kMetadataSource) != 0) torrent->ChooseMetadataSource(false);
    if (!peer_bits.empty() && piece_count > 0) torrent->UpdateAvailability(peer_bits, -1);
    PeerConnectionChange change;
    // The folder keys the peer's downloads by the tree entry's serial; the
    // torrent's own copy of the entry has none.
    change.download_index = static_cast<uint32_t>(torrent->entry_ref.serial);
    change.failed = error;
    change.disconnected = true;
    change.reason = std::string(reason);
    change.socket_error = had_socket_error;
    PostThreadMessage(std::make_unique<VavoPeerDisconnectThreadMessage>(peer, torrent->controller,
                                                                        torrent->entry_ref, std::move(change)));
    peer_bits.clear();
    piece_count = 0;
    torrent = nullptr;
    peer.reset();
  }
  if (socket) socket->Close();
}

void PeerConnection::CloseTunnel(VAVO_ERROR code, const std::string& cause) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!socket) return;
  const std::shared_ptr<TunnelledSocket> held = socket;
  // The tunnel's end would disconnect this connection as a closed stream;
  // the caller gives the real reason instead.
  held->SetListener(nullptr);
  held->CloseTunnel(code, "peer wire " + name + ": " + cause);
}

bool PeerConnection::AwaitsAnswer(const TunnelledSocket&) const {
  if (IsClosed()) return false;
  return state == kOutgoingLoginSent || !pending.empty() || !metadata_requests.empty();
}

bool PeerConnection::Unparsable(const char* what) {
  unparsable = what;
  return false;
}

void PeerConnection::Log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kMasked, kLogFiles, format, args, "PC[%p][%p] ", static_cast<const void*>(this),
             static_cast<const void*>(torrent));
  va_end(args);
}

}  // namespace zuza
