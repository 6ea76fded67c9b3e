#include "torrent/read_job.h"

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "files/disk_buffer.h"
#include "torrent/torrent_file.h"

namespace zuza {

ReadJob::ReadJob(TorrentFile* torrent, std::function<void(uint32_t)> completion, uint64_t offset,
                 std::shared_ptr<DiskBuffer> buffer, FileStorageFileType type)
    : TorrentIoJob(torrent, offset, std::move(buffer), torrent && torrent->storage->async_handles, kReadFromDisk),
      type(type),
      completion_(std::move(completion)) {}

TorrentFile& ReadJob::Owner() const { return static_cast<TorrentFile&>(*torrent); }

bool ReadJob::Run() {
  if (torrent->removed || !buffer) return EndWithoutIo();
  FileStorage& storage = *Owner().storage;
  handle_ = storage.GetHandle(type, OpenMode::kRead, &error);
  if (!handle_ || !handle_->IsOpen()) {
    if (error == 0) error = EBADF;
    LogMasked(BaseTorrentFile::kLogCategory, "ReadJob: unable to get handle to file \"%s\" - %u",
              storage.GetPath(type).c_str(), error);
    return EndWithoutIo();
  }
  // Whole pages, for direct I/O; only a buffer of its own has them.
  const uint64_t length = buffer->owned() ? buffer->Capacity() : buffer->size();
  handle_->ReadAt({buffer->data(), length}, offset, &io);
  return AfterTransfer(false);
}

bool ReadJob::FinishIo() {
  if (error != 0 || torrent->removed || io.bytes >= buffer->size()) return true;
  error = io.error != 0 ? static_cast<uint32_t>(io.error) : 2;
  LogMasked(BaseTorrentFile::kLogCategory, "ReadJob: unable to read from file \"%s\" %Lu(%u) - %u",
            Owner().storage->GetPath(type).c_str(), offset, static_cast<uint32_t>(buffer->size()), error);
  return true;
}

void ReadJob::Complete() {
  if (completion_) completion_(error);
}

}  // namespace zuza
