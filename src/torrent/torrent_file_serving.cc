// A torrent file's reads for the peers it serves: blocks from the disk cache
// when whole there, otherwise from disk.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "disk_cache/disk_io_cache.h"
#include "entry_errors/file_entry_error.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "torrent/file_storage.h"
#include "torrent/read_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

std::shared_ptr<CachePiece> TorrentFile::FindCachedPiece(uint64_t piece) {
  return disk_cache ? disk_cache->Find(this, piece) : nullptr;
}

std::shared_ptr<DiskBuffer> TorrentFile::ReadChunk(uint64_t offset, uint64_t length,
                                                   std::function<void(uint32_t)> done) {
  // A file without a content hash is hashed piece by piece through these
  // reads once lazy indexing exists.
  std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(length);
  // A seeding file is whole in its place; any other is read from its
  // download.
  const FileStorageFileType type =
      state == State::kSeed ? FileStorageFileType::kOriginal : FileStorageFileType::kSuffix;
  auto completion = [this, done = std::move(done)](uint32_t result) { OnChunkRead(result, done); };
  QueueDiskJob(Worker::JobPtr(new ReadJob(this, std::move(completion), offset, buffer, type)), false);
  return buffer;
}

void TorrentFile::OnChunkRead(uint32_t result, const std::function<void(uint32_t)>& done) {
  if (removed) return;
  // Taken before the caller sends what was read: the first block served
  // proves the file readable.
  const bool first_upload = bytes_uploaded == 0;
  if (done) done(result);
  if (result != 0) {
    Log("ReadFile");
    if (!error)
      SetFileEntryErrorInternal(
          std::make_shared<FileEntryError>(FileEntryErrorKind::kNoError, static_cast<int32_t>(result)));
    return;
  }
  if (first_upload && controller) controller->ClearEntryLock(entry_ref);
}

}  // namespace zuza
