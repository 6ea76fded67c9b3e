#include "torrent/suffix_write_job.h"

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "files/disk_buffer.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

bool IsPageAligned(uint64_t value) { return value % DiskBuffer::kPageSize == 0; }

}  // namespace

SuffixWriteJob::SuffixWriteJob(TorrentFile* torrent, uint64_t offset, std::shared_ptr<DiskBuffer> buffer,
                               std::function<void(uint32_t)> completion)
    : TorrentIoJob(torrent, offset, std::move(buffer), torrent && torrent->storage->async_handles, kWriteToDisk),
      completion_(std::move(completion)) {}

TorrentFile& SuffixWriteJob::Owner() const { return static_cast<TorrentFile&>(*torrent); }

bool SuffixWriteJob::Run() {
  if (torrent->removed || !buffer) return EndWithoutIo();
  FileStorage& storage = *Owner().storage;
  const std::string& path = storage.GetPath(FileStorageFileType::kSuffix);
  handle_ = storage.GetSuffix(OpenMode::kReadWrite, &error);
  if (!handle_ || !handle_->IsOpen()) {
    if (error == 0) error = EBADF;
    LogOpenFailure(path);
    return EndWithoutIo();
  }
  const uint64_t size = buffer->size();
  uint64_t length = size;
  bool sync = false;
  if (handle_->UsesDirectIo()) {
    const bool ends_file = offset + size == storage.file_size;
    const bool pages = buffer->owned() && IsPageAligned(reinterpret_cast<uintptr_t>(buffer->data())) &&
                       IsPageAligned(offset) && (IsPageAligned(size) || ends_file);
    if (pages) {
      length = buffer->Capacity();
      padded_ = length > size;
    } else {
      handle_ = storage.GetBufferedSuffix(&error);
      if (!handle_ || !handle_->IsOpen()) {
        if (error == 0) error = EBADF;
        LogOpenFailure(path);
        return EndWithoutIo();
      }
      sync = true;
    }
  }
  handle_->WriteAt({buffer->data(), length}, offset, &io);
  return AfterTransfer(sync);
}

bool SuffixWriteJob::FinishIo() {
  if (error != 0 || torrent->removed) return true;
  FileStorage& storage = *Owner().storage;
  const std::string& path = storage.GetPath(FileStorageFileType::kSuffix);
  if (io.bytes < buffer->size()) {
    error = io.error != 0 ? static_cast<uint32_t>(io.error) : 2;
    LogWriteFailure(path);
    return true;
  }
  if (!padded_) return true;
  uint32_t open_error = 0;
  std::shared_ptr<VavoHandle> handle = storage.GetSuffix(OpenMode::kReadWrite, &open_error);
  int32_t code = 0;
  if (!handle || !handle->IsOpen()) {
    code = open_error != 0 ? static_cast<int32_t>(open_error) : EBADF;
  } else if (!handle->Truncate(offset + buffer->size(), &code) && code == 0) {
    code = EIO;
  }
  if (code != 0) {
    error = static_cast<uint32_t>(code);
    LogTruncateFailure(path);
  }
  return true;
}

void SuffixWriteJob::Complete() {
  if (completion_) completion_(error);
}

WriteChunkJob::WriteChunkJob(TorrentFile* torrent, std::function<void(uint32_t)> completion, uint64_t offset,
                             std::shared_ptr<DiskBuffer> buffer)
    : SuffixWriteJob(torrent, offset, std::move(buffer), std::move(completion)) {}

void WriteChunkJob::LogOpenFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "WriteJob: unable to get handle to file \"%s\" - %u", path.c_str(),
            error);
}

void WriteChunkJob::LogWriteFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "WriteJob: unable to write to file \"%s\" %Lu(%z) - %u", path.c_str(),
            offset, static_cast<size_t>(buffer->size()), error);
}

void WriteChunkJob::LogTruncateFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "WriteChunkJob: unable to truncate file \"%s\" - %u", path.c_str(),
            error);
}

WritePieceJob::WritePieceJob(TorrentFile* torrent, uint64_t offset, std::shared_ptr<DiskBuffer> buffer,
                             std::function<void(uint32_t)> completion)
    : SuffixWriteJob(torrent, offset, std::move(buffer), std::move(completion)) {}

uint64_t WritePieceJob::Piece() const {
  const uint64_t length = Owner().storage->GetPieceLength(0);
  return length == 0 ? 0 : offset / length;
}

void WritePieceJob::LogOpenFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "Unable to open suffix file \"%s\" to copy piece %Lu from local file - %u",
            path.c_str(), Piece(), error);
}

void WritePieceJob::LogWriteFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory,
            "Unable to write to suffix file \"%s\" to copy piece %Lu from local file - %u", path.c_str(), Piece(),
            error);
}

void WritePieceJob::LogTruncateFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "WritePieceJob: unable to truncate file \"%s\" - %u", path.c_str(),
            error);
}

}  // namespace zuza
