// The share-files folder's files: additions by absolute location, folders
// made for the tree, the binding of selected entries to where the receiving
// transfer writes them, and files that change while they are sent.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entries/vavo_node.h"
#include "file_jobs/add_file_with_absolute_path_job.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/new_entry_job.h"
#include "file_jobs/queue_options.h"
#include "file_jobs/remove_entry_torrent.h"
#include "files/file_names.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "platform/clock_cache.h"
#include "platform/util_posix.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kNewFolderPermissions = 0755;

// A name that, joined under a directory, names an item inside it: not
// empty, not "." or "..", no separator, no NUL.
bool StaysInside(std::string_view name, char separator) {
  return IsSafePathComponent(name) && name.find(separator) == std::string_view::npos;
}

// The path of node below ancestor, joined with separator; empty for the
// ancestor itself. Nothing when a name would leave the directory it is
// joined under.
std::optional<std::string> PathBelow(const VavoNodeBase<VavoFileEntry>* node,
                                     const VavoNodeBase<VavoFileEntry>* ancestor, char separator) {
  std::vector<std::string_view> names;
  for (; node && node != ancestor; node = node->GetParent()) names.emplace_back(node->GetName());
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!StaysInside(*it, separator)) return std::nullopt;
    if (!path.empty()) path += separator;
    path += *it;
  }
  return path;
}

}  // namespace

bool VavoFilesControllerVirtual::AddFile(const std::string& disk_path, const std::string& tree_path_in) {
  if (IsStopped()) return false;
  const std::string tree_path = settings()->Get<bool>(kNormalizeUnicodePaths)
                                    ? NormalizeUnicodeString(tree_path_in, true)
                                    : tree_path_in;
  if (ignore_list_.Matches(tree_path)) {
    listener_->OnFileOperationFailed(tree_path, 2, "path is ignored");
    return false;
  }
  if (first_added_path_.empty()) SetPathForDiskIO(disk_path);
  LogLine("FC[%O]: add file with path %s as %s", GetLogKey(), disk_path.c_str(), tree_path.c_str());
  if (!disk_path.empty()) {
    QueueJobNormal(EntryJobPtr(new AddFileWithAbsolutePathJob(
        *this, disk_path, tree_path, std::string(), settings()->Get<bool>(kTransferJobSkipLockedFiles))));
    return true;
  }
  LogLine("FC[%O]: create folder with tree path \"%s\"", GetLogKey(), tree_path.c_str());
  // Queued behind the creations of its parents, which the caller asks for
  // first.
  QueueMessage([this, tree_path] { CreateFolderEntry(tree_path); }, 2);
  return true;
}

void VavoFilesControllerVirtual::CreateFolderEntry(const std::string& tree_path) {
  PathVector path(tree_path, GetPathSeparator());
  if (path.tokens.empty()) {
    LogLine("FC[%O]: refusing to create folder with empty tree path", GetLogKey());
    return;
  }
  PathVector parent = path;
  parent.tokens.pop_back();
  const VavoNode* parent_node = FindNode(GetTree(), parent);
  if (!parent_node || (!parent.tokens.empty() && !parent_node->GetData())) {
    LogLine("FC[%O]: refusing to create folder with tree path \"%s\": its parent is not in the tree",
            GetLogKey(), tree_path.c_str());
    return;
  }
  NewEntryResult result;
  result.new_entry =
      VavoFileEntry::ConstructForPath(*GetFolderKey(), path, GetRootPath(), EntryType::kFolder);
  VavoFileEntry& folder = result.new_entry;
  if (folder.state != EntryState::kInvalid) {
    const int64_t now = CachedWallClockSeconds.load(std::memory_order_relaxed);
    folder.SetPerm(kNewFolderPermissions);
    folder.SetMTime(now);
    folder.SetTime(now);
    SignEntry(&folder, false);
  }
  result.location = FileLocation(GetAbsolutePath(tree_path), *this);
  OnNewEntry(result);
}

bool VavoFilesControllerVirtual::SelectFileForDownload(VavoFileEntry* entry, const std::string& disk_path) {
  if (!LOG_ASSERT(entry)) return false;
  LogLine("FC[%O]: path %O -> \"%s\" is now selected for download", GetLogKey(), entry->GetPathFmt().get(),
          disk_path.c_str());
  QueueMessage(
      [this, selected = VavoFileEntryRef(entry), disk_path] { SelectIntoDiskPath(selected, disk_path); }, 2);
  return true;
}

void VavoFilesControllerVirtual::SelectIntoDiskPath(const VavoFileEntryRef& selected,
                                                    const std::string& disk_path) {
  // Removed meanwhile: there is nothing left to bind.
  VavoFileEntry* entry = selected.Resolve();
  if (!entry || !entry->node) return;
  const char separator = GetPathSeparator();
  entry->SetNameOnDisk(disk_path);
  entry->SetSelectedForDownload(true);
  entry->UpdateHavePieces(0, std::nullopt);
  entry->ResetPVInfo();
  // Collected first: the jobs are queued once the walk is over, as a job
  // started at once may change the tree.
  std::vector<VavoFileEntry*> bound;
  for (VavoNode::_d_iterator it(entry->node); !it.AtEnd(); ++it) {
    VavoFileEntry* item = it.Get()->GetData();
    if (!item || !item->IsCreated(true)) continue;
    const std::optional<std::string> relative = PathBelow(it.Get(), entry->node, separator);
    if (!relative) {
      LogLine("FC[%O]: Entry %O is not selected for download: its path leaves \"%s\"", GetLogKey(),
              item->GetPathFmt().get(), disk_path.c_str());
      continue;
    }
    item->SetNameOnDisk(relative->empty() ? disk_path : disk_path + separator + *relative);
    item->SetSelectedForDownload(true);
    item->SetFlag(VavoFileEntry::kChanged, true);
    item->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
    item->UpdateHavePieces(0, std::nullopt);
    item->ResetPVInfo();
    LogLine("FC[%O]: Entry %O is now selected for download", GetLogKey(), item->GetPathFmt().get());
    bound.push_back(item);
  }
  for (VavoFileEntry* item : bound) {
    if (EntryJobPtr job = CreateFileEntryJob(*this, item, nullptr, nullptr))
      QueueEntryJob(Worker::Job::kDetectStuck, std::move(job), QueueOptions());
  }
  SaveFiles(false, true);
}

void VavoFilesControllerVirtual::OnFsEvent(const FileLocation& location, const VavoFileInfo& /*other*/,
                                           bool /*detect_renames*/, const ScanOptions& /*context*/) {
  if (!location.fileInfo) return;
  VavoFileEntry* entry = nullptr;
  for (auto it = GetTree().Begin(); it != GetTree().End(); it.Next()) {
    VavoFileEntry* candidate = it.Get()->GetData();
    if (candidate && candidate->GetDiskPath() == location.path) {
      entry = candidate;
      break;
    }
  }
  if (!entry || !IsEntryChangedOnDisk(entry, *location.fileInfo)) return;
  RemoveEntryTorrent(*this, entry, "file changed");
  entry->ResetNameOnDisk();
  ForgetFileId(entry);
  entry->ResetPVInfo();
  entry->SetExistsOnDisk(false);
  entry->SetSelectedForDownload(false);
  LogLine(
      "FC[%O]: file \"%s\" with tree path: \"%s\" has been changed on disk, removing from synchronization",
      GetLogKey(), location.path.c_str(), entry->GetPath().c_str());
}

}  // namespace zuza
