#include "hashing/torrent_read_job.h"

#include <algorithm>
#include <cerrno>

#include "base/cloud_path.h"
#include "base/log.h"
#include "files/disk_buffer.h"
#include "files/open_vavo_handle.h"
#include "hashing/chunk_buffer_pool.h"
#include "hashing/hashing_budget.h"
#include "hashing/torrent_hash_job.h"
#include "hashing/torrent_hasher.h"
#include "hashing/torrent_layout.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_activity_report.h"
#include "jobs/worker_job.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 2;

}  // namespace

TorrentReadJob::TorrentReadJob(std::shared_ptr<TransferSettings> settings, const std::string& path,
                               std::shared_ptr<FolderKey> key, uint64_t file_size, bool stream,
                               int64_t drive_id, std::shared_ptr<JobActivityMonitor> monitor,
                               std::shared_ptr<HashingBudget> budget)
    : fileSize_(file_size), path_(path), budget_(std::move(budget)), monitor_(std::move(monitor)) {
  if (!budget_) return;
  handle_ = OpenVavoHandle(path, stream ? VavoHandleKind::kStream : VavoHandleKind::kFile);
  hasher_ = std::make_shared<TorrentHasher>(settings, std::move(key), fileSize_, 0);
  hasher_->SetDriveId(drive_id);
  readChunkSize_ = HashingReadChunkSize(*settings);
  localFile_ = !IsCloudPath(path);
}

TorrentReadJob::~TorrentReadJob() = default;

bool TorrentReadJob::Open(SettingsView main_settings) {
  if (!hasher_ || !handle_) return false;
  if (handle_->GetKind() == VavoHandleKind::kFile) {
    oppLock_ = CreateOppLock(handle_->path, this);
    if (oppLock_->error != 0) {
      LogMasked(kLogCategory, "TorrentController: (reading) failed to obtain opp lock for file \"%s\" - %u",
                oppLock_->path.c_str(), oppLock_->error);
      return false;
    }
    if (oppLock_->RequiresHandleLocking()) handle_->EnableLocking();
  } else {
    handle_->EnableLocking();
  }
  OpenOptions options;
  options.direct = main_settings->unbuffered_io.load(std::memory_order_relaxed) != 0;
  handle_->Open(OpenMode::kRead, options);
  if (const int32_t error = handle_->lastError.load(); error != 0) {
    LogMasked(kLogCategory, "TorrentController: (reading) failed to open file \"%s\" - %d", path_.c_str(),
              error);
    return false;
  }
  return true;
}

int32_t TorrentReadJob::GetHandleError() const {
  return handle_ ? handle_->lastError.load() : 0;
}

int32_t TorrentReadJob::GetLockError() const {
  return oppLock_ ? static_cast<int32_t>(oppLock_->error) : 0;
}

void TorrentReadJob::Abort() {
  aborted_ = true;
  handle_->Close();
}

uint32_t TorrentReadJob::ReadNext() {
  if (!handle_->IsOpen() && oppLock_) {
    LogMasked(kLogCategory,
              "TorrentController: (reading) file \"%s\" opplock has been broken, aborting torrent creation",
              oppLock_->path.c_str());
    aborted_ = true;
    stopped_ = true;
    return 0;
  }
  const std::shared_ptr<DiskBuffer> buffer =
      budget_->GetChunkPool()->Allocate(std::min(readChunkSize_, fileSize_));
  const uint64_t capacity = buffer->Capacity();
  if (!buffer->data()) {
    // No memory for the chunk: nothing can be read into it.
    LogMasked(kLogCategory, "TorrentController: (reading) failed to read from file \"%s\" - %d",
              path_.c_str(), ENOMEM);
    Abort();
    return 0;
  }
  uint64_t length = capacity;
  if (!localFile_ && readOffset_ + capacity > fileSize_) length = fileSize_ - readOffset_;
  if (monitor_)
    monitor_->SetActivityNote(Worker::Job::kReadFromDisk,
                              DescribeJobWithOffset(path_, static_cast<int64_t>(readOffset_)));

  const uint32_t read = handle_->Read({buffer->data(), length});
  if (const int32_t error = handle_->lastError.load(); error != 0) {
    LogMasked(kLogCategory, "TorrentController: (reading) failed to read from file \"%s\" - %d",
              path_.c_str(), error);
    Abort();
    return read;
  }
  QueueHashJob(budget_, hasher_, buffer, readOffset_, monitor_, path_);

  totalRead_ += read;
  const uint64_t pieceLength = hasher_->GetPieceLength();
  const uint64_t pieces = (read + pieceLength - 1) / pieceLength;
  piecesQueued_ += pieces;
  readOffset_ += pieces * pieceLength;
  if (piecesQueued_ >= hasher_->GetPieceCount()) {
    readOffset_ -= (piecesQueued_ - hasher_->GetPieceCount()) * pieceLength;
    piecesQueued_ = hasher_->GetPieceCount();
  }

  if (read != capacity || totalRead_ >= fileSize_) {
    moreToRead_ = false;
    if (totalRead_ != fileSize_) {
      LogMasked(kLogCategory, "TorrentController: file \"%s\" size changed during hashing or was aborted",
                path_.c_str());
      sizeChanged_ = true;
      aborted_ = true;
    }
    handle_->Close();
  }
  return read;
}

bool TorrentReadJob::Finish() {
  if (aborted_ || !hasher_) return false;
  return hasher_->BuildPieceDictionary(&dictionary_, &fileHash_);
}

void TorrentReadJob::OnOppLockBroken(OppLock* /*lock*/) {
  if (handle_) handle_->Close();
}

}  // namespace zuza
