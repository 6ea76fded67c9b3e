#include "file_jobs/scan_folder_job.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "base/log.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files/file_names.h"
#include "fs_probes/fs_bridge.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_access.h"
#include "jobs/job_activity_report.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

PathVector NamesOf(VavoNode* node) {
  std::vector<VavoNode*> chain;
  node->CollectAncestors(&chain);
  PathVector names;
  for (const VavoNode* item : chain) names.tokens.emplace_back(item->GetName());
  return names;
}

bool HasMarkAbove(const VavoNode* node, uint8_t mark) {
  for (; node; node = node->GetParent()) {
    if (node->GetFlags() & mark) return true;
  }
  return false;
}

}  // namespace

ScanFolderJob::ScanFolderJob(FilesControllerAccess& controller, VavoFileEntry* folder, const std::string& path,
                             bool force_check, const ScanOptions& options, VavoFileEntryTree* tree)
    : IndexingJob(controller, path),
      path_(path),
      force_check_(force_check),
      options_(options),
      marked_(true),
      budget_seconds_(controller.settings()->Get<int32_t>(kFsIndexingFlagDelay)),
      tree_(tree ? tree : &controller.GetTree()),
      main_tree_(!tree || tree == &controller.GetTree()),
      description_(DescribeJobPath(path)) {
  VavoNode* node = nullptr;
  if (folder) {
    node = folder->node;
  } else if (path.size() > controller.GetRootPath().size()) {
    node = tree_->FindNodeOnDisk(PathVector(controller.GetRelativePath(path), controller.separator()));
    if (node && node->GetData()) {
      folder = node->GetData();
    } else {
      node = nullptr;
      not_in_tree_ = true;
    }
  } else {
    assert(path.size() == controller.GetRootPath().size());
  }
  if (!node) node = tree_->GetRoot();
  has_folder_entry_ = folder != nullptr;
  node_path_ = NamesOf(node);

  if (options_.ignore_pending) {
    marked_ = false;
  } else {
    const uint8_t mark = ClassMark();
    if (HasMarkAbove(node, mark)) {
      valid = false;
      marked_ = false;
    } else {
      node->SetFlagBits(mark, true);
    }
  }
  SetActivity(kRescanning, controller.GetActivityMonitor());
}

ScanFolderJob::ScanFolderJob(ScanFolderJob& from)
    : IndexingJob(from),
      path_(from.path_),
      missing_filtered_(from.missing_filtered_),
      force_check_(from.force_check_),
      options_(from.options_),
      listing_done_(from.listing_done_),
      marked_(std::exchange(from.marked_, false)),
      budget_seconds_(from.budget_seconds_),
      error_(from.error_),
      batch_limit_(from.batch_limit_),
      node_path_(from.node_path_),
      has_folder_entry_(from.has_folder_entry_),
      tree_(from.tree_),
      main_tree_(from.main_tree_),
      iterator_(std::move(from.iterator_)),
      opened_(from.opened_),
      found_(std::move(from.found_)),
      run_items_(std::move(from.run_items_)),
      subfolders_(std::move(from.subfolders_)),
      not_in_tree_(from.not_in_tree_),
      description_(from.description_) {
  from.found_.clear();
  from.run_items_.clear();
  from.subfolders_.clear();
  from.iterator_ = DirectoryIterator();
}

ScanFolderJob* ScanFolderJob::MakeContinuation(ScanFolderJob& from) {
  auto* next = new ScanFolderJob(from);
  if (!next->listing_done_) {
    if (from.controller) next->SetActivity(kRescanning, from.controller->GetActivityMonitor());
  }
  return next;
}

ScanFolderJob::~ScanFolderJob() {
  ReleaseMark();
}

int32_t ScanFolderJob::BatchLimit(size_t waiting) {
  if (waiting >= static_cast<size_t>(kMaxBatch - kMinBatch)) return kMinBatch;
  return std::max(kMinBatch, kMaxBatch - static_cast<int32_t>(waiting));
}

int32_t ScanFolderJob::GetQueueClass() const {
  return options_.GetQueueClass(0);
}

uint8_t ScanFolderJob::ClassMark() const {
  const int32_t queue_class = GetQueueClass();
  // Scans of the other classes never share a mark: they must not ask for one.
  assert(queue_class == 0 || queue_class == 1);
  return queue_class == 1 ? kPendingClass1 : kPendingClass0;
}

VavoNode* ScanFolderJob::FolderNode() const {
  return FilesControllerAccess::FindNode(*tree_, node_path_);
}

VavoFileEntry* ScanFolderJob::FolderEntry() const {
  if (!has_folder_entry_) return nullptr;
  VavoNode* node = FolderNode();
  return node ? node->GetData() : nullptr;
}

void ScanFolderJob::ReleaseMark() {
  if (!marked_) return;
  marked_ = false;
  if (VavoNode* node = FolderNode()) node->SetFlagBits(ClassMark(), false);
}

JobState ScanFolderJob::Setup(FilesControllerAccess* controller) {
  ReleaseMark();
  if (options_.IsPassAbandoned() || not_in_tree_) return JobState::kSkip;
  // The folder went since the scan was queued: its removal covers it.
  if (has_folder_entry_ && !FolderEntry()) return JobState::kSkip;
  if (listing_done_) return JobState::kComplete;
  batch_limit_ = BatchLimit(controller->GetCounter(options_.QueueClassOr(1)));
  if (opened_) return JobState::kPerformDisk;
  SeedFromTree();
  return JobState::kPerformDisk;
}

void ScanFolderJob::SeedFromTree() {
  const VavoNode* node = FolderNode();
  if (!node) return;
  for (auto* child : node->GetChildren()) {
    VavoFileEntry* entry = child->GetData();
    std::string key = child->GetNameOnDiskOrName();
    if (entry && entry->IsPlaceholder(false)) key = entry->AppendPhExt(key);
    FoundItem& item = found_[key];
    item.known = VavoFileEntryRef(entry);
    item.disk = VavoFileInfo();
  }
}

bool ScanFolderJob::Perform(FilesControllerAccess* controller) {
  if (controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) return true;
  const int64_t start = CachedNowSeconds.load(std::memory_order_relaxed);
  if (!opened_) {
    opened_ = true;
    iterator_ = DirectoryIterator(path_);
    controller->WatchDirectory(path_);
    if (iterator_.AtEnd()) {
      listing_done_ = true;
      return true;
    }
  }
  // A budget below one second would let nothing through.
  const int64_t budget = std::max<int64_t>(budget_seconds_, 1);
  const bool from_listing = (controller->GetPathFixFlags(FilesControllerAccess::kPathFixFileId) & ~1u) == 0 ||
                            (controller->GetFSBridge() && controller->GetFSBridge()->IsCloud());
  const char separator = controller->separator();
  while (CachedNowSeconds.load(std::memory_order_relaxed) - start < budget &&
         static_cast<int32_t>(run_items_.size()) < batch_limit_) {
    if (const int32_t code = iterator_->GetError(); code != 0) {
      error_ = code;
      LogLine("FC[%O]: scan folder job for path \"%s\" failed, error = %u", controller->GetLogKey(), path_.c_str(),
              static_cast<uint32_t>(code));
      return true;
    }
    const std::string name = iterator_->GetName();
    LOG_ASSERT(name.empty() || name[0] != separator);
    VavoFileInfo info = from_listing ? GetVavoFileInfoFromEnum(path_, *iterator_)
                                     : controller->GetFileInfo(CombinePath(path_, name),
                                                               FilesControllerAccess::kPathFixFileId);
    if (controller->ShouldIndexFile(info)) {
      const std::string listed_path = info.GetPath();
      if (!info.UpgradeLegacyPlaceholder()) {
        error_ = errno;
        LogLine("FC[%O]: placeholder upgrade failed for file \"%s\", error = %u", controller->GetLogKey(),
                info.GetPath().c_str(), static_cast<uint32_t>(error_));
        return true;
      }
      // An upgraded placeholder was renamed: the tree knows it by its new name.
      const std::string key = info.GetPath() == listed_path ? name : info.GetPath().substr(info.GetPath().rfind('/') + 1);
      const bool is_folder = info.GetError() == 0 && info.IsDirectory();
      auto it = found_.try_emplace(key).first;
      it->second.disk = std::move(info);
      run_items_.push_back(it);
      if (is_folder) subfolders_.push_back(SubfolderItem{it->second.disk.GetPath(), VavoFileEntryRef()});
    }
    iterator_.Next();
    if (iterator_.AtEnd()) {
      listing_done_ = true;
      return true;
    }
  }
  return true;
}

void ScanFolderJob::Complete(FilesControllerAccess* controller) {
  if (controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR || options_.IsPassAbandoned()) return;
  VavoFileEntry* folder = FolderEntry();
  // The folder went meanwhile (a peer deleted it): its removal covers what
  // was below it.
  if (has_folder_entry_ && !folder) return;
  if (folder && main_tree_) controller->SetEntryErrorFromSystem(folder, error_, true);
  if (error_ != 0) return;

  HandOver(controller);
  if (!listing_done_) {
    QueueContinuation(controller);
    return;
  }
  if (!missing_filtered_) {
    missing_filtered_ = true;
    FilterAtEnd(controller);
  }
  if (subfolders_.empty()) {
    std::set<std::string> names;
    for (auto& [name, item] : found_) names.insert(names.end(), name);
    controller->ReconcileScannedFolder(folder, names, false);
    return;
  }
  SubfolderItem next = std::move(subfolders_.front());
  subfolders_.pop_front();
  if (VavoFileEntry* entry = next.entry.Resolve()) {
    controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(
        new ScanFolderJob(*controller, entry, next.path, false, options_, nullptr)));
  }
  QueueContinuation(controller);
}

void ScanFolderJob::HandOver(FilesControllerAccess* controller) {
  const PathVector base(controller->GetRelativePath(path_), controller->separator());
  VavoFileEntry* folder = FolderEntry();
  std::vector<FoundMap::iterator> items = std::move(run_items_);
  run_items_.clear();
  for (auto it : items) {
    FoundItem& item = it->second;
    if (options_.state) {
      if (item.disk.IsDirectory()) {
        ++options_.state->folders;
      } else {
        ++options_.state->files;
        options_.state->bytes += item.disk.GetSize();
      }
    }
    PathVector tree_path = base;
    tree_path.tokens.push_back(it->first);
    FileLocation location;
    if (controller->IsLocationStale(item.known, tree_path, true)) {
      if (VavoFileEntry* entry = item.known.Resolve()) {
        location = FileLocation::FileLocationFromEntry(entry, *controller);
      } else {
        location = FileLocation(item.disk.GetPath(), *controller);
      }
    } else if (VavoFileEntry* entry = item.known.Resolve()) {
      location = FileLocation::FileLocationFromEntry(entry, *controller);
      location.fileInfo = item.disk;
    } else {
      location.pathVector = std::move(tree_path);
      location.path = item.disk.GetPath();
      location.fileInfo = item.disk;
      location.parentEntry = folder;
    }
    PathCheckRequest request;
    request.force_check = force_check_;
    request.self_repost = true;
    request.check_drive = true;
    request.options = options_;
    controller->QueueFsCheck(location, request);
  }
}

void ScanFolderJob::FilterAtEnd(FilesControllerAccess* controller) {
  for (auto it = subfolders_.begin(); it != subfolders_.end();) {
    VavoNode* node =
        tree_->FindNodeOnDisk(PathVector(controller->GetRelativePath(it->path), controller->separator()));
    VavoFileEntry* entry = node ? node->GetData() : nullptr;
    if (entry && entry->IsPresentLocally(true)) {
      it->entry = VavoFileEntryRef(entry);
      ++it;
    } else {
      // A new or absent folder is dealt with through its own check.
      it = subfolders_.erase(it);
    }
  }
  std::erase_if(found_, [](const auto& pair) { return !pair.second.disk.HasPath(); });
}

void ScanFolderJob::QueueContinuation(FilesControllerAccess* controller) {
  QueueOptions options;
  options.front = !options_.has_queue_class && !options_.full_check;
  controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(MakeContinuation(*this)), options);
}

void ScanFolderJob::OnOutdated(FilesControllerAccess* controller) {
  if (options_.IsPassAbandoned() || !has_folder_entry_) return;
  VavoFileEntry* folder = FolderEntry();
  if (!folder || folder->type != EntryType::kFolder || !folder->IsPresentLocally(true)) return;
  ReleaseMark();
  LogLine("FC[%O]: Restarting outdated scan job as entry \"%s\" is an existing folder", controller->GetLogKey(),
          path_.c_str());
  controller->ScanFolder(nullptr, path_, force_check_, options_);
}

}  // namespace zuza
