// The grouping of a torrent file's pieces into ranges.

#include <algorithm>

#include "disk_cache/disk_io_cache.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file.h"

namespace zuza {

uint64_t TorrentFile::RangeStart(uint64_t piece) const {
  const uint64_t span = range_span != 0 ? range_span : 1;
  return piece - piece % span;
}

uint64_t TorrentFile::RangeEnd(uint64_t first) const {
  const uint64_t span = range_span != 0 ? range_span : 1;
  return std::min(first + span, piece_count);
}

uint64_t TorrentFile::RangeBytes(uint64_t first) const {
  uint64_t bytes = 0;
  for (uint64_t piece = first; piece < RangeEnd(first); ++piece) bytes += storage->GetPieceLength(piece);
  return bytes;
}

bool TorrentFile::IsRangeSet(std::span<const uint8_t> bits, uint64_t first) const {
  for (uint64_t piece = first; piece < RangeEnd(first); ++piece) {
    if (!TestPieceBit(bits, piece)) return false;
  }
  return true;
}

bool TorrentFile::IsRangeIdle(uint64_t first) const {
  for (uint64_t piece = first; piece < RangeEnd(first); ++piece) {
    const DownloadPiece* download = piece < piece_states.size() ? piece_states[piece].download : nullptr;
    if (!download || download->unrequested != download->chunk_count) return false;
  }
  return true;
}

bool TorrentFile::IsRangeCached(uint64_t first) const {
  if (!disk_cache) return false;
  for (uint64_t piece = first; piece < RangeEnd(first); ++piece) {
    if (!disk_cache->Find(this, piece)) return false;
  }
  return true;
}

}  // namespace zuza
