// A peer connection serving the peer's block requests: from the disk cache
// when the whole range is there, otherwise through disk reads issued in
// order and answered on the core thread.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/byte_copy.h"
#include "base/bytevector.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "discovery/tunnelled_socket.h"
#include "disk_cache/disk_io_cache.h"
#include "file_jobs/traffic_stat_listener.h"
#include "files/disk_buffer.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "net/arena_span.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/speed_meter.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_message_id.h"
#include "torrent/peer_request.h"
#include "torrent/torrent_file.h"

namespace zuza {

bool PeerConnection::OnRequest(uint64_t piece, uint64_t begin, uint64_t length) {
  if (piece >= piece_count || length == 0 || length > kMaxRequestLength || !torrent->storage) return false;
  const uint64_t piece_length = torrent->storage->GetPieceLength(piece);
  if (begin >= piece_length || begin + length > piece_length) return false;
  // The tunnel weighs its streams by what they carry.
  if (socket) socket->set_upload_flag(true);
  if (ServeFromCache(piece, begin, length)) return true;
  if (piece >= torrent->have_bits.size() * 8 || !TestPieceBit(torrent->have_bits, piece)) {
    Log("Got request I don't have: %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
    // A piece this side announced and then lost (a reset range, a failed
    // recheck) leaves a correct peer asking for it: it is answered, not
    // punished.
    if (piece < announced.size() * 8 && TestPieceBit(announced, piece)) {
      SendReject(piece, begin, length);
      return true;
    }
    return false;
  }
  if (peer_requests.size() >= kMaxPeerRequests) {
    Log("Too many requests: %z, rejecting %z:%z->%z", static_cast<uint64_t>(peer_requests.size()), piece, begin,
        length);
    ++rejected_requests;
    SendReject(piece, begin, length);
    return true;
  }
  auto request = std::make_shared<PeerRequest>();
  request->piece = piece;
  request->begin = begin;
  request->length = length;
  request->received_at = GetMonotonicMicroseconds();
  peer_requests.push_back(std::move(request));
  ProcessPeerRequest();
  return true;
}

bool PeerConnection::ServeFromCache(uint64_t piece, uint64_t begin, uint64_t length) {
  const std::shared_ptr<CachePiece> cached = torrent->FindCachedPiece(piece);
  if (!cached) return false;
  const uint8_t* bytes = cached->GetReadPtr(begin, length);
  if (!bytes) return false;
  Log("Got request I have in cache: %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
  torrent->bytes_uploaded_from_cache += length;
  SendPiece(piece, begin, std::span<const uint8_t>(bytes, length));
  return true;
}

void PeerConnection::ProcessPeerRequest() {
  if (!torrent || IsClosed()) return;
  const uint64_t max_queue = MaxPendingBytes();
  uint64_t unsent = 0;
  // A copy of the requests still to read: a read may complete (and change
  // the queue) within ReadChunk. Only those: the queue holds every request
  // whose read is under way, which a copy per answered block would take
  // reference by reference.
  std::vector<std::shared_ptr<PeerRequest>> queued;
  for (const std::shared_ptr<PeerRequest>& request : peer_requests) {
    if (request->read_issued) {
      unsent += request->length;
    } else {
      queued.push_back(request);
    }
  }
  for (const std::shared_ptr<PeerRequest>& request : queued) {
    // A read answered within ReadChunk may have issued it already.
    if (request->read_issued) continue;
    if (unsent > 0 && unsent + request->length > max_queue) break;
    if (!torrent || IsClosed()) return;
    request->read_issued = true;
    unsent += request->length;
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    const uint64_t offset = request->piece * torrent->piece_length + request->begin;
    ChunkRead read = torrent->ReadChunk(offset, request->length, [weak, request](uint32_t result) {
      if (const std::shared_ptr<PeerConnection> connection = weak.lock()) connection->OnPeerRequestRead(request, result);
    });
    request->data = std::move(read.holder);
    request->bytes = read.data;
  }
}

void PeerConnection::OnPeerRequestRead(const std::shared_ptr<PeerRequest>& request, uint32_t result) {
  if (IsClosed() || !torrent) return;
  const auto found = std::find(peer_requests.begin(), peer_requests.end(), request);
  if (found != peer_requests.end()) peer_requests.erase(found);
  if (result != 0 || !request->data || !request->bytes) {
    SendReject(request->piece, request->begin, request->length);
    Log("ReadFromDisk");
    // The torrent takes the read's error itself (TorrentFile::ReadChunk).
    return;
  }
  Log("Sending Piece %d:%d->%d t:%d", LogInt(request->piece), LogInt(request->begin), LogInt(request->length),
      LogInt(GetMonotonicMicroseconds() - request->received_at));
  SendPiece(request->piece, request->begin, std::span<const uint8_t>(request->bytes, request->length));
  ProcessPeerRequest();
}

void PeerConnection::OnCancel(uint64_t piece, uint64_t begin, uint64_t length) {
  const auto found = std::find_if(peer_requests.begin(), peer_requests.end(), [&](const auto& request) {
    return request->piece == piece && request->begin == begin && request->length == length;
  });
  if (found == peer_requests.end()) {
    Log("Got Cancel Unrequested: %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
    return;
  }
  SendReject(piece, begin, length);
  peer_requests.erase(found);
  Log("Got Cancel: %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
  ProcessPeerRequest();
}

void PeerConnection::SendReject(uint64_t piece, uint64_t begin, uint64_t length) {
  Log("Rejecting %d:%d->%d", LogInt(piece), LogInt(begin), LogInt(length));
  uint8_t payload[12];
  WriteBigEndian32(payload, piece);
  WriteBigEndian32(payload + 4, begin);
  WriteBigEndian32(payload + 8, length);
  SendMessage(PeerMessageId::kReject, payload);
}

void PeerConnection::RejectQueuedRequests(bool answer) {
  std::vector<std::shared_ptr<PeerRequest>> queued;
  queued.swap(peer_requests);
  if (!answer) return;
  for (const std::shared_ptr<PeerRequest>& request : queued) {
    SendReject(request->piece, request->begin, request->length);
  }
}

bool PeerConnection::CryptBlock(uint64_t piece, uint64_t begin, std::span<uint8_t> data) const {
  const std::shared_ptr<VavoSecret> secret = torrent->key->GetSecret();
  if (!secret || piece >= torrent->pieces.records.size()) return false;
  const ByteVector key = secret->GetContentKey();
  if (key.size() != 16) return false;
  const uint64_t piece_offset = piece * torrent->piece_length;
  // The folder digest: SHA-1 for the secrets that carry a content key.
  const std::unique_ptr<BaseHash> hasher = secret->NewPieceHasher();
  if (!hasher) return false;
  const ByteVector digest = PieceCounterNonce(*hasher, key, torrent->pieces.records[piece].hash, piece_offset);
  if (digest.empty()) return false;
  return AesCtrCrypt(data.data(), data.size(), key.data(), piece_offset + begin, digest.data());
}

void PeerConnection::SendPiece(uint64_t piece, uint64_t begin, std::span<const uint8_t> data) {
  if (!torrent || !socket) return;
  ArenaSpan span = socket->AllocSpan(13 + data.size());
  uint8_t* out = span.data();
  WriteBigEndian32(out, data.size() + 9);
  out[4] = static_cast<uint8_t>(PeerMessageId::kPiece);
  WriteBigEndian32(out + 5, piece);
  WriteBigEndian32(out + 9, begin);
  std::copy(data.begin(), data.end(), out + 13);
  if (UsesEncryptedTree() && !CryptBlock(piece, begin, std::span<uint8_t>(out + 13, data.size()))) return;
  socket->Send(std::move(span));
  const int64_t now = CachedNowSeconds.load(std::memory_order_relaxed);
  last_activity = now;
  if (peer) {
    peer->GetSpeedMeter().Add(0, data.size());
    peer->TouchDataSent();
  }
  torrent->bytes_uploaded += data.size();
  torrent->last_activity = now;
  if (torrent->traffic_listener) torrent->traffic_listener->OnBytesSent(data.size());
}

void PeerConnection::SendBadPiece(uint64_t piece) {
  Log("Bad piece %d", LogInt(piece));
  uint8_t payload[4];
  WriteBigEndian32(payload, piece);
  SendMessage(PeerMessageId::kBadPiece, payload);
}

}  // namespace zuza
