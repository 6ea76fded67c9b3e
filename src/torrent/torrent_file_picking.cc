// Which chunks a connection requests next: the chunk size for its peer,
// the pieces started first, then new ranges by the peer's recent
// announcements and rarity, ties broken at random; and the pieces that
// share a hash, fetched once.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "base/log.h"
#include "disk_cache/disk_io_cache.h"
#include "settings/settings_values.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/shuffle_generator.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

constexpr char kSourceName[] = "torrent/TorrentFile";
// More started pieces than this: finish them before starting others.
constexpr size_t kMaxStartedPieces = 20;
// Fewer present pieces than this: finish started pieces first, so that
// something can be served soon.
constexpr uint64_t kFewPresentPieces = 4;

bool PeerHas(std::span<const uint8_t> bits, uint64_t piece) {
  return piece / 8 < bits.size() && TestPieceBit(bits, piece);
}

// A range that may be started for the peer.
struct Candidate {
  uint64_t first = 0;
  bool recent = false;
  uint32_t key = 0;
};

bool SameGroup(const Candidate& a, const Candidate& b) { return a.recent == b.recent && a.key == b.key; }

// Groups of equal standing are shuffled so that peers spread over the
// pieces; the last candidate of a shuffled group keeps its place. A group
// of one or two inside the list keeps its order.
void ShuffleGroups(std::vector<Candidate>& candidates) {
  size_t begin = 0;
  while (begin < candidates.size()) {
    size_t end = begin + 1;
    while (end < candidates.size() && SameGroup(candidates[begin], candidates[end])) ++end;
    if (end == candidates.size() || end - begin > 2) {
      std::minstd_rand0 generator = MakeShuffleGenerator();
      std::shuffle(candidates.begin() + static_cast<std::ptrdiff_t>(begin),
                   candidates.begin() + static_cast<std::ptrdiff_t>(end - 1), generator);
    }
    begin = end;
  }
}

}  // namespace

uint64_t TorrentFile::PickChunkSize(uint64_t piece_size, int64_t max_chunk, uint64_t max_request, uint64_t rate) {
  uint64_t size = std::min<uint64_t>(piece_size, kDefaultChunkSize);
  if (max_chunk <= 0) {
    size = std::min(max_request, piece_size);
  } else {
    const uint64_t limit = std::min({max_request, static_cast<uint64_t>(max_chunk), piece_size});
    if (rate > static_cast<uint64_t>(max_chunk) && limit >= 2 * kDefaultChunkSize) {
      size = 2 * kDefaultChunkSize;
      while (size * 2 <= limit) size *= 2;
    }
  }
  // A peer that announced no limit (or 0) would give chunks of nothing.
  return std::max(kDefaultChunkSize, size - size % kDefaultChunkSize);
}

bool TorrentFile::RequestFromStartedPieces(const std::shared_ptr<PeerConnection>& connection,
                                           std::span<const uint8_t> peer_bits, std::span<ChunkID> out,
                                           uint64_t& count, int32_t& budget, uint64_t max_count) {
  std::vector<uint64_t> started;
  for (const std::unique_ptr<DownloadPiece>& download : partial_pieces) {
    if (download->unrequested > 0 && PeerHas(peer_bits, download->index)) started.push_back(download->index);
  }
  std::sort(started.begin(), started.end());
  for (const uint64_t piece : started) {
    DownloadPiece* download = GetDownloadPiece(piece);
    if (!download || download->unrequested == 0) continue;
    count += RequestChunks(connection, *download, out.subspan(count), budget, max_count - count);
    if (count >= max_count || budget < 1) return true;
  }
  return false;
}

uint64_t TorrentFile::PickRequests(const std::shared_ptr<PeerConnection>& connection,
                                   std::span<const uint8_t> peer_bits, std::span<ChunkID> out, int32_t budget,
                                   uint64_t max_count, int64_t resume_piece, uint64_t max_request, uint64_t rate,
                                   std::span<const uint64_t> recent_haves) {
  if (state != State::kDownload) FatalAssert(kSourceName, __LINE__);
  const uint64_t size =
      PickChunkSize(piece_length, g_main_settings.max_chunk_size.load(std::memory_order_relaxed), max_request, rate);
  max_count = std::min<uint64_t>(max_count, out.size());
  uint64_t count = 0;
  if (max_count == 0 || budget < 1) return 0;

  if (resume_piece >= 0 && static_cast<uint64_t>(resume_piece) < piece_count) {
    const uint64_t first = RangeStart(static_cast<uint64_t>(resume_piece));
    for (uint64_t piece = first; piece < RangeEnd(first); ++piece) {
      DownloadPiece* download = GetDownloadPiece(piece);
      if (!download || download->unrequested == 0) continue;
      count += RequestChunks(connection, *download, out.subspan(count), budget, max_count - count);
      if (count >= max_count || budget < 1) return count;
    }
  }

  if (seeds_only) {
    for (const std::shared_ptr<PeerConnection>& other : connections) {
      if (other->peer_piece_count != piece_count) {
        seeds_only = false;
        break;
      }
    }
  }
  const bool sequential = seeds_only;
  const bool started_first =
      partial_pieces.size() > kMaxStartedPieces || have_count < kFewPresentPieces || sequential;
  if (started_first && RequestFromStartedPieces(connection, peer_bits, out, count, budget, max_count)) return count;

  std::vector<uint64_t> recent(recent_haves.begin(), recent_haves.end());
  std::sort(recent.begin(), recent.end());
  std::vector<Candidate> candidates;
  const uint64_t span = range_span != 0 ? range_span : 1;
  for (uint64_t first = 0; first < piece_count; first += span) {
    const uint64_t end = RangeEnd(first);
    Candidate candidate{first, false, UINT32_MAX};
    bool wanted = true;
    for (uint64_t piece = first; piece < end && wanted; ++piece) {
      const PieceState& piece_state = piece_states[piece];
      // Unstarted, not only without a record: a piece on its way to present
      // (or being copied from local data) is in neither.
      wanted = PeerHas(peer_bits, piece) && !piece_state.download && TestPieceBit(unstarted_bits, piece) &&
               !TestPieceBit(have_bits, piece);
      const uint32_t key = 2u * piece_state.availability + ((piece_state.flags & PieceState::kDownloading) != 0);
      candidate.key = std::min(candidate.key, key);
    }
    if (!wanted) continue;
    const auto at = std::lower_bound(recent.begin(), recent.end(), first);
    candidate.recent = at != recent.end() && *at < end;
    candidates.push_back(candidate);
  }
  if (!sequential) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.recent != b.recent) return a.recent;
      return a.key < b.key;
    });
    ShuffleGroups(candidates);
  }

  for (const Candidate& candidate : candidates) {
    const uint64_t end = RangeEnd(candidate.first);
    if (InRangeMode() && !ReserveRange(candidate.first)) return count;
    for (uint64_t piece = candidate.first; piece < end; ++piece) {
      // A piece marked while this range was started is skipped too.
      if ((piece_states[piece].flags & PieceState::kDuplicate) != 0) continue;
      DownloadPiece* download = CreateDownloadPiece(piece, size);
      download->range_start = InRangeMode() ? static_cast<int64_t>(candidate.first) : -1;
      MarkDuplicatePieces(piece);
    }
    for (uint64_t piece = candidate.first; piece < end; ++piece) {
      if ((piece_states[piece].flags & PieceState::kDuplicate) != 0) continue;
      DownloadPiece* download = GetDownloadPiece(piece);
      if (!download) continue;
      count += RequestChunks(connection, *download, out.subspan(count), budget, max_count - count);
      if (count >= max_count || budget < 1) return count;
    }
  }
  if (!started_first) RequestFromStartedPieces(connection, peer_bits, out, count, budget, max_count);
  return count;
}

void TorrentFile::MarkDuplicatePieces(uint64_t piece) {
  if (InRangeMode() || (flags & kHasMetadata) == 0 || prefer_net_over_disk) return;
  if (!pieces.HasHash(piece)) return;
  for (const uint64_t other : pieces.FindByHash(pieces.records[piece].hash)) {
    if (other == piece || other >= piece_states.size()) continue;
    uint8_t& other_flags = piece_states[other].flags;
    if ((other_flags & PieceState::kDuplicate) != 0) continue;
    Log("Will not request piece %z, same as %z", other, piece);
    other_flags |= PieceState::kDuplicate;
  }
}

}  // namespace zuza
