// A peer connection's block requests to the peer: the pipeline it keeps
// full, the blocks that answer it and the rejects that empty it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/byte_copy.h"
#include "discovery/tunnelled_socket.h"
#include "file_jobs/traffic_stat_listener.h"
#include "peers/vavo_peer.h"
#include "platform/monotonic_clock.h"
#include "platform/speed_meter.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/file_storage.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_message_id.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

bool SameBlock(const ChunkID& chunk, uint64_t piece, uint64_t begin, uint64_t length) {
  return chunk.piece == piece && chunk.begin == begin && chunk.length == length;
}

double SettingWithin(const std::shared_ptr<TransferSettings>& settings, size_t id, double fallback, double low,
                     double high) {
  const double value = settings ? settings->Get<double>(id) : fallback;
  return std::clamp(value, low, high);
}

}  // namespace

bool PeerConnection::IsRequested(uint64_t piece, uint64_t chunk) const {
  return std::any_of(pending.begin(), pending.end(),
                     [&](const ChunkID& id) { return id.piece == piece && id.chunk == chunk; });
}

void PeerConnection::RequestMore() {
  if (!torrent || IsClosed() || torrent->state != BaseTorrentFile::State::kDownload || no_download ||
      (flags & kInterested) == 0) {
    return;
  }
  const double lowat = SettingWithin(settings, kPeerPendingLowat, 0.8, 0.1, 1.0);
  const uint64_t outstanding = pending.size() + unwritten.size();
  const uint64_t count_mark = std::max<uint64_t>(static_cast<uint64_t>(peer_reqq * lowat), 1);
  if (outstanding >= count_mark) return;
  const uint64_t in_flight = static_cast<uint64_t>(std::max<int64_t>(pending_bytes, 0));
  const uint64_t byte_mark = std::max(static_cast<uint64_t>(static_cast<double>(pending_limit) * lowat), MinPendingBytes());
  if (in_flight >= byte_mark || in_flight >= pending_limit) return;
  if (peer && peer->IsChoked()) return;
  if (static_cast<uint64_t>(peer_reqq) <= outstanding) return;
  const uint64_t n = static_cast<uint64_t>(peer_reqq) - outstanding;
  std::vector<ChunkID> picked(n);
  const uint64_t rate = peer ? peer->GetSpeedMeter().GetDownSpeed() : 0;
  const std::vector<uint64_t> haves(recent_haves.begin(), recent_haves.end());
  const uint64_t budget = pending_limit - in_flight;
  const uint64_t k = std::min<uint64_t>(
      n, torrent->PickRequests(shared_from_this(), peer_bits, picked,
                               static_cast<int32_t>(std::min<uint64_t>(budget, INT32_MAX)), n, last_piece,
                               static_cast<uint64_t>(std::max<int64_t>(peer_max_req, 0)), rate, haves));
  if (k == 0) {
    pending_limit = 0;
    return;
  }
  if (socket) socket->set_download_flag(true);
  for (uint64_t i = 0; i < k && !IsClosed() && torrent; ++i) RequestBlock(picked[i]);
}

void PeerConnection::RequestBlock(ChunkID chunk) {
  if (!torrent) return;
  const DownloadPiece* download = torrent->GetDownloadPiece(chunk.piece);
  if (!download || chunk.chunk >= download->chunks.size() ||
      (download->chunks[chunk.chunk].flags & DownloadChunk::kReceived) != 0) {
    return;
  }
  chunk.sent_at = GetMonotonicMicroseconds();
  chunk.received_at_send = total_received;
  last_piece = static_cast<int64_t>(chunk.piece);
  pending.push_back(chunk);
  pending_bytes += static_cast<int64_t>(chunk.length);
  Log("Requesting %d:%d->%d pending:%d/%d", LogInt(chunk.piece), LogInt(chunk.begin), LogInt(chunk.length),
      LogInt(pending.size()), LogInt(unwritten.size()));
  SendRequest(chunk);
}

void PeerConnection::SendRequest(const ChunkID& chunk) {
  uint8_t payload[12];
  WriteBigEndian32(payload, chunk.piece);
  WriteBigEndian32(payload + 4, chunk.begin);
  WriteBigEndian32(payload + 8, chunk.length);
  SendMessage(PeerMessageId::kRequest, payload);
}

bool PeerConnection::OnPiece(uint64_t piece, uint64_t begin, std::span<const uint8_t> block) {
  const uint64_t length = block.size();
  if (torrent->traffic_listener) torrent->traffic_listener->OnBytesReceived(length);
  if (piece >= piece_count || !torrent->storage || begin + length > torrent->storage->GetPieceLength(piece)) {
    Log("Got invalid piece: %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
    return false;
  }
  const auto found =
      std::find_if(pending.begin(), pending.end(), [&](const ChunkID& id) { return SameBlock(id, piece, begin, length); });
  if (found == pending.end()) {
    Log("Got unrequested piece : %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
    return true;
  }
  ChunkID chunk = *found;
  pending.erase(found);
  Log("Got Piece: %d:%d->%d rtt:%d", LogInt(piece), LogInt(begin), LogInt(length),
      LogInt(GetMonotonicMicroseconds() - chunk.sent_at));
  UpdateSpeed(chunk);
  DownloadPiece* download = torrent->GetDownloadPiece(piece);
  if (!download) {
    Log("Got unwanted piece %d:%d->%d (dp==null)", LogInt(piece), LogInt(begin), LogInt(length));
    pending_bytes = std::max<int64_t>(pending_bytes - static_cast<int64_t>(length), 0);
    return true;
  }
  // The block is stored from where it arrived; only an encrypted tree's
  // block needs a copy of its own to decrypt.
  std::vector<uint8_t> decrypted;
  std::span<const uint8_t> data = block;
  if (UsesEncryptedTree()) {
    decrypted.assign(block.begin(), block.end());
    if (!CryptBlock(piece, begin, decrypted)) {
      Log("Failed to decrypt piece : %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
      return false;
    }
    data = decrypted;
  }
  if (peer) {
    peer->GetSpeedMeter().Add(length, 0);
    peer->TouchDataReceived();
  }
  unwritten.push_back(chunk);
  const std::shared_ptr<PeerConnection> self = shared_from_this();
  torrent->GotChunk(download, chunk, data, self);
  if (!torrent || IsClosed()) return true;
  if (peer && peer->IsChoked()) {
    Disconnect("Choked", false);
    return true;
  }
  UpdateInterest();
  return true;
}

bool PeerConnection::OnReject(uint64_t piece, uint64_t begin, uint64_t length) {
  const auto found =
      std::find_if(pending.begin(), pending.end(), [&](const ChunkID& id) { return SameBlock(id, piece, begin, length); });
  if (found == pending.end()) {
    Log("Got Reject Unrequested!: %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
    return false;
  }
  const ChunkID chunk = *found;
  pending.erase(found);
  pending_bytes = std::max<int64_t>(pending_bytes - static_cast<int64_t>(length), 0);
  torrent->ReleaseChunkRequest(chunk, true);
  Log("Got Reject: %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
  return true;
}

void PeerConnection::OnRequestDone(const ChunkID& chunk) {
  const auto written = std::find_if(unwritten.begin(), unwritten.end(), [&](const ChunkID& id) {
    return SameBlock(id, chunk.piece, chunk.begin, chunk.length);
  });
  if (written != unwritten.end()) {
    unwritten.erase(written);
    pending_bytes = std::max<int64_t>(pending_bytes - static_cast<int64_t>(chunk.length), 0);
    RequestMore();
    return;
  }
  const auto sent = std::find_if(pending.begin(), pending.end(), [&](const ChunkID& id) {
    return SameBlock(id, chunk.piece, chunk.begin, chunk.length);
  });
  if (sent == pending.end()) return;
  pending.erase(sent);
  pending_bytes = std::max<int64_t>(pending_bytes - static_cast<int64_t>(chunk.length), 0);
}

void PeerConnection::UpdateSpeed(ChunkID& chunk) {
  total_received += chunk.length;
  const uint64_t now = GetMonotonicMicroseconds();
  const uint64_t rtt = now > chunk.sent_at ? now - chunk.sent_at : 0;
  if (rtt == 0) return;
  const uint64_t speed = (total_received - chunk.received_at_send) * 1000000 / rtt;
  if (chunk.length <= largest_block) {
    min_round_trip = min_round_trip == 0 ? rtt : std::min(min_round_trip, rtt);
  } else {
    largest_block = chunk.length;
    min_round_trip = rtt;
  }
  max_speed = std::max(max_speed, speed);
  const double factor = SettingWithin(settings, kPeerQueueFactor, 2.0, 0.1, 20.0);
  pending_limit =
      std::max(MinPendingBytes(),
               std::min(MaxPendingBytes(), static_cast<uint64_t>(static_cast<double>(speed) * factor)));
  Log("speed:%Lu/%Lu rtt:%Lu/%Lu pend:%u", speed, max_speed, rtt, min_round_trip, static_cast<unsigned>(pending_limit));
}

}  // namespace zuza
