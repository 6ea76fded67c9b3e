#include "file_jobs/scan_synced_files_job.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/log.h"
#include "core/core_lock.h"
#include "files/directory_iterator.h"
#include "file_jobs/process_synced_files_job.h"
#include "file_jobs/queue_options.h"
#include "file_jobs/files_controller_access.h"
#include "platform/monotonic_clock.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

ScanSyncedFilesJob::ScanSyncedFilesJob(FilesControllerAccess& controller, std::string path, ScanOptions options,
                                       std::shared_ptr<Cache> cache)
    : IndexingJob(controller, path),
      path_(std::move(path)),
      options_(std::move(options)),
      budget_seconds_(controller.settings()->Get<int32_t>(kFsIndexingFlagDelay)),
      cache_(cache ? std::move(cache) : std::make_shared<Cache>(controller)) {
  SetActivity(kRescanning, controller.GetActivityMonitor());
}

ScanSyncedFilesJob::~ScanSyncedFilesJob() = default;

std::unique_ptr<ScanSyncedFilesJob> ScanSyncedFilesJob::MakeContinuation(FilesControllerAccess& controller,
                                                                         ScanSyncedFilesJob& previous) {
  auto next =
      std::make_unique<ScanSyncedFilesJob>(controller, previous.path_, previous.options_, previous.cache_);
  next->listing_done_ = previous.listing_done_;
  next->budget_seconds_ = previous.budget_seconds_;
  next->iterator_ = std::move(previous.iterator_);
  next->items_ = std::exchange(previous.items_, {});
  next->subfolders_ = std::exchange(previous.subfolders_, {});
  return next;
}

int32_t ScanSyncedFilesJob::GetQueueClass() const {
  return options_.QueueClassOr(0);
}

JobState ScanSyncedFilesJob::Setup(FilesControllerAccess*) {
  if (options_.IsPassAbandoned()) return JobState::kSkip;
  if (listing_done_) return JobState::kComplete;
  return JobState::kPerformDisk;
}

bool ScanSyncedFilesJob::Perform(FilesControllerAccess* controller) {
  if (controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) return true;
  const int64_t start = GetMonotonicSeconds();
  if (!iterator_) {
    // The walk stays inside the folder: a sub-folder replaced by a link
    // since it was listed is not followed (the root itself may be one).
    const RootSymlink link = path_ == controller->GetRootPath() ? RootSymlink::kFollow : RootSymlink::kRefuse;
    iterator_ = std::make_shared<DirectoryIterator>(path_, link);
    if (iterator_->AtEnd()) {
      iterator_.reset();
      listing_done_ = true;
      return true;
    }
  }
  DirectoryIterator& listing = *iterator_;
  // Every slice takes at least one item, so that a budget of 0 seconds
  // still moves the walk on.
  do {
    if (const int32_t error = listing->GetError(); error != 0) {
      error_ = static_cast<uint32_t>(error);
      LogLine("FC[%O]: scan folder job for path \"%s\" failed, error = %u", controller->GetLogKey(),
              path_.c_str(), error_);
      return true;
    }
    VavoFileInfo info = GetVavoFileInfoFromEnum(path_, *listing);
    if (info.GetEntryType() != FileEntryType::kDirectory) {
      items_.push_back(std::move(info));
    } else if (!controller->IsPathIgnored(info.GetPath())) {
      subfolders_.push_back(info.GetPath());
      items_.push_back(std::move(info));
    }
    listing.Next();
    if (listing.AtEnd()) {
      iterator_.reset();
      listing_done_ = true;
      return true;
    }
  } while (GetMonotonicSeconds() - start < budget_seconds_);
  return true;
}

void ScanSyncedFilesJob::Complete(FilesControllerAccess* controller) {
  // An access error or an abandoned pass ends every job of the walk here; a
  // failed listing only this branch (its items and remaining sub-folders are
  // dropped, the other branches go on). The cache ends with the last job.
  if (controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR || options_.IsPassAbandoned() || error_ != 0) return;
  controller->NoteActivity();
  if (subfolders_.empty()) {
    if (SharedScanState* state = options_.state.get()) {
      for (const VavoFileInfo& item : items_) {
        if (item.GetEntryType() == FileEntryType::kDirectory) {
          ++state->folders;
        } else {
          ++state->files;
          state->bytes += static_cast<uint64_t>(std::max<int64_t>(item.GetSize(), 0));
        }
      }
    }
    cache_->Add(std::exchange(items_, {}));
    if (!listing_done_) QueueInFront(controller, MakeContinuation(*controller, *this));
    return;
  }
  std::string next_path = std::move(subfolders_.front());
  subfolders_.pop_front();
  std::shared_ptr<Cache> cache = cache_;
  // Queued in front after the continuation, the sub-folder's job runs first.
  QueueInFront(controller, MakeContinuation(*controller, *this));
  QueueInFront(controller, std::make_unique<ScanSyncedFilesJob>(*controller, std::move(next_path), options_,
                                                                std::move(cache)));
}

void ScanSyncedFilesJob::QueueInFront(FilesControllerAccess* controller,
                                      std::unique_ptr<ScanSyncedFilesJob> job) {
  QueueOptions options;
  options.drive = -1;
  options.front = true;
  controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(job.release()), options);
}

ScanSyncedFilesJob::Cache::Cache(FilesControllerAccess& controller)
    : controller_(controller.GetWeakAccess()) {}

ScanSyncedFilesJob::Cache::~Cache() {
  // The last job of a walk may be dropped on another thread.
  CoreLock lock;
  std::shared_ptr<FilesControllerAccess> controller = controller_.lock();
  if (!controller) return;
  if (!pending_.empty()) QueueBatch(true);
  LogLine("FC[%O]: disabling periodic scan after initial periodic due to iterative transfer",
          controller->GetLogKey());
  controller->DisablePeriodicScan();
}

void ScanSyncedFilesJob::Cache::Add(std::vector<VavoFileInfo> infos) {
  pending_.insert(pending_.end(), std::make_move_iterator(infos.begin()),
                  std::make_move_iterator(infos.end()));
  std::shared_ptr<FilesControllerAccess> controller = controller_.lock();
  if (!controller || pending_.empty()) return;
  const int32_t limit = controller->settings()->Get<int32_t>(kDbSaveFilesCountLimit);
  if (pending_.size() >= static_cast<size_t>(std::max(limit, 0))) QueueBatch(false);
}

void ScanSyncedFilesJob::Cache::QueueBatch(bool final_batch) {
  std::shared_ptr<FilesControllerAccess> controller = controller_.lock();
  if (!controller) return;
  controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(
      new ProcessSyncedFilesJob(std::exchange(pending_, {}), *controller, final_batch)));
}

}  // namespace zuza
