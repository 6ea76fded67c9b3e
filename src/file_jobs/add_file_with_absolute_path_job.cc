#include "file_jobs/add_file_with_absolute_path_job.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/new_entry_with_absolute_path_job.h"
#include "file_jobs/queue_options.h"
#include "file_jobs/files_controller_access.h"
#include "fs_probes/fs_bridge.h"
#include "jobs/job_activity_report.h"
#include "platform/clock_cache.h"
#include "platform/util_posix.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr char kSkippingBySettings[] = " (skipping this file due to settings)";

std::string NormalizedTreePath(const FilesControllerAccess& controller, std::string path) {
  if (!controller.settings()->Get<bool>(kNormalizeUnicodePaths)) return path;
  return NormalizeUnicodeString(path, true);
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t SliceSeconds(const FilesControllerAccess& controller) {
  return controller.settings()->Get<int32_t>(kFsIndexingFlagDelay);
}

}  // namespace

AddFileWithAbsolutePathJob::AddFileWithAbsolutePathJob(FilesControllerAccess& controller, VavoFileEntry* entry)
    : IndexingJob(controller, entry),
      abs_path_(entry->GetDiskPath()),
      tree_path_(entry->GetPath()),
      slice_seconds_(SliceSeconds(controller)),
      description_(DescribeJobPath(abs_path_)) {
  SetActivity(kRescanning, controller.GetActivityMonitor());
}

AddFileWithAbsolutePathJob::AddFileWithAbsolutePathJob(FilesControllerAccess& controller, std::string abs_path,
                                                       std::string tree_path, std::string source_root,
                                                       bool skip_errors)
    : IndexingJob(controller),
      source_root_(std::move(source_root)),
      abs_path_(std::move(abs_path)),
      tree_path_(NormalizedTreePath(controller, std::move(tree_path))),
      slice_seconds_(SliceSeconds(controller)),
      skip_errors_(skip_errors),
      description_(DescribeJobPath(abs_path_)) {
  SetActivity(kRescanning, controller.GetActivityMonitor());
}

AddFileWithAbsolutePathJob::AddFileWithAbsolutePathJob(FilesControllerAccess& controller, const VavoFileInfo& info,
                                                       std::string tree_path, std::string source_root,
                                                       bool skip_errors)
    : IndexingJob(controller),
      source_root_(std::move(source_root)),
      abs_path_(info.GetPath()),
      tree_path_(NormalizedTreePath(controller, std::move(tree_path))),
      info_(info),
      slice_seconds_(SliceSeconds(controller)),
      skip_errors_(skip_errors),
      description_(DescribeJobPath(abs_path_)) {
  if (!controller.IsContinuousFileTransfer())
    files_limit_ = std::max<int64_t>(0, controller.settings()->Get<int32_t>(kTransferJobFilesLimit));
  SetActivity(kRescanning, controller.GetActivityMonitor());
}

AddFileWithAbsolutePathJob::AddFileWithAbsolutePathJob(FilesControllerAccess& controller,
                                                       AddFileWithAbsolutePathJob& running)
    : IndexingJob(controller),
      source_root_(running.source_root_),
      // Copied, not moved: the activity monitor may still read the running
      // job's description from its thread.
      abs_path_(running.abs_path_),
      tree_path_(running.tree_path_),
      info_(running.info_),
      found_files_(std::move(running.found_files_)),
      found_dirs_(std::move(running.found_dirs_)),
      error_(running.error_),
      error_text_(std::move(running.error_text_)),
      listing_(std::move(running.listing_)),
      slice_seconds_(running.slice_seconds_),
      listing_done_(running.listing_done_),
      skip_errors_(running.skip_errors_),
      files_limit_(running.files_limit_),
      second_pass_(running.second_pass_),
      skipped_(running.skipped_),
      dir_entry_(running.dir_entry_),
      description_(running.description_) {
  BaseEntryJob::operator=(running);
  running.found_files_.clear();
  running.found_dirs_.clear();
  running.listing_.reset();
}

AddFileWithAbsolutePathJob::~AddFileWithAbsolutePathJob() = default;

std::unique_ptr<BaseEntryJob, Worker::JobDeleter> AddFileWithAbsolutePathJob::MakeContinuation(
    FilesControllerAccess& controller) {
  return FilesControllerAccess::EntryJobPtr(new AddFileWithAbsolutePathJob(controller, *this));
}

void AddFileWithAbsolutePathJob::QueueContinuation(FilesControllerAccess& controller) {
  QueueOptions options;
  options.front = true;
  controller.QueueJobNormal(MakeContinuation(controller), options);
}

JobState AddFileWithAbsolutePathJob::Setup(FilesControllerAccess* controller) {
  if (files_limit_ != 0 && controller->IsFilesLimitReached()) {
    LogLine("FC[%O]: postpone job for \"%s\", files limit reached", controller->GetLogKey(), abs_path_.c_str());
    controller->PostponeJob(MakeContinuation(*controller));
    return JobState::kSkip;
  }
  if (listing_done_ || !found_dirs_.empty()) return JobState::kComplete;
  if (!listing_ && dir_entry_.IsNull()) {
    PathVector tree(tree_path_, controller->GetPathSeparator());
    if (!tree.tokens.empty()) {
      const std::string name = std::move(tree.tokens.back());
      tree.tokens.pop_back();
      // An item is added below a folder the tree has already; the transfer
      // adds the parents first.
      const VavoNode* parent = FilesControllerAccess::FindNode(controller->GetTree(), tree);
      if (!parent || (!tree.tokens.empty() && !parent->GetData())) return JobState::kSkip;
      if (const VavoNode* child = parent->FindChild(name); child && child->GetData())
        dir_entry_.Reset(child->GetData());
    }
  }
  return JobState::kPerformDisk;
}

bool AddFileWithAbsolutePathJob::Perform(FilesControllerAccess* controller) {
  const int64_t start = CachedNowSeconds.load(std::memory_order_relaxed);
  if (!listing_ && !StartListing(controller)) return true;
  while (listing_ && CachedNowSeconds.load(std::memory_order_relaxed) - start < slice_seconds_) {
    if (!TakeNextItem(controller)) break;
  }
  return true;
}

bool AddFileWithAbsolutePathJob::StartListing(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  LogLine("FC[%O]: add file \"%s\" with tree path \"%s\"", key, abs_path_.c_str(), tree_path_.c_str());
  if (abs_path_ != controller->GetRootPath()) {
    if (!info_.HasPath()) info_ = controller->GetFileInfo(abs_path_, FilesControllerAccess::kPathFixFileId);
    if (const int32_t code = info_.GetError(); code != 0) {
      if (!skip_errors_ || abs_path_ == source_root_) {
        LogLine("FC[%O]: unable to add file \"%s\" with tree path \"%s\", error - %u", key, abs_path_.c_str(),
                tree_path_.c_str(), static_cast<uint32_t>(code));
        error_ = code;
        error_text_ = "unable to obtain file info";
        return false;
      }
      LogLine("FC[%O]: unable to add file \"%s\" with tree path \"%s\", error - %u%s", key, abs_path_.c_str(),
              tree_path_.c_str(), static_cast<uint32_t>(code), kSkippingBySettings);
      skipped_ = true;
      return false;
    }
    if (info_.GetEntryType() == FileEntryType::kNone) {
      if (!skip_errors_) {
        LogLine("FC[%O]: unable to add file \"%s\" with tree path \"%s\" - unknown file type", key,
                abs_path_.c_str(), tree_path_.c_str());
        error_ = 2;
        error_text_ = "unknown file type";
        return false;
      }
      LogLine("FC[%O]: unable to add file \"%s\" with tree path \"%s\" - unknown file type%s", key,
              abs_path_.c_str(), tree_path_.c_str(), kSkippingBySettings);
      skipped_ = true;
      return false;
    }
    if (!info_.IsDirectory()) {
      // The completion takes the single item in.
      if (tree_path_.empty()) tree_path_ = LastComponent(abs_path_);
      return false;
    }
  }
  listing_.emplace(abs_path_);
  return true;
}

bool AddFileWithAbsolutePathJob::TakeNextItem(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  DirectoryIterator& it = *listing_;
  if (it.AtEnd()) {
    EndListing();
    return false;
  }
  if (const int32_t code = it->GetError(); code != 0) {
    if (skip_errors_ && abs_path_ != source_root_) {
      // What was listed so far is still taken in.
      EndListing();
      return false;
    }
    LogLine("FC[%O]: scan folder job for path \"%s\" failed, error = %u", key, abs_path_.c_str(),
            static_cast<uint32_t>(code));
    return FailListing(code, "unable to list folder children");
  }
  // Checked before the item is taken, so that the item stays for the
  // continuation, which waits for the next iteration.
  if (files_limit_ != 0 && IsFilesLimitReached(*controller)) {
    LogLine("FC[%O]: abort listing \"%s\" - files limit reached", key, abs_path_.c_str());
    return false;
  }
  const std::string name = it->GetName();
  const std::string path = FilesControllerAccess::JoinPath(abs_path_, name);
  bool taken = false;
  if (!IsIgnored(controller, path, name)) {
    const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
    // The listing's record lacks the identities and access lists the folder
    // may keep.
    const bool full_info =
        (controller->GetPathFixFlags(FilesControllerAccess::kPathFixFileId) & ~FilesControllerAccess::kPathFixCase) !=
            0 &&
        !(bridge && bridge->IsCloud());
    VavoFileInfo info = full_info ? controller->GetFileInfo(path, FilesControllerAccess::kPathFixFileId)
                                  : GetVavoFileInfoFromEnum(abs_path_, *it);
    if (const int32_t code = info.GetError(); code != 0) {
      if (!skip_errors_) {
        LogLine("FC[%O]: unable to obtain file info for path \"%s\", error = %u", key, path.c_str(),
                static_cast<uint32_t>(code));
        return FailListing(code, "unable to obtain file info");
      }
      LogLine("FC[%O]: unable to obtain file info for path \"%s\", error = %u%s", key, path.c_str(),
              static_cast<uint32_t>(code), kSkippingBySettings);
    } else if (info.GetEntryType() == FileEntryType::kNone) {
      LogLine("FC[%O]: skip entry with path \"%s\" due to unknown file type", key, path.c_str());
    } else if (controller->ShouldIndexFile(info) && (files_limit_ == 0 || !controller->WasFileSynced(info))) {
      (info.IsDirectory() ? found_dirs_ : found_files_).push_back(FoundItem{name, std::move(info)});
      taken = true;
    }
  }
  // Moved past the item before the slice may end, so that a continuation
  // never takes it twice.
  it.Next();
  const bool at_end = it.AtEnd();
  if (at_end) EndListing();
  if (taken && files_limit_ != 0) {
    if (IsFilesLimitReached(*controller)) {
      LogLine("FC[%O]: abort listing \"%s\" - files limit reached", key, abs_path_.c_str());
      return false;
    }
    const uint64_t most = static_cast<uint64_t>(files_limit_ / 10);
    if (found_files_.size() + found_dirs_.size() > most) {
      LogLine("FC[%O]: abort listing \"%s\" - can't list more than %z entries at once", key, abs_path_.c_str(),
              most);
      return false;
    }
  }
  return !at_end;
}

void AddFileWithAbsolutePathJob::EndListing() {
  listing_.reset();
  listing_done_ = true;
}

bool AddFileWithAbsolutePathJob::FailListing(int32_t code, std::string_view text) {
  error_ = code;
  error_text_ = text;
  EndListing();
  return false;
}

bool AddFileWithAbsolutePathJob::IsIgnored(FilesControllerAccess* controller, const std::string& path,
                                           const std::string& name) const {
  std::string relative;
  const size_t root = source_root_.size();
  if (root != 0 && path.size() > root + 1 && path.compare(0, root, source_root_) == 0 && path[root] == '/') {
    relative = path.substr(root + 1);
  } else {
    // Without a source root, the item's place in the folder decides.
    relative = ChildTreePath(*controller, name);
  }
  return controller->GetIgnoreList().Matches(relative);
}

std::string AddFileWithAbsolutePathJob::ChildTreePath(const FilesControllerAccess& controller,
                                                      const std::string& name) const {
  std::string child = NormalizedTreePath(controller, name);
  if (tree_path_.empty()) return child;
  return tree_path_ + controller.GetPathSeparator() + child;
}

bool AddFileWithAbsolutePathJob::IsFilesLimitReached(const FilesControllerAccess& controller) {
  // The tree changes on the core thread meanwhile.
  CoreLock lock;
  return controller.IsFilesLimitReached();
}

bool AddFileWithAbsolutePathJob::ReportsChanges(const FilesControllerAccess& controller) const {
  return !controller.settings()->Get<bool>(kIgnoreModifiedFiles);
}

AddFileWithAbsolutePathJob::TreeCheck AddFileWithAbsolutePathJob::CheckTreeEntry(FilesControllerAccess* controller,
                                                                                  const std::string& tree_path,
                                                                                  const VavoFileInfo& info) {
  VavoFileEntry* found = controller->FindEntry(tree_path);
  if (!found || found->HasFlag(VavoFileEntry::kForceUpdate)) return TreeCheck::kNew;
  if (!controller->IsEntryChangedOnDisk(found, info)) return TreeCheck::kUnchanged;
  LogLine("FC[%O]: file %O with tree path \"%s\" was changed on disk", controller->GetLogKey(),
          found->GetPathFmt().get(), tree_path.c_str());
  error_ = 2;
  error_text_ = "changed on disk";
  return TreeCheck::kChanged;
}

void AddFileWithAbsolutePathJob::Complete(FilesControllerAccess* controller) {
  if (skipped_) return;
  FilesControllerListener* listener = controller->GetListener();
  if (error_ != 0) {
    listener->OnFileOperationFailed(abs_path_, error_, error_text_);
    return;
  }
  if (info_.HasPath() && info_.GetError() == 0 && !tree_path_.empty()) {
    switch (CheckTreeEntry(controller, tree_path_, info_)) {
      case TreeCheck::kNew:
        QueueNewEntry(controller, info_, tree_path_);
        return;
      case TreeCheck::kChanged:
        if (ReportsChanges(*controller)) {
          listener->OnFileOperationFailed(abs_path_, error_, error_text_);
          return;
        }
        error_ = 0;
        error_text_.clear();
        break;
      case TreeCheck::kUnchanged:
        break;
    }
    if (!info_.IsDirectory()) return;
  }
  if (!ProcessFound(controller, found_dirs_) || !ProcessFound(controller, found_files_)) return;
  if (listing_done_) {
    VavoFileEntry* folder = dir_entry_.Resolve();
    if (!folder || folder->type != EntryType::kFolder || files_limit_ == 0) return;
    if (second_pass_) {
      // Later iterations pass the folder by.
      folder->SetFlag(VavoFileEntry::kAddedWithAbsolutePath, true);
      controller->RecordSyncedFile(folder);
      return;
    }
    second_pass_ = true;
  }
  QueueContinuation(*controller);
}

bool AddFileWithAbsolutePathJob::ProcessFound(FilesControllerAccess* controller, std::deque<FoundItem>& items) {
  while (!items.empty()) {
    FoundItem item = std::move(items.front());
    items.pop_front();
    const std::string item_tree_path = ChildTreePath(*controller, item.name);
    const bool directory = item.info.IsDirectory();
    switch (CheckTreeEntry(controller, item_tree_path, item.info)) {
      case TreeCheck::kChanged:
        if (ReportsChanges(*controller)) {
          controller->GetListener()->OnFileOperationFailed(item.info.GetPath(), error_, error_text_);
          return false;
        }
        error_ = 0;
        error_text_.clear();
        break;
      case TreeCheck::kNew:
        QueueNewEntry(controller, item.info, item_tree_path);
        // The new folder's entry lists it once it is in the tree; this
        // addition goes on after that.
        if (directory) {
          QueueContinuation(*controller);
          return false;
        }
        continue;
      case TreeCheck::kUnchanged:
        break;
    }
    if (directory) {
      // Queued last, the sub-directory is listed before this addition goes
      // on.
      QueueContinuation(*controller);
      QueueOptions options;
      options.front = true;
      controller->QueueJobNormal(
          FilesControllerAccess::EntryJobPtr(new AddFileWithAbsolutePathJob(
              *controller, item.info, item_tree_path, source_root_, skip_errors_)),
          options);
      return false;
    }
  }
  return true;
}

void AddFileWithAbsolutePathJob::QueueNewEntry(FilesControllerAccess* controller, const VavoFileInfo& info,
                                               const std::string& tree_path) {
  auto job = std::make_unique<NewEntryWithAbsolutePathJob>(*controller, info, tree_path, info.GetPath(),
                                                           skip_errors_);
  job->SetSourceRoot(source_root_);
  controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(job.release()));
}

}  // namespace zuza
