// A torrent file's full rescan: its local download file read window by
// window, each window hashed and compared with the piece at its place, and
// the range consistency check that follows a pass.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/log.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "platform/clock_cache.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

// The position of a pass whose read failed: past any end.
constexpr uint64_t kFailedPosition = ~uint64_t{0};

}  // namespace

void TorrentFile::BeginRecheck() {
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
  if (rescan.source == FileStorageFileType::kOriginal) {
    // The search of the original file for pieces, moved or in place, joins
    // here once it exists; until then the pass over it reads nothing.
    rescan.end = 0;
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
                                 std::shared_ptr<DiskBuffer> /*buffer*/) {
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
  }
  // Windows of the original file are searched for pieces here once that
  // search exists; no pass over it reads a window before then.
  if (rescan.pending == 0) CheckNextPiece();
}

void TorrentFile::OnRescanDone(State next) {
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
  if (range_span >= 2 && have_count > 0 && have_count < piece_count) CheckRangeConsistency();
}

void TorrentFile::CheckRangeConsistency() {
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
