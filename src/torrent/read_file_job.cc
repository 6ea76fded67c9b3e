#include "torrent/read_file_job.h"

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "diskio/async_file_handle.h"
#include "diskio/disk_io.h"
#include "files/disk_buffer.h"
#include "files/open_vavo_handle.h"
#include "files/opp_lock.h"
#include "files_controller/vavo_files_controller.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

namespace {

bool UsesAsyncIo(const BaseTorrentFile* torrent) {
  return torrent && torrent->controller && torrent->disk_io && torrent->controller->UseAsyncIo();
}

}  // namespace

ReadFileJob::ReadFileJob(BaseTorrentFile* torrent, std::string path_in, uint64_t size, Completion completion)
    : TorrentIoJob(torrent, 0, nullptr, UsesAsyncIo(torrent), kReadFromDisk),
      path(std::move(path_in)),
      size(size),
      completion_(std::move(completion)) {}

ReadFileJob::~ReadFileJob() = default;

bool ReadFileJob::Run() {
  if (torrent->removed) return EndWithoutIo();
  lock_ = CreateOppLock(path, nullptr);
  if (lock_->error != 0) {
    error = lock_->error;
    LogMasked(BaseTorrentFile::kLogCategory, "unable to obtain opp lock for file \"%s\" - %u", path.c_str(),
              error);
    lock_.reset();
    return EndWithoutIo();
  }
  if (IsAsync()) {
    handle_ = std::make_shared<AsyncFileHandle>(path, *torrent->disk_io);
  } else {
    handle_ = OpenVavoHandle(path, VavoHandleKind::kFile);
  }
  if (!handle_ || !handle_->Open(OpenMode::kRead, OpenOptions{})) {
    error = handle_ ? static_cast<uint32_t>(handle_->lastError.load()) : EBADF;
    LogMasked(BaseTorrentFile::kLogCategory, "unable to open file \"%s\" - %u", path.c_str(), error);
    handle_.reset();
    lock_.reset();
    return EndWithoutIo();
  }
  buffer = DiskBuffer::Allocate(size);
  if (size != 0 && !buffer->data()) {
    error = ENOMEM;
    LogMasked(BaseTorrentFile::kLogCategory, "ReadFileJob: unable to read from file \"%s\" - %u", path.c_str(),
              error);
    handle_.reset();
    lock_.reset();
    return EndWithoutIo();
  }
  handle_->ReadAt({buffer->data(), buffer->Capacity()}, 0, &io);
  return AfterTransfer(false);
}

bool ReadFileJob::FinishIo() {
  if (error == 0 && !torrent->removed && io.bytes < size) {
    error = io.error != 0 ? static_cast<uint32_t>(io.error) : 2;
    LogMasked(BaseTorrentFile::kLogCategory, "ReadFileJob: unable to read from file \"%s\" - %u", path.c_str(),
              error);
  }
  handle_.reset();
  lock_.reset();
  return true;
}

void ReadFileJob::Complete() {
  if (completion_) completion_(error, std::move(buffer));
}

}  // namespace zuza
