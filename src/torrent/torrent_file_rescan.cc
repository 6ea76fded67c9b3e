// A torrent file's full rescan: a local file read window by window and
// each window hashed. In the download file a window is compared with the
// piece at its place; in the original file (the previous version) it is
// looked up among all pieces, and the bytes between two windows are searched
// by rolling checksum for pieces that moved, each piece found being copied
// into the download file. The range consistency check follows a pass.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/rolling_checksum.h"
#include "core/core_sequence.h"
#include "crypto/hash.h"
#include "entries/pv_info.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "jobs/worker_pool.h"
#include "platform/clock_cache.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/suffix_write_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

// The position of a pass whose read failed: past any end.
constexpr uint64_t kFailedPosition = ~uint64_t{0};

}  // namespace

void TorrentFile::BeginRecheck() {
  ZUZA_DCHECK_CORE_LOCKED();
  rescan = RescanState();
  rescan.on_done = [this](State next) { OnRescanDone(next); };
  // The suffix file is trusted as the source only when the entry copy holds
  // no pieces of its own.
  const bool use_suffix = recheck_result.suffix_exists && HaveCountOf(entry) == 0;
  rescan.source = use_suffix ? FileStorageFileType::kSuffix : FileStorageFileType::kOriginal;
  // The pass alone decides what is present.
  ResetPieces();
  StartFullRescan();
}

void TorrentFile::StartFullRescan() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (rescan.source == FileStorageFileType::kOriginal) {
    Log("performing full rescan for file \"%s\" (original)", storage->GetPath(FileStorageFileType::kOriginal).c_str());
    // The previous version's recorded size: an unknown one (all ones) ends
    // the pass at the first short read. Without an original file there is
    // nothing to read.
    rescan.end = recheck_result.original_exists ? entry.GetPVInfo().size : 0;
  } else {
    Log("performing full rescan for file \"%s\" (suffix)", storage->GetPath(FileStorageFileType::kSuffix).c_str());
    rescan.end = std::min(recheck_result.suffix_size, storage->file_size);
  }
  CheckNextPiece();
}

void TorrentFile::CheckNextPiece() {
  // on_done may start a new pass, which installs its own: this pass's is
  // taken out so it runs once and is not destroyed while it runs.
  auto finish = [this](State next) {
    std::function<void(State)> done = std::move(rescan.on_done);
    rescan.on_done = nullptr;
    if (LOG_ASSERT(done)) done(next);
  };
  if (error) {
    finish(State::kNone);
    return;
  }
  if (have_count == piece_count && ((flags & kHasMetadata) != 0 || !hash_required)) {
    finish(State::kPostDownloadWork);
    return;
  }
  if (prefer_net_over_disk) {
    Log("skipp full rescan due to prefer_net_over_disk_operations");
    finish(State::kDownload);
    return;
  }
  const FSBridgeImplBase* bridge = controller ? controller->GetFSBridge().get() : nullptr;
  if (bridge && bridge->UsesInplaceDownloads()) {
    Log("skipp full rescan, not supported with inplace downloads");
    finish(State::kDownload);
    return;
  }
  // A file with pieces has a piece size; without one no window could move
  // the pass on.
  if (rescan.position >= rescan.end || !LOG_ASSERT(piece_length != 0)) {
    MaybeCheckRangeConsistency();
    finish(State::kDownload);
    return;
  }
  const uint64_t start = rescan.position;
  const uint64_t length = std::min(piece_length, rescan.end - start);
  rescan.position = start + length;
  ReportProgress(Worker::Job::kRecheckingFile, rescan.position);
  QueueHashJob(start, length, nullptr, rescan.source,
               [this, start](const ByteVector& hash, uint32_t result, std::shared_ptr<DiskBuffer> buffer) {
                 OnDoneChecking(start, hash, result, std::move(buffer));
               });
}

void TorrentFile::OnDoneChecking(uint64_t offset, const ByteVector& hash, uint32_t result,
                                 std::shared_ptr<DiskBuffer> buffer) {
  // A removed torrent reads and writes nothing more.
  if (removed) return;
  last_activity = CachedNowSeconds.load(std::memory_order_relaxed);
  if (result != 0) {
    rescan.position = kFailedPosition;
    CheckNextPiece();
    return;
  }
  // Only one window is in flight: the next starts once every job of the
  // previous one completed.
  LOG_ASSERT(rescan.pending == 0);
  if (rescan.source == FileStorageFileType::kSuffix) {
    // The data already lies in place: nothing is written.
    const uint64_t piece = offset / piece_length;
    if (piece < pieces.records.size() && piece < piece_count && pieces.records[piece].hash == hash &&
        TestPieceBit(unstarted_bits, pieces.records[piece].index)) {
      Log("checknextpiece: valid piece %z", piece);
      SetHave(piece);
    }
  } else if (pieces.records.empty() || pieces.records[0].rollsum == 0) {
    // Without rolling checksums only pieces at a window's place are found.
    // Pieces with the same hash are all written from this window.
    for (const uint64_t piece : pieces.FindByHash(hash)) {
      if (piece >= piece_count || !TestPieceBit(unstarted_bits, piece)) continue;
      Log("checknextpiece: found piece %z at %Lu", piece, offset);
      WriteRescanPiece(piece, buffer);
    }
  } else {
    RollingChecksum whole;
    whole.Init(buffer->Payload());
    for (const uint64_t piece : pieces.FindByRollsum(whole.Digest())) {
      if (piece >= piece_count || !TestPieceBit(unstarted_bits, piece) || pieces.records[piece].hash != hash) {
        continue;
      }
      Log("checknextpiece: found piece %z at %Lu", piece, offset);
      WriteRescanPiece(piece, buffer);
    }
    // A window that matched whole is not searched into, and the search
    // stops for the pass once its false positives reach the piece count.
    if (rescan.previous_window && rescan.pending == 0 && rescan.false_positives < piece_count) {
      StartRollingSearch(rescan.previous_window, buffer, offset);
    }
    rescan.previous_window = std::move(buffer);
  }
  if (rescan.pending == 0) CheckNextPiece();
}

void TorrentFile::WriteRescanPiece(uint64_t piece, std::shared_ptr<DiskBuffer> data) {
  ClearPieceBit(unstarted_bits, piece);
  ClearPieceBit(requestable_bits, piece);
  QueueDiskJob(TorrentJobPtr(new WritePieceJob(this, piece * piece_length, std::move(data),
                                                [this, piece](uint32_t result) {
                                                  OnRescanPieceWritten(piece, result);
                                                })),
               false);
  ++rescan.pending;
}

void TorrentFile::OnRescanPieceWritten(uint64_t piece, uint32_t result) {
  --rescan.pending;
  // The write of a removed torrent ends without writing.
  if (removed) return;
  last_activity = CachedNowSeconds.load(std::memory_order_relaxed);
  if (result != 0) {
    // No window follows from here: with other jobs outstanding, the next
    // window's check ends the pass on the error.
    SetWritePieceError({&piece, 1}, result);
    return;
  }
  SetHave(piece);
  if (rescan.pending == 0) CheckNextPiece();
}

void TorrentFile::StartRollingSearch(std::shared_ptr<DiskBuffer> previous, std::shared_ptr<DiskBuffer> current,
                                     uint64_t offset) {
  const std::shared_ptr<WorkerPool> pool = worker_pool.lock();
  if (!LOG_ASSERT(pool && key)) return;
  auto shared = std::make_shared<RescanState::SharedState>();
  shared->false_positives = rescan.false_positives;
  AddRef();
  ++rescan.pending;
  // The worker reads a copy of unstarted_bits: the core thread changes them
  // meanwhile, and the completion checks each piece again anyway.
  pool->RunAsync(
      [this, shared, previous = std::move(previous), current = std::move(current), offset,
       unstarted = unstarted_bits] { SearchMovedPieces(*previous, *current, offset, unstarted, *shared); },
      [this, shared] { OnRollingSearchDone(*shared); });
}

void TorrentFile::SearchMovedPieces(const DiskBuffer& previous, const DiskBuffer& current, uint64_t offset,
                                    std::span<const uint8_t> unstarted, RescanState::SharedState& shared) const {
  const std::span<const uint8_t> before = previous.Payload();
  const std::span<const uint8_t> after = current.Payload();
  const uint64_t window = before.size();
  RollingChecksum checksum;
  checksum.Init(before);
  // The window that starts len bytes into previous: before[len, window)
  // followed by after[0, len).
  const uint64_t last = std::min<uint64_t>(after.size(), window);
  for (uint64_t len = 1; len <= last && shared.false_positives < piece_count; ++len) {
    checksum.Rotate(before[len - 1], after[len - 1]);
    const std::span<const uint64_t> candidates = pieces.FindByRollsum(checksum.Digest());
    if (candidates.empty()) continue;
    const uint64_t start = offset - window + len;
    // Computed at the first candidate that needs them, once per position.
    std::optional<ByteVector> hash;
    std::shared_ptr<DiskBuffer> data;
    for (const uint64_t piece : candidates) {
      if (piece >= piece_count || shared.found.contains(piece) || !TestPieceBit(unstarted, piece)) continue;
      if (!hash) {
        std::unique_ptr<BaseHash> hasher = key->GetHashProvider().NewPieceHasher();
        hasher->Update(before.data() + len, window - len);
        hasher->Update(after.data(), len);
        hash = hasher->Final();
      }
      if (*hash != pieces.records[piece].hash) {
        Log("checknextpiece: found rollsum fp for piece %z at %Lu", piece, start);
        if (++shared.false_positives >= piece_count) {
          Log("checknextpiece: reached maximum fp rate for rolling hash");
          return;
        }
        continue;
      }
      if (!data) {
        data = DiskBuffer::Allocate(window);
        // Without memory the search ends; its pieces stay to be fetched.
        if (!data->data()) return;
        std::memcpy(data->data(), before.data() + len, window - len);
        std::memcpy(data->data() + (window - len), after.data(), len);
      }
      Log("checknextpiece: found piece %z at %Lu", piece, start);
      shared.found.emplace(piece, data);
    }
  }
}

void TorrentFile::OnRollingSearchDone(const RescanState::SharedState& shared) {
  Release();
  --rescan.pending;
  if (removed) return;
  for (const auto& [piece, data] : shared.found) {
    if (piece < piece_count && TestPieceBit(unstarted_bits, piece)) WriteRescanPiece(piece, data);
  }
  rescan.false_positives = shared.false_positives;
  if (rescan.pending == 0) CheckNextPiece();
}

void TorrentFile::OnRescanDone(State next) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (next == State::kDownload && rescan.source == FileStorageFileType::kSuffix && recheck_result.original_exists) {
    // Pieces found in the suffix file stay present; the second pass only
    // fills those still unstarted.
    rescan = RescanState();
    rescan.on_done = [this](State state) { OnRescanDone(state); };
    rescan.source = FileStorageFileType::kOriginal;
    StartFullRescan();
    return;
  }
  if (next != State::kNone) ChangeState(next);
  rescan = RescanState();
}

void TorrentFile::MaybeCheckRangeConsistency() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (range_span >= 2 && have_count > 0 && have_count < piece_count) CheckRangeConsistency();
}

void TorrentFile::CheckRangeConsistency() {
  ZUZA_DCHECK_CORE_LOCKED();
  const uint64_t span = range_span == 0 ? 1 : range_span;
  int32_t removed_count = 0;
  for (uint64_t first = 0; first < piece_count; first += span) {
    const uint64_t last = std::min(first + span, piece_count);
    bool whole = true;
    for (uint64_t piece = first; piece < last && whole; ++piece) whole = TestPieceBit(have_bits, piece);
    if (whole) continue;
    for (uint64_t piece = first; piece < last; ++piece) {
      if (!TestPieceBit(have_bits, piece)) continue;
      Log("CheckRangeConsistency - removing %d/%d", static_cast<int32_t>(first), static_cast<int32_t>(piece));
      ClearHave(piece);
      ++removed_count;
    }
  }
  Log("CheckRangeConsistency - removed %d, current have %d", removed_count, static_cast<int32_t>(have_count));
}

}  // namespace zuza
