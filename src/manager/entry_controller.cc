#include "manager/entry_controller.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/log.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/rename_file_job.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// The folder's files controller once its initialisation job has run.
VavoFilesController* ReadyFiles(const BaseTransfer& folder) {
  VavoFilesController* files = folder.GetFilesController().get();
  return files && files->IsInitialized() ? files : nullptr;
}

// The first entry that find gives for a folder with its files ready, over
// the folders a user sees (not pending delete, not a service folder), in the
// manager's order. The core lock is held.
template <typename Find>
std::unique_ptr<Entry> FirstInReadyFolders(Find find) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return nullptr;
  for (const std::shared_ptr<BaseTransfer>& folder : manager->GetTransfers()) {
    if (folder->IsPendingDelete() || folder->IsServiceFolder()) continue;
    VavoFilesController* files = ReadyFiles(*folder);
    if (!files) continue;
    if (std::optional<Entry> entry = find(*folder, *files)) return std::make_unique<Entry>(std::move(*entry));
  }
  return nullptr;
}

// "/" for the root, else "/" and the node names joined by "/".
std::string AbsoluteNodePath(const VavoNode* node) {
  return "/" + node->GetPath('/');
}

bool IsAncestor(const VavoNode* ancestor, const VavoNode* node) {
  for (const VavoNode* item = node ? node->GetParent() : nullptr; item; item = item->GetParent()) {
    if (item == ancestor) return true;
  }
  return false;
}

// Whether the candidate is left out of a listing of listed.
bool IsLeftOut(const VavoNode* candidate, const VavoNode* listed, bool files_only) {
  const VavoFileEntry* file = candidate->GetData();
  if (!file || candidate == listed) return true;
  if (file->GetLiveState(true) == EntryState::kDeleted) return true;
  if (file->type == EntryType::kSymlink || file->type == EntryType::kStream) return true;
  if (file->HasFlag(VavoFileEntry::kIgnored)) return true;
  return files_only && file->type == EntryType::kFolder;
}

void AppendSubtree(const BaseTransfer& folder, const VavoNode* listed, const VavoNode* node, bool files_only,
                   bool recursive, std::vector<Entry>& list) {
  for (VavoNodeBase<VavoFileEntry>* base : node->GetChildren()) {
    VavoNode* child = static_cast<VavoNode*>(base);
    if (!IsLeftOut(child, listed, files_only)) {
      if (std::optional<Entry> entry = BuildEntry(folder, child)) list.push_back(std::move(*entry));
    }
    if (recursive) AppendSubtree(folder, listed, child, files_only, recursive, list);
  }
}

}  // namespace

EntryController::EntryController() : EntryController(&PostThreadMessage) {}

EntryController::EntryController(MessagePoster poster) : poster_(std::move(poster)) {}

EntryController::~EntryController() = default;

void EntryController::SetSortOrder(int32_t kind, bool descending, bool present_first) {
  sort_options_ = EntrySortOptions{kind, descending, present_first};
}

void EntryController::GetEntries(BaseTransfer* folder, std::vector<Entry>& list, VavoNode* node, bool files_only,
                                 bool recursive, bool watch) {
  if (!folder) {
    LogLine("Failed to get entries: transfer is null");
    return;
  }
  if (!ReadyFiles(*folder)) {
    LogLine("Failed to get entries: fc is null");
    return;
  }
  if (!node) {
    LogLine("Failed to get entries: node not found");
    return;
  }
  AppendSubtree(*folder, node, node, files_only, recursive, list);
  files_only_ = files_only;
  std::sort(list.begin(), list.end(), CreateComparator());
  if (watch) WatchNode(folder, AbsoluteNodePath(node), recursive);
}

bool EntryController::WatchNode(BaseTransfer* folder, std::string_view path, bool recursive) {
  if (!folder) {
    LogLine("Failed to watch node: transfer is null");
    return false;
  }
  VavoFilesController* files = ReadyFiles(*folder);
  if (!files) {
    LogLine("Failed to watch node: fc is null");
    return false;
  }
  VavoNode* node = files->GetTree().FindNode(path);
  if (!node) {
    LogLine("Failed to watch node: node not found");
    return false;
  }
  recursive_ = recursive;
  watch_ = std::make_unique<WatchedNode>(WatchedNode{node, folder, folder->GetFilesController()});
  watched_entries_.clear();
  return true;
}

void EntryController::UpdateNode(bool immediate) {
  if (immediate) {
    RefreshWatchedNode();
    return;
  }
  const int64_t now = CachedNow();
  if (now <= last_refresh_time_) {
    refresh_pending_ = true;
    return;
  }
  // The message may outlive the view (the manager goes first at exit).
  std::weak_ptr<EntryController> self = weak_from_this();
  std::function<void()> refresh = [self] {
    if (std::shared_ptr<EntryController> view = self.lock()) view->RefreshWatchedNode();
  };
  poster_(std::make_unique<GenericCallbackMessageT<std::function<void()>>>(std::move(refresh)));
  refresh_pending_ = false;
  last_refresh_time_ = now;
}

void EntryController::RefreshWatchedNode() {
  if (!watch_) return;
  std::vector<Entry> list;
  const std::shared_ptr<VavoFilesController> files = watch_->files.lock();
  if (files && files == watch_->folder->GetFilesController()) {
    // The watch and its flags stay: GetEntries stores files-only as it was.
    GetEntries(watch_->folder, list, watch_->node, files_only_, recursive_, false);
  } else {
    Stop();
  }
  if (listener_) listener_->OnNodeEntries(list);
  refresh_pending_ = false;
  last_refresh_time_ = CachedNow();
}

void EntryController::SetWatchedEntries(const std::vector<std::pair<VavoNode*, uint64_t>>& nodes) {
  watched_entries_.clear();
  VavoManager* manager = GetVavoManager();
  if (!manager) return;
  for (const auto& [node, folder_id] : nodes) {
    BaseTransfer* folder = manager->FindTransferById(folder_id);
    if (!folder || !ReadyFiles(*folder)) continue;
    std::optional<Entry> entry = BuildEntry(*folder, node);
    if (!entry) continue;
    watched_entries_.push_back(
        WatchedEntry{node, folder, std::move(*entry), true, std::weak_ptr(folder->GetFilesController())});
  }
}

void EntryController::RenameEntry(BaseTransfer* folder, const std::string& old_path, const std::string& new_path) {
  const std::shared_ptr<VavoFilesController> files = folder ? folder->GetFilesController() : nullptr;
  if (!files) {
    LogAssertFailed("core/EntryController", 423);
    return;
  }
  // The job works on paths on disk; its failure is told with the path asked
  // for.
  files->QueueJobNormal(FilesControllerAccess::EntryJobPtr(
      new RenameFileJob(folder->GetId(), files->GetAbsolutePath(old_path), files->GetAbsolutePath(new_path), this)));
}

std::unique_ptr<Entry> EntryController::FindEntryByPath(std::string_view path) {
  CoreLock lock;
  return FirstInReadyFolders([path](const BaseTransfer& folder, VavoFilesController& files) -> std::optional<Entry> {
    VavoFileEntry* file = files.GetEntryByPath(path);
    return file ? BuildEntry(folder, file->node) : std::nullopt;
  });
}

std::unique_ptr<Entry> EntryController::FindEntryByTempPath(std::string_view text) {
  CoreLock lock;
  return FirstInReadyFolders([text](const BaseTransfer& folder, VavoFilesController& files) -> std::optional<Entry> {
    const VavoFileEntryTree& tree = files.GetTree();
    for (VavoFileEntryTree::Iterator it = tree.Begin(); it != tree.End(); it.Next()) {
      const VavoFileEntry* file = it.Get()->GetData();
      if (!file || file->GetLiveState(true) == EntryState::kDeleted) continue;
      if (file->type == EntryType::kFolder || file->type == EntryType::kSymlink ||
          file->type == EntryType::kStream)
        continue;
      const std::string temp = file->GetTempDownloadPath(files.GetPathSeparator(), files.GetPrefsFolderName());
      if (temp.find(text) == std::string::npos) continue;
      if (std::optional<Entry> entry = BuildEntry(folder, it.Get())) return entry;
    }
    return std::nullopt;
  });
}

void EntryController::OnSecondsTick() {
  if (refresh_pending_ && CachedNow() > last_refresh_time_) {
    RefreshWatchedNode();
    return;
  }
  std::vector<Entry> changes;
  for (size_t i = 0; i < watched_entries_.size();) {
    WatchedEntry& record = watched_entries_[i];
    const std::shared_ptr<VavoFilesController> files = record.files.lock();
    if (!files) {
      if (IsWatchOn(record.folder)) {
        watched_entries_.clear();
        RefreshWatchedNode();
        return;
      }
      watched_entries_.erase(watched_entries_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    std::optional<Entry> fresh = BuildEntry(*record.folder, record.node);
    if (!fresh) {
      ++i;
      continue;
    }
    if (IsWatchOn(record.folder) && IsUnderWatchedNode(record.node)) {
      bool stale = sort_options_.present_first && fresh->present != record.entry.present;
      switch (sort_options_.kind) {
        case static_cast<int32_t>(EntrySortKind::kPath):
          stale = stale || fresh->path != record.entry.path;
          break;
        case static_cast<int32_t>(EntrySortKind::kSize):
          stale = stale || fresh->size != record.entry.size;
          break;
        case static_cast<int32_t>(EntrySortKind::kTime):
          stale = stale || fresh->mtime != record.entry.mtime;
          break;
        default:
          break;
      }
      if (stale) {
        ClearChangedMarks();
        UpdateNode(false);
        return;
      }
    }
    if (record.changed || EntriesDiffer(*fresh, record.entry)) {
      changes.push_back(*fresh);
      record.entry = std::move(*fresh);
    }
    ++i;
  }
  if (changes.empty()) return;
  if (listener_) listener_->OnEntriesChanged(changes);
  ClearChangedMarks();
}

void EntryController::Stop() {
  CoreLock lock;
  refresh_pending_ = false;
  recursive_ = false;
  files_only_ = false;
  watch_.reset();
  watched_entries_.clear();
}

std::string EntryController::GetParentDirPath(std::string_view path) {
  const PathVector components(path);
  if (components.tokens.size() < 2) return "/";
  std::string parent = components.GetParentPath();
  return components.absolute ? parent : "/" + parent;
}

bool EntryController::IsPathUnderNode(const VavoNode* node, std::string_view path) {
  if (!node->GetParent()) return true;
  const PathVector names = BuildEntryPathVector(node);
  const PathVector components(path);
  if (components.tokens.size() < names.tokens.size()) return false;
  return std::equal(names.tokens.begin(), names.tokens.end(), components.tokens.begin());
}

bool EntryController::IsWatchedPath(std::string_view directory) const {
  if (!watch_) return false;
  if (directory == AbsoluteNodePath(watch_->node)) return true;
  return recursive_ && IsPathUnderNode(watch_->node, directory);
}

bool EntryController::IsWatchedNode(const BaseTransfer* folder, const VavoNode* node) const {
  if (!IsWatchOn(folder)) return false;
  return watch_->node == node || (recursive_ && IsAncestor(watch_->node, node));
}

bool EntryController::IsUnderWatchedNode(const VavoNode* node) const {
  if (!watch_ || !node) return false;
  return node->GetParent() == watch_->node || (recursive_ && IsAncestor(watch_->node, node));
}

void EntryController::OnFileEvent(const VavoFileEntry& file, BaseTransfer* transfer) {
  const std::string path = file.GetPath();
  if (IsWatchOn(transfer) && IsWatchedPath(GetParentDirPath(path)))
    UpdateNode(false);
  else
    MarkChangedPath(path);
}

void EntryController::MarkChangedPath(std::string_view path) {
  for (WatchedEntry& record : watched_entries_) {
    if (record.entry.type == static_cast<int32_t>(EntryType::kFolder) && IsPathUnderNode(record.node, path))
      record.changed = true;
  }
}

void EntryController::RemoveFolderWatches(BaseTransfer* folder) {
  if (IsWatchOn(folder)) {
    Stop();
    return;
  }
  std::erase_if(watched_entries_, [folder](const WatchedEntry& record) { return record.folder == folder; });
}

void EntryController::ClearChangedMarks() {
  for (WatchedEntry& record : watched_entries_) record.changed = false;
}

void EntryController::OnTransferRemoved(BaseTransfer* transfer, bool /*flag*/) { RemoveFolderWatches(transfer); }

void EntryController::OnFilesControllerCreated(BaseTransfer* transfer) { RemoveFolderWatches(transfer); }

void EntryController::OnVavoFolderPathChanged(BaseTransfer* transfer) { RemoveFolderWatches(transfer); }

void EntryController::OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool /*flag*/) {
  if (sort_options_.present_first && IsWatchOn(transfer) && IsWatchedPath(GetParentDirPath(file.GetPath())))
    UpdateNode(false);
}

void EntryController::OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& /*peer*/) {
  OnFileEvent(file, transfer);
}

void EntryController::OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) {
  OnFileEvent(file, transfer);
}

void EntryController::OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& /*peer*/) {
  OnFileEvent(file, transfer);
}

void EntryController::OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) {
  OnFileEvent(file, transfer);
}

void EntryController::OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) {
  OnFileEvent(file, transfer);
}

void EntryController::OnRemoteFileChanged(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& /*peer*/) {
  OnFileEvent(file, transfer);
}

void EntryController::OnFileRenamed(const VavoFileEntry& file, const VavoFileEntry& previous,
                                    BaseTransfer* transfer) {
  if (IsWatchOn(transfer) && (IsUnderWatchedNode(file.node) || IsUnderWatchedNode(previous.node))) {
    UpdateNode(false);
    return;
  }
  MarkChangedPath(file.GetPath());
  MarkChangedPath(previous.GetPath());
}

void EntryController::OnRenameFailed(uint64_t folder_id, const std::string& source_path) {
  VavoManager* manager = GetVavoManager();
  BaseTransfer* folder = manager ? manager->FindFolderById(folder_id) : nullptr;
  if (!folder || !listener_) return;
  const std::shared_ptr<VavoFilesController>& files = folder->GetFilesController();
  listener_->OnRenameFailed(folder, files ? files->GetRelativePath(source_path) : source_path);
}

void EntryController::OnRenamed(uint64_t folder_id, VavoFileEntry* old_entry, VavoFileEntry* new_entry) {
  VavoManager* manager = GetVavoManager();
  BaseTransfer* folder = manager ? manager->FindFolderById(folder_id) : nullptr;
  if (!old_entry || !new_entry || !folder) return;
  const VavoNode* new_parent = new_entry->node ? new_entry->node->GetParent() : nullptr;
  if ((IsWatchOn(folder) && IsUnderWatchedNode(old_entry->node)) || IsWatchedNode(folder, new_parent)) {
    UpdateNode(false);
  } else {
    MarkChangedPath(old_entry->GetPath());
    MarkChangedPath(new_entry->GetPath());
  }
  if (!listener_) return;
  const std::optional<Entry> old_view = BuildEntry(*folder, old_entry->node);
  const std::optional<Entry> new_view = BuildEntry(*folder, new_entry->node);
  if (old_view && new_view) listener_->OnEntryRenamed(folder, *old_view, *new_view);
}

}  // namespace zuza
