// A torrent file's piece hashing: the verdict on a downloaded piece, the
// step that makes a verified piece present for the folder and the peers,
// and the re-check of a piece a peer reports as bad.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/core_sequence.h"
#include "crypto/hash.h"
#include "disk_cache/disk_io_cache.h"
#include "entry_errors/block_file_entry_error.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "jobs/worker_pool.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "torrent/file_storage.h"
#include "torrent/hash_job.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/read_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

int64_t Milliseconds(uint64_t from_us, uint64_t to_us) {
  return to_us > from_us ? static_cast<int64_t>((to_us - from_us) / 1000) : 0;
}

}  // namespace

void TorrentFile::QueueHashJob(uint64_t offset, uint64_t length, std::shared_ptr<DiskBuffer> buffer,
                               FileStorageFileType type, HashCompletion done) {
  // Runs on the core thread, from a read's completion or directly.
  auto hash = [this, offset, done](std::shared_ptr<DiskBuffer> data) {
    std::shared_ptr<WorkerPool> pool = worker_pool.lock();
    if (!LOG_ASSERT(pool && key)) return;
    Worker::JobPtr job(new HashJob(this, key->GetHashProvider().NewPieceHasher(), offset, std::move(data), done));
    pool->AddJob(job);
  };
  if (buffer) {
    hash(std::move(buffer));
    return;
  }
  if (disk_cache && disk_cache->GetLimitBytes() != 0) Log("cache miss (hash) for piece at offset %Lu", offset);
  std::shared_ptr<DiskBuffer> read = DiskBuffer::Allocate(length);
  auto completion = [this, read, hash = std::move(hash), done = std::move(done)](uint32_t result) {
    if (removed) return;
    if (result != 0) {
      done(ByteVector(), result, read);
      return;
    }
    hash(read);
  };
  QueueDiskJob(TorrentJobPtr(new ReadJob(this, std::move(completion), offset, read, type)), false);
}

void TorrentFile::HavePiece(uint64_t piece, bool completion_check) {
  if (!LOG_ASSERT(piece < piece_count)) return;
  if (TestPieceBit(have_bits, piece)) {
    Log("already have piece %z", piece);
    return;
  }
  last_activity = CachedNowSeconds.load(std::memory_order_relaxed);
  SetHave(piece);
  piece_states[piece].flags &= static_cast<uint8_t>(~PieceState::kDownloading);

  // A copy holds every connection for its calls: a connection that finds
  // itself useless disconnects and leaves the list.
  const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
  for (const std::shared_ptr<PeerConnection>& connection : walk) {
    if (connection->IsLoggedIn()) connection->SendHave(piece);
  }
  for (const std::shared_ptr<PeerConnection>& connection : walk) {
    if (connection->IsLoggedIn() && connection->CheckUseful()) connections.remove(connection);
  }
  UpdatePercentCompleted();

  if (!completion_check || have_count < piece_count) return;
  if ((flags & kHasMetadata) != 0 || !hash_required) {
    SetupPostDownloadWork(false);
    return;
  }
  // The entry's hash, not the metadata's: an entry adopted from a peer
  // carries the hash before any metadata is known.
  if (entry.file_hash.IsEmpty()) {
    Log("Have all pieces, waiting for file entry with non-empty file hash to request and verify metadata");
    return;
  }
  flags |= kMetadataWanted;
  ChangeState(State::kRecMetadata);
  AskConnectionsForMetadata();
}

void TorrentFile::PieceHashed(uint64_t piece, const ByteVector& hash, uint32_t hash_error) {
  if (error) return;
  DownloadPiece* download = GetDownloadPiece(piece);
  if (!download) {
    Log("piece download aborted while hashing piece %z", piece);
    return;
  }
  // Reset meanwhile (a range fetched again): this digest is of old data.
  if (download->unwritten != 0 || (InRangeMode() && download->unrequested > 0)) return;
  if (hash_error != 0) {
    if (LOG_ASSERT(controller)) {
      SetFileEntryErrorInternal(std::make_shared<BadPieceFileEntryError>(
          controller->settings(), entry_ref, piece, static_cast<int32_t>(hash_error)));
    }
    return;
  }
  PieceInfo& record = pieces.records[piece];
  if (record.hash.empty()) {
    // Without metadata every piece passes; the metadata is built from these.
    record.local_hash = hash;
  } else if (hash != record.hash) {
    Log("*** PIECE %d FAILED HASH CHECK, %O != %O", static_cast<int>(piece),
        static_cast<const StringSerializable*>(&hash), static_cast<const StringSerializable*>(&record.hash));
    ++hash_failures;
    wasted_bytes += download->length;
    const std::vector<PeerID> contributors = piece_contributors[piece];
    const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
    for (const PeerID& contributor : contributors) {
      for (const std::shared_ptr<PeerConnection>& connection : walk) {
        if (!connection->IsLoggedIn() || connection->peer_id != contributor) continue;
        Log("sending bad piece %u to peer [%4X]", static_cast<unsigned>(piece),
            static_cast<unsigned>(connection->peer_id.ShortId()));
        connection->SendBadPiece(piece);
      }
    }
    // The piece's entry holds the bad bytes: it is staged afresh (a range
    // gets a new buffer from the reset).
    if (!InRangeMode() && disk_cache) disk_cache->Remove(this, piece);
    ResetFailedPiece(piece);
    return;
  }
  piece_contributors.erase(piece);
  Log("piece %z complete (downloaded) %s %s", piece, GetLoadText().c_str(), DownloadStatsText(*download).c_str());
  RemoveDownloadPiece(piece);
  HavePiece(piece, true);
  if (InRangeMode()) {
    const uint64_t first = RangeStart(piece);
    if (disk_cache && IsRangeSet(have_bits, first)) disk_cache->Unpin(this, first);
    if (range_span > 1) return;
  }
  CheckDuplicatePieces(piece);
}

std::string TorrentFile::DownloadStatsText(const DownloadPiece& download) const {
  uint64_t first_request = 0;
  uint64_t last_receipt = 0;
  for (const DownloadChunk& chunk : download.chunks) {
    if (chunk.first_requested_at != 0 && (first_request == 0 || chunk.first_requested_at < first_request)) {
      first_request = chunk.first_requested_at;
    }
    last_receipt = std::max(last_receipt, chunk.received_at);
  }
  char part[64];
  std::snprintf(part, sizeof(part), "dl:%d t:%d c:%d", static_cast<int>(Milliseconds(first_request, last_receipt)),
                static_cast<int>(Milliseconds(first_request, GetMonotonicMicroseconds())),
                static_cast<int>(download.block_size >> 10));
  std::string text = part;
  for (const DownloadChunk& chunk : download.chunks) {
    std::snprintf(part, sizeof(part), " %02X:%d", static_cast<unsigned>(chunk.supplier),
                  static_cast<int>(Milliseconds(chunk.first_requested_at, chunk.received_at)));
    text += part;
  }
  return text;
}

void TorrentFile::OnBadPieceFromPeer(const std::shared_ptr<PeerConnection>& /*connection*/, uint64_t piece) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (piece >= piece_count || !storage) return;
  // A report is only a claim: without the piece's hash there is nothing to
  // check the bytes on disk against, and the claim changes nothing.
  if (!pieces.HasHash(piece)) {
    Log("ignoring bad piece %u report, the piece has no hash to verify it", static_cast<unsigned>(piece));
    return;
  }
  const FileStorageFileType type = state == State::kSeed ? FileStorageFileType::kOriginal : FileStorageFileType::kSuffix;
  auto verify = [this, piece](const ByteVector& hash, uint32_t hash_error, std::shared_ptr<DiskBuffer>) {
    if (hash_error != 0) {
      Log("Verify bad piece hash");
      if (!error && LOG_ASSERT(controller)) {
        SetFileEntryErrorInternal(std::make_shared<BadPieceFileEntryError>(
            controller->settings(), entry_ref, piece, static_cast<int32_t>(hash_error)));
      }
      return;
    }
    // The table may have lost its hashes while the piece was read.
    if (piece >= piece_count || removed || !pieces.HasHash(piece) || hash == pieces.records[piece].hash) return;
    VavoFileEntry* live = entry_ref.Resolve();
    if (state == State::kSeed) {
      if (!error && controller) {
        SetFileEntryErrorInternal(
            std::make_shared<BadPieceFileEntryError>(controller->settings(), entry_ref, piece, 2));
      }
      if (live) live->flags |= VavoFileEntry::kChanged;
      if (controller && live) controller->MarkEntryChangedOnDisk(live);
    } else if (TestPieceBit(have_bits, piece)) {
      if (!error && controller) {
        SetFileEntryErrorInternal(
            std::make_shared<BadPieceFileEntryError>(controller->settings(), entry_ref, piece, 2));
      }
      if (controller && live) controller->NotifyEntryUpdated(live);
      // The file changed under the hashes collected so far.
      indexing_job.reset();
    } else {
      Log("badPiece request for missing piece %u", static_cast<unsigned>(piece));
    }
  };
  QueueHashJob(piece * piece_length, storage->GetPieceLength(piece), nullptr, type, std::move(verify));
}

}  // namespace zuza
