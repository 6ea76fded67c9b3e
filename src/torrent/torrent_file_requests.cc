// The records of pieces being fetched: their creation, the chunk requests
// they hand to connections and take back, and their resets and release.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk_cache/disk_io_cache.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

constexpr uint8_t kNotDownloading = static_cast<uint8_t>(~PieceState::kDownloading);

}  // namespace

DownloadPiece* TorrentFile::GetDownloadPiece(uint64_t piece) const {
  if (piece >= piece_count || piece >= piece_states.size()) return nullptr;
  return piece_states[piece].download;
}

DownloadPiece* TorrentFile::CreateDownloadPiece(uint64_t piece, uint64_t chunk_size) {
  auto download = std::make_unique<DownloadPiece>();
  download->index = piece;
  download->length = storage->GetPieceLength(piece);
  download->block_size = download->length < chunk_size ? std::max(kDefaultChunkSize, download->length) : chunk_size;
  download->chunk_count = (download->length + download->block_size - 1) / download->block_size;
  download->unrequested = download->chunk_count;
  download->unwritten = download->chunk_count;
  download->outstanding = download->chunk_count;
  download->chunks.resize(download->chunk_count);
  ClearPieceBit(unstarted_bits, piece);
  SetPieceBit(requestable_bits, piece);
  DownloadPiece* made = download.get();
  partial_pieces.push_back(std::move(download));
  piece_states[piece].flags |= PieceState::kDownloading;
  piece_states[piece].download = made;
  return made;
}

uint64_t TorrentFile::RequestChunks(const std::shared_ptr<PeerConnection>& connection, DownloadPiece& download,
                                    std::span<ChunkID> out, int32_t& budget, uint64_t remaining) {
  download.last_request_time = CachedNowSeconds.load(std::memory_order_relaxed);
  remaining = std::min<uint64_t>(remaining, out.size());
  uint64_t written = 0;
  for (uint64_t j = 0; j < download.chunk_count && written < remaining; ++j) {
    DownloadChunk& chunk = download.chunks[j];
    if ((chunk.flags & DownloadChunk::kRequested) != 0) continue;
    ChunkID& id = out[written++];
    id = ChunkID{};
    id.piece = download.index;
    id.chunk = j;
    id.begin = j * download.block_size;
    id.length = std::min(download.block_size, download.length - id.begin);
    budget -= static_cast<int32_t>(id.length);
    if (chunk.first_requested_at == 0) chunk.first_requested_at = GetMonotonicMicroseconds();
    chunk.flags = static_cast<uint8_t>((chunk.flags | DownloadChunk::kRequested) & ~DownloadChunk::kRejected);
    chunk.requester = connection;
    if (--download.unrequested == 0) {
      if (TestPieceBit(requestable_bits, download.index)) ClearRequestable(download.index);
      return written;
    }
    if (budget < 1) break;
  }
  return written;
}

void TorrentFile::ReleaseChunkRequest(const ChunkID& id, bool rejected) {
  DownloadPiece* download = GetDownloadPiece(id.piece);
  if (!download || id.chunk >= download->chunk_count) return;
  DownloadChunk& chunk = download->chunks[id.chunk];
  // A received chunk is no longer any connection's request; a chunk not
  // requested was given back already (the piece was reset meanwhile).
  if ((chunk.flags & (DownloadChunk::kRequested | DownloadChunk::kReceived)) != DownloadChunk::kRequested) return;
  chunk.flags &= static_cast<uint8_t>(~DownloadChunk::kRequested);
  if (rejected) chunk.flags |= DownloadChunk::kRejected;
  chunk.requester.reset();
  if (download->unrequested++ == 0 && !TestPieceBit(requestable_bits, id.piece)) SetRequestable(id.piece);
  if (!InRangeMode()) {
    if (download->unrequested == download->chunk_count) FreeDownloadPiece(id.piece);
    return;
  }
  const uint64_t first = RangeStart(id.piece);
  if (!IsRangeIdle(first)) return;
  std::vector<uint64_t> range;
  for (const std::unique_ptr<DownloadPiece>& other : partial_pieces) {
    if (other->range_start == static_cast<int64_t>(first)) range.push_back(other->index);
  }
  for (const uint64_t piece : range) {
    if (disk_cache) disk_cache->Remove(this, piece);
    FreeDownloadPiece(piece);
  }
}

void TorrentFile::FreeDownloadPiece(uint64_t piece) {
  DownloadPiece* download = GetDownloadPiece(piece);
  if (!download) return;
  SetPieceBit(unstarted_bits, piece);
  PieceState& state = piece_states[piece];
  state.flags &= kNotDownloading;
  state.download = nullptr;
  const auto found = std::find_if(partial_pieces.begin(), partial_pieces.end(),
                                  [&](const std::unique_ptr<DownloadPiece>& p) { return p.get() == download; });
  if (found != partial_pieces.end()) partial_pieces.erase(found);
}

void TorrentFile::RemoveDownloadPiece(uint64_t piece) {
  DownloadPiece* download = GetDownloadPiece(piece);
  if (!download) return;
  const auto found = std::find_if(partial_pieces.begin(), partial_pieces.end(),
                                  [&](const std::unique_ptr<DownloadPiece>& p) { return p.get() == download; });
  if (!LOG_ASSERT(found != partial_pieces.end())) return;
  // Detached before the connections hear of it: a connection told that its
  // request is done may pick at once, and must find the piece neither
  // started nor unstarted.
  std::unique_ptr<DownloadPiece> owned = std::move(*found);
  partial_pieces.erase(found);
  piece_states[piece].download = nullptr;
  piece_states[piece].flags &= kNotDownloading;
  for (uint64_t chunk = 0; chunk < owned->chunk_count; ++chunk) owned->ReleaseChunkRequester(chunk);
}

void TorrentFile::ResetDownloadPiece(uint64_t piece) {
  DownloadPiece* download = GetDownloadPiece(piece);
  if (!download) return;
  download->unwritten = download->chunk_count;
  download->outstanding = download->chunk_count;
  download->unrequested = download->chunk_count;
  piece_contributors.erase(piece);
  // The requesters are told once the piece is fresh: each may pick again.
  std::vector<std::pair<std::shared_ptr<PeerConnection>, ChunkID>> requesters;
  for (uint64_t j = 0; j < download->chunk_count; ++j) {
    DownloadChunk& chunk = download->chunks[j];
    chunk.flags = 0;
    if (std::shared_ptr<PeerConnection> requester = chunk.requester.lock()) {
      requesters.emplace_back(std::move(requester), download->ChunkIdOf(j));
    }
    chunk.requester.reset();
  }
  SetRequestable(piece);
  for (const auto& [requester, id] : requesters) requester->OnRequestDone(id);
}

void TorrentFile::ResetFailedPiece(uint64_t piece) {
  if (!InRangeMode()) {
    ResetDownloadPiece(piece);
    return;
  }
  const DownloadPiece* failed = GetDownloadPiece(piece);
  if (!LOG_ASSERT(failed)) return;
  const uint64_t block_size = failed->block_size;
  const uint64_t first = RangeStart(piece);
  for (uint64_t i = first; i < RangeEnd(first); ++i) {
    if (GetDownloadPiece(i)) continue;
    if (TestPieceBit(have_bits, i)) ClearHave(i);
    CreateDownloadPiece(i, block_size)->range_start = static_cast<int64_t>(first);
  }
  // The range is assembled again from nothing in a buffer of its own: the
  // old one may be unpinned or partly dropped.
  if (!ReserveRange(first)) {
    Log("no cache for range %d, released", static_cast<int>(first));
    for (uint64_t i = first; i < RangeEnd(first); ++i) {
      RemoveDownloadPiece(i);
      piece_contributors.erase(i);
      SetPieceBit(unstarted_bits, i);
      SetRequestable(i);
    }
    return;
  }
  for (uint64_t i = first; i < RangeEnd(first); ++i) ResetDownloadPiece(i);
}

bool TorrentFile::ReserveRange(uint64_t first) {
  if (!disk_cache) return false;
  // Nothing of a range that is fetched again is worth keeping, and the
  // cache takes a range only when none of its pieces is indexed.
  for (uint64_t piece = first; piece < RangeEnd(first); ++piece) disk_cache->Remove(this, piece);
  return disk_cache->InsertRange(this, first, RangeEnd(first), piece_length);
}

}  // namespace zuza
