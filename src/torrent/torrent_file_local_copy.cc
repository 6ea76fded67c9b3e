// A torrent file's local-copy lookup: before anything is fetched from peers,
// the device's global file storage is asked for a complete file with the
// same content; its blocks, each checked against its piece hash, are copied
// into the suffix file.

#include <cstdint>
#include <memory>
#include <utility>

#include "content_index/global_storage_lookup.h"
#include "core/core_sequence.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/file_storage.h"
#include "torrent/suffix_write_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

void TorrentFile::ChangeStateAfterLocalCopy() {
  ChangeState(recheck_result.original_exists && !prefer_net_over_disk ? State::kRecheck : State::kDownload);
}

void TorrentFile::CheckGlobalCache() {
  ZUZA_DCHECK_CORE_LOCKED();
  const bool deduplication = settings ? settings->Get<bool>(kFileDeduplication) : true;
  // Without a storage or a piece there is nothing to look up.
  if (!deduplication || !global_storage || piece_count == 0) {
    ChangeStateAfterLocalCopy();
    return;
  }
  // Held until the callback answers false; the lookup answers later.
  AddRef();
  global_storage->LookupFile(
      entry.file_hash.ToBytes(), storage->GetPieceLength(0),
      [this](uint64_t offset, std::shared_ptr<DiskBuffer> block, const ByteVector& block_hash, int32_t lookup_error) {
        return OnGlobalStorageBlock(offset, block, block_hash, lookup_error);
      });
}

bool TorrentFile::OnGlobalStorageBlock(uint64_t offset, const std::shared_ptr<DiskBuffer>& block,
                                       const ByteVector& block_hash, int32_t lookup_error) {
  const uint64_t piece = piece_length != 0 ? offset / piece_length : piece_count;
  const bool hash_valid = piece < piece_count && piece < pieces.records.size() &&
                          block_hash == pieces.records[piece].hash;
  if (removed || error) {
    Release();
    return false;
  }
  // A block is written only where it belongs whole: at its piece's start
  // and of its piece's length.
  if (block && hash_valid && offset % piece_length == 0 && block->size() == storage->GetPieceLength(piece)) {
    if (offset < piece_length) Log("file was found in global storage");
    const uint64_t length = block->size();
    QueueDiskJob(TorrentJobPtr(new WritePieceJob(this, offset, block,
                                                  [this, piece, offset, length](uint32_t result) {
                                                    OnLocalCopyWritten(piece, offset, length, result);
                                                  })),
                 false);
    if (piece + 1 == piece_count) {
      Release();
      return false;
    }
    return true;
  }
  Release();
  if (block || lookup_error != 0) {
    // The recorded copy changed or can no longer be read: its record goes.
    Log("notifying global storage about removed file, err = %d, hash valid = %d", lookup_error,
        hash_valid ? 1 : 0);
    global_storage->OnFileRemoved(nullptr, entry.file_hash.ToBytes());
  }
  Log("file was not found in storage, offset = %Lu", offset);
  ChangeStateAfterLocalCopy();
  return false;
}

void TorrentFile::OnLocalCopyWritten(uint64_t piece, uint64_t offset, uint64_t length, uint32_t result) {
  if (removed) return;
  if (result != 0) {
    Log("LookupFile - write piece failed");
    SetWritePieceError({&piece, 1}, result);
    return;
  }
  ReportProgress(Worker::Job::kDeduplication, offset + length);
  Log("piece %Lu complete (gs)", piece);
  HavePiece(piece, false);
  if (have_count == piece_count && ((flags & kHasMetadata) != 0 || !hash_required)) {
    ChangeState(State::kPostDownloadWork);
  }
}

}  // namespace zuza
