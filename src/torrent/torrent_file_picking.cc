// Which chunks a connection requests next: the chunk size for its peer,
// the pieces started first, then new ranges by the peer's recent
// announcements and rarity, ties broken at random; and the pieces that
// share a hash, fetched once.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk_cache/disk_io_cache.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/shuffle_generator.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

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

// Candidates of equal standing (the same recent flag and key), picked as one
// group: groups with a recent announcement first, then by rising key, each
// in piece order and shuffled so that peers spread over the pieces. The last
// candidate of a shuffled group keeps its place; a group of one or two that
// is not the last keeps its order.
struct Group {
  bool recent = false;
  uint32_t key = 0;
  bool shuffled = false;
  std::minstd_rand0 generator;
};

// The groups of the candidates in pick order, each shuffled group with its
// generator already drawn: every group draws one in turn, whether or not the
// pick reaches it.
std::vector<Group> OrderGroups(const std::vector<Candidate>& candidates) {
  // Ordered by (not recent, key); the value is the group's size.
  std::map<std::pair<bool, uint32_t>, size_t> sizes;
  for (const Candidate& candidate : candidates) ++sizes[{!candidate.recent, candidate.key}];
  std::vector<Group> groups;
  groups.reserve(sizes.size());
  for (auto it = sizes.begin(); it != sizes.end(); ++it) {
    Group group{!it->first.first, it->first.second, it->second > 2 || std::next(it) == sizes.end(), {}};
    if (group.shuffled) group.generator = MakeShuffleGenerator();
    groups.push_back(group);
  }
  return groups;
}

// The group's candidates in its pick order.
std::vector<uint64_t> GroupMembers(const std::vector<Candidate>& candidates, Group& group) {
  std::vector<uint64_t> members;
  for (const Candidate& candidate : candidates) {
    if (candidate.recent == group.recent && candidate.key == group.key) members.push_back(candidate.first);
  }
  if (group.shuffled && !members.empty()) std::shuffle(members.begin(), members.end() - 1, group.generator);
  return members;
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
  const uint64_t size = PickChunkSize(
      piece_length, main_settings->max_chunk_size.load(std::memory_order_relaxed), max_request, rate);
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
  // Starts the range at first and requests from it; true once the pick is
  // over.
  const auto pick_range = [&](uint64_t first) {
    const uint64_t end = RangeEnd(first);
    if (InRangeMode() && !ReserveRange(first)) return true;
    for (uint64_t piece = first; piece < end; ++piece) {
      // A piece marked while this range was started is skipped too.
      if ((piece_states[piece].flags & PieceState::kDuplicate) != 0) continue;
      DownloadPiece* download = CreateDownloadPiece(piece, size);
      download->range_start = InRangeMode() ? static_cast<int64_t>(first) : -1;
      MarkDuplicatePieces(piece);
    }
    for (uint64_t piece = first; piece < end; ++piece) {
      if ((piece_states[piece].flags & PieceState::kDuplicate) != 0) continue;
      DownloadPiece* download = GetDownloadPiece(piece);
      if (!download) continue;
      count += RequestChunks(connection, *download, out.subspan(count), budget, max_count - count);
      if (count >= max_count || budget < 1) return true;
    }
    return false;
  };
  if (sequential) {
    for (const Candidate& candidate : candidates) {
      if (pick_range(candidate.first)) return count;
    }
  } else {
    // A pick takes a few ranges: only the groups it reaches are gathered
    // and shuffled.
    for (Group& group : OrderGroups(candidates)) {
      for (const uint64_t first : GroupMembers(candidates, group)) {
        if (pick_range(first)) return count;
      }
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
