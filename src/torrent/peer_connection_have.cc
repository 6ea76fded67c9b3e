// A peer connection's piece availability: the pieces it announces, the
// pieces the peer announces, the local interest mark and the check that ends
// a connection with nothing left to exchange.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/peer_connection_change.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_message_id.h"
#include "torrent/torrent_file.h"
#include "torrent/vavo_peer_disconnect_thread_message.h"

namespace zuza {

namespace {

// The wire puts piece 0 in the most significant bit of byte 0, memory in
// the least significant.
uint8_t ReverseBits(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

// Clears every bit at or past piece_count.
void ClearSpareBits(std::vector<uint8_t>& bits, uint64_t piece_count) {
  for (uint64_t bit = piece_count; bit < bits.size() * 8; ++bit) ClearPieceBit(bits, bit);
}

uint64_t CountBits(std::span<const uint8_t> bits) {
  uint64_t count = 0;
  for (const uint8_t byte : bits) count += static_cast<uint64_t>(std::popcount(byte));
  return count;
}

bool SeedsPartialFiles(const TorrentFile& torrent) {
  return !torrent.settings || torrent.settings->Get<bool>(kSeedPartiallyCompletedFiles);
}

}  // namespace

void PeerConnection::SendPieceState() {
  if (!torrent) return;
  if (torrent->have_count == 0) {
    SendMessage(PeerMessageId::kHaveNone, {});
  } else if (torrent->have_count >= torrent->piece_count) {
    SendMessage(PeerMessageId::kHaveAll, {});
  } else if (!SeedsPartialFiles(*torrent)) {
    SendMessage(PeerMessageId::kHaveNone, {});
  } else {
    std::vector<uint8_t> wire((torrent->piece_count + 7) / 8);
    for (size_t i = 0; i < wire.size() && i < torrent->have_bits.size(); ++i) {
      wire[i] = ReverseBits(torrent->have_bits[i]);
    }
    // have_bits keeps its spare bits clear, but the wire must never carry one.
    if (torrent->piece_count % 8 != 0) {
      wire.back() = static_cast<uint8_t>(wire.back() & (0xFF00 >> (torrent->piece_count % 8)));
    }
    SendMessage(PeerMessageId::kBitfield, wire);
  }
}

void PeerConnection::SendHave(uint64_t piece) {
  if (!torrent || piece >= piece_count) return;
  if (announced.size() < PieceBitmapBytes(piece_count)) announced.resize(PieceBitmapBytes(piece_count), 0);
  if (TestPieceBit(announced, piece)) return;
  SetPieceBit(announced, piece);
  if (!SeedsPartialFiles(*torrent)) return;
  const uint8_t payload[4] = {static_cast<uint8_t>(piece >> 24), static_cast<uint8_t>(piece >> 16),
                              static_cast<uint8_t>(piece >> 8), static_cast<uint8_t>(piece)};
  SendMessage(PeerMessageId::kHave, payload);
}

void PeerConnection::OnMetadataLoaded() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!torrent) return;
  // The peer's bits stay: a have-all, bitfield or haves taken before the
  // metadata still describe the same pieces. Their old share of the
  // torrent's availability is taken out here and counted again below, so
  // the peer counts once.
  if (!peer_bits.empty() && piece_count > 0) torrent->UpdateAvailability(peer_bits, -1);
  piece_count = torrent->piece_count;
  peer_bits.resize(PieceBitmapBytes(piece_count), 0);
  if ((conn_flags & kPeerHasAll) != 0) std::fill(peer_bits.begin(), peer_bits.end(), 0xFF);
  ClearSpareBits(peer_bits, piece_count);
  announced.resize(PieceBitmapBytes(piece_count), 0);
  ClearSpareBits(announced, piece_count);
  if (IsLoggedIn()) SendExtensionHandshake();
  const uint64_t count = CountBits(peer_bits);
  if (!peer_bits.empty()) torrent->UpdateAvailability(peer_bits, 1);
  if (IsLoggedIn()) UpdateInterest();
  if (!torrent) return;
  peer_piece_count = count;
  CheckUseful();
}

void PeerConnection::TellFolderOfPeerPieces(uint64_t have, bool with_bits) {
  if (!torrent || !peer || !torrent->controller) return;
  FilesControllerListener* listener = torrent->controller->GetListener();
  VavoFileEntry* live = torrent->entry_ref.Resolve();
  if (!listener || !live) return;
  std::optional<std::span<const uint8_t>> bits;
  if (with_bits) bits = std::span<const uint8_t>(peer_bits);
  listener->UpdatePeerFileInfo(*peer, *live, static_cast<int32_t>(have), bits);
}

bool PeerConnection::OnHave(uint64_t piece) {
  if (piece >= piece_count || peer_bits.empty()) return false;
  if (TestPieceBit(peer_bits, piece)) {
    Log("Got Bad Have %d", static_cast<int>(piece));
    return true;
  }
  SetPieceBit(peer_bits, piece);
  torrent->IncrementAvailability(piece);
  if ((flags & kInterested) == 0 && torrent->state == BaseTorrentFile::State::kDownload &&
      piece < torrent->requestable_bits.size() * 8 && TestPieceBit(torrent->requestable_bits, piece)) {
    SetInterested(true);
    if (!torrent) return true;
  }
  TellFolderOfPeerPieces(peer_piece_count + 1, true);
  if (!torrent) return true;
  recent_haves.push_back(piece);
  if (recent_haves.size() > kMaxRecentHaves) recent_haves.pop_front();
  OnPeerPiecesChanged(peer_piece_count + 1, false);
  return true;
}

void PeerConnection::OnBitfield(std::span<const uint8_t> payload) {
  if (!peer_bits.empty()) torrent->UpdateAvailability(peer_bits, -1);
  std::fill(peer_bits.begin(), peer_bits.end(), 0);
  for (size_t i = 0; i < payload.size() && i < peer_bits.size(); ++i) peer_bits[i] = ReverseBits(payload[i]);
  ClearSpareBits(peer_bits, piece_count);
  const uint64_t count = CountBits(peer_bits);
  TellFolderOfPeerPieces(count, true);
  if (!torrent) return;
  OnPeerPiecesChanged(count, true);
}

void PeerConnection::OnHaveAll() {
  TellFolderOfPeerPieces(torrent->entry.total_pieces, false);
  if (!torrent) return;
  conn_flags |= kPeerHasAll;
  if (!peer_bits.empty()) torrent->UpdateAvailability(peer_bits, -1);
  std::fill(peer_bits.begin(), peer_bits.end(), 0xFF);
  ClearSpareBits(peer_bits, piece_count);
  OnPeerPiecesChanged(piece_count, true);
}

void PeerConnection::OnHaveNone() {
  if (!peer_bits.empty()) torrent->UpdateAvailability(peer_bits, -1);
  std::fill(peer_bits.begin(), peer_bits.end(), 0);
  TellFolderOfPeerPieces(0, false);
  if (!torrent) return;
  conn_flags &= static_cast<uint8_t>(~kPeerHasAll);
  OnPeerPiecesChanged(0, true);
}

void PeerConnection::OnPeerPiecesChanged(uint64_t count, bool changed) {
  if (!torrent) return;
  if (changed) {
    if (!peer_bits.empty()) torrent->UpdateAvailability(peer_bits, 1);
    if (IsLoggedIn()) UpdateInterest();
    if (!torrent) return;
  }
  peer_piece_count = count;
  CheckUseful();
}

void PeerConnection::UpdateInterest() {
  if (!torrent) return;
  bool wanted = false;
  if (torrent->state == BaseTorrentFile::State::kDownload) {
    wanted = !pending.empty();
    const size_t bytes = std::min(peer_bits.size(), torrent->requestable_bits.size());
    for (size_t i = 0; i < bytes && !wanted; ++i) wanted = (peer_bits[i] & torrent->requestable_bits[i]) != 0;
  }
  SetInterested(wanted);
}

void PeerConnection::SetInterested(bool value) {
  if (((flags & kInterested) != 0) == value) return;
  if (value) {
    flags |= kInterested;
  } else {
    flags &= static_cast<uint8_t>(~kInterested);
  }
  Log("interested: %s", value ? "true" : "false");
  if (!torrent) return;
  PeerConnectionChange change;
  // The folder keys the peer's downloads by the tree entry's serial; the
  // torrent's own copy of the entry has none.
  change.download_index = static_cast<uint32_t>(torrent->entry_ref.serial);
  change.failed = false;
  change.disconnected = !value;
  change.socket_error = false;
  PostThreadMessage(
      std::make_unique<VavoPeerDisconnectThreadMessage>(peer, torrent->controller, torrent->entry_ref, std::move(change)));
}

bool PeerConnection::CheckUseful() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!torrent || IsClosed()) return false;
  const bool torrent_has_metadata = (torrent->flags & TorrentFile::kHasMetadata) != 0;
  const bool peer_has_metadata = (flags & kCanServeMetadata) != 0;
  const bool metadata_agrees = torrent_has_metadata == peer_has_metadata;
  const bool torrent_complete = torrent->piece_count > 0 && torrent->have_count >= torrent->piece_count;
  // As for the file's completion: a file whose hash is required is not
  // finished without its metadata, even before it wants it (a file indexed
  // lazily waits for its entry's hash first), and this peer may bring both.
  const bool needs_no_metadata = torrent_has_metadata || !torrent->hash_required;
  if (torrent_complete && needs_no_metadata && peer_piece_count >= piece_count && piece_count > 0) {
    if (metadata_agrees) {
      Disconnect("Is seed", false);
      return true;
    }
    return false;
  }
  if (!metadata_agrees) return false;
  const size_t bytes = std::min(peer_bits.size(), torrent->have_bits.size());
  for (size_t i = 0; i < bytes; ++i) {
    if (peer_bits[i] != torrent->have_bits[i]) return false;
  }
  const int32_t synced_timeout = settings ? settings->Get<int32_t>(kPeerInactiveSyncedTimeout) : 30;
  const int64_t now = CachedNowSeconds.load(std::memory_order_relaxed);
  if (now - last_activity > synced_timeout) {
    Disconnect("Synced", false);
    return true;
  }
  return false;
}

}  // namespace zuza
