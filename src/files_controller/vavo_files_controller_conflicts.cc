// Conflict names: the name each entry can have on this folder's file system,
// the conflict name it gets when another entry or file holds that name, and
// the way back once the collision is gone.

#include <cerrno>
#include <string>
#include <string_view>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/strfmt.h"
#include "base/string.h"
#include "core/core_lock.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/fix_conflict_name_job.h"
#include "file_jobs/notify_conflict_name_message.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "platform/monotonic_clock.h"
#include "platform/util_posix.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// A name or path taken apart around the extension of its last component:
// the text after that component's last '.', none when the component has no
// '.' or ends with it; base is the rest without that '.'.
struct NameParts {
  std::string_view base;
  std::string_view extension;
};

NameParts SplitExtension(std::string_view name, char separator) {
  const size_t component = name.rfind(separator);
  const size_t start = component == std::string_view::npos ? 0 : component + 1;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start || dot + 1 == name.size()) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The path at which an entry of the directory would be stored under name; a
// name that is a whole path (an entry bound to an absolute location) stands
// for itself.
std::string CandidatePath(const std::string& directory, const std::string& name, char separator) {
  return IsAbsolutePath(name) ? name : JoinPathPair(separator, directory, name);
}

// The created child of parent, other than entry (a node of the tree, or a
// working copy beside its place in it), whose name on disk, or name, is
// name. Under the core lock.
const VavoFileEntry* FindDiskNameHolder(const VavoNode& parent, const VavoFileEntry& entry,
                                        std::string_view name) {
  const std::string own_name = entry.GetName();
  for (auto* child : parent.GetChildren()) {
    const VavoFileEntry* sibling = child->GetData();
    if (!sibling || child == entry.node || (!entry.node && own_name == child->GetName())) continue;
    if (name == child->GetNameOnDiskOrName() && sibling->IsCreated(true)) return sibling;
  }
  return nullptr;
}

}  // namespace

std::string VavoFilesController::MakeConflictName(std::string_view name, int32_t index, bool fit) const {
  const NameParts parts = SplitExtension(name, path_separator_);
  std::string suffix;
  if (IsVirtual()) {
    suffix = FormatString(" (%d)", index + 1);
  } else if (IsArchiveFolder()) {
    suffix = index < 0 ? FormatString(".d%Lu", static_cast<uint64_t>(GetWallClockSeconds()))
                       : FormatString(".%d", index);
  } else {
    suffix = index > 0 ? FormatString(".Conflict%d", index) : std::string(".Conflict");
  }
  std::string tail = suffix;
  if (!parts.extension.empty()) tail += "." + std::string(parts.extension);
  std::string result = std::string(parts.base) + tail;
  const int64_t limit = fs_bridge_ ? fs_bridge_->GetMaxNameLength() : -1;
  if (!fit || limit <= 0) return result;
  // Only the last component is measured: a path keeps its directories.
  const size_t component = result.rfind(path_separator_);
  const size_t start = component == std::string::npos ? 0 : component + 1;
  return result.substr(0, start) +
         ShortenName(std::string_view(result).substr(start), static_cast<size_t>(limit), tail.size());
}

VavoFilesController::FsName VavoFilesController::MakeFsName(const VavoFileEntry& entry) const {
  const auto [directory, disk_name] = SplitPath(entry.GetDiskPath());
  const bool absolute = entry.HasAbsoluteDiskPath();
  const std::string own = absolute ? disk_name : entry.GetName();
  const std::string name = fs_bridge_ ? fs_bridge_->ShortenFileName(own) : own;
  FsName result;
  result.name = absolute ? JoinPathPair(path_separator_, directory, name) : name;
  if (!fs_bridge_) return result;
  const int64_t max_name = fs_bridge_->GetMaxNameLength();
  const int64_t max_path = fs_bridge_->GetMaxPathLength();
  // The whole path on disk, root and separators included, is what the
  // storage limits.
  const size_t path_length = directory.size() + 1 + name.size();
  result.too_long = (max_name >= 0 && name.size() > static_cast<size_t>(max_name)) ||
                    (max_path >= 0 && path_length > static_cast<size_t>(max_path));
  return result;
}

bool VavoFilesController::SetConflictName(VavoFileEntry* entry, VavoFileEntry* tree_entry,
                                          TreeDiskName tree_name) {
  if (!settings()->Get<bool>(kFixConflictingPaths)) return true;
  const std::string wanted = MakeFsName(*entry).name;
  const std::string own_name = entry->GetName();
  const std::string directory = GetParentPath(entry->GetDiskPath());

  if (entry->type == EntryType::kStream) {
    CoreLock lock;
    entry->ResetNameOnDisk();
    if (tree_entry) tree_entry->ResetNameOnDisk();
    if (wanted != own_name) {
      LogLine("FC[%O]: setting conflict name (fs) \"%s\" for entry %O, state = %d, type = %s", GetLogKey(),
              wanted.c_str(), entry->GetPathFmt().get(), static_cast<int32_t>(entry->GetLiveState(true)),
              entry->GetTypeName());
      entry->SetNameOnDisk(wanted);
      if (tree_entry) tree_entry->SetNameOnDisk(wanted);
    }
    return true;
  }

  // The siblings are the tree's; the item being placed is the working copy.
  const VavoFileEntry& placed_beside = tree_entry ? *tree_entry : *entry;
  std::string name = wanted;
  int32_t taken = 0;
  while (CheckFsDuplicates(placed_beside, *entry, CandidatePath(directory, name, path_separator_), name,
                           false)) {
    // A name check that keeps failing (a path that cannot be examined, for
    // one) would otherwise hold a worker for ever.
    if (++taken == kMaxConflictCandidates) {
      LogLine("FC[%O]: no free conflict name for entry \"%s\" after %d candidates, last \"%s\"; giving up",
              GetLogKey(), entry->GetPath().c_str(), taken, name.c_str());
      return false;
    }
    name = MakeConflictName(wanted, taken - 1, true);
  }

  if (name != own_name) {
    LogLine("FC[%O]: setting conflict name (fs) \"%s\" for entry \"%s\", state = %d, type = %s", GetLogKey(),
            name.c_str(), entry->GetPath().c_str(), static_cast<int32_t>(entry->GetLiveState(true)),
            entry->GetTypeName());
    entry->SetNameOnDisk(name);
    {
      CoreLock lock;
      if (tree_entry) tree_entry->SetNameOnDisk(name);
    }
    // Queued after the tree holds the name, so that the message finds the
    // entry by it even when it runs at once.
    if (entry->IsCreated(true)) {
      QueueJobNormal(
          EntryJobPtr(new NotifyConflictNameMessage(CandidatePath(directory, name, path_separator_))));
    }
  } else if (!entry->HasNameOnDisk() && tree_entry && tree_name == TreeDiskName::kMayHaveOne) {
    CoreLock lock;
    tree_entry->ResetNameOnDisk();
  }
  return true;
}

bool VavoFilesController::CheckFsDuplicates(const VavoFileEntry& entry, const VavoFileEntry& other,
                                            const std::string& path, const std::string& name, bool force) {
  if (force || (fs_bridge_ && !fs_bridge_->IsCaseSensitive())) {
    CoreLock lock;
    const VavoNode* parent = entry.node ? entry.node->GetParent() : nullptr;
    if (!entry.node) {
      PathVector above = entry.GetPathVector();
      if (!above.tokens.empty()) above.tokens.pop_back();
      parent = FindNode(*entry_tree_, above);
    }
    const VavoFileEntry* holder = parent ? FindDiskNameHolder(*parent, entry, name) : nullptr;
    if (holder) {
      LogLine("FC[%O]: Check fs duplicates for tree path %O, fs path \"%s\" is used by another entry %O",
              GetLogKey(), entry.GetPathFmt().get(), path.c_str(), holder->GetPathFmt().get());
      return true;
    }
  }
  if (strategy_ && strategy_->UsesPlaceholders()) {
    // A placeholder that cannot be examined may hide a file: the name counts
    // as taken (SetConflictName's candidate limit ends a search that keeps
    // meeting one).
    const std::string placeholder = other.GetPlaceholderPath();
    const VavoFileInfo found = GetVavoFileInfo(placeholder, 0);
    const int32_t error = found.GetError();
    const bool missing = error == ENOENT || error == ENOTDIR;
    LogLine("FC[%O]: Check fs duplicates, suffix: %s (%d %d)", GetLogKey(), placeholder.c_str(), missing ? 1 : 0,
            found.Exists() ? 0 : 1);
    if (!found.Exists() && !missing) return true;
  }

  // Flag 1 tells the storages that look names up without regard to case to
  // match it exactly; a local path's information ignores it, so its one
  // stat answers both lookups.
  const VavoFileInfo exact = GetVavoFileInfo(path, 1);
  const VavoFileInfo plain = IsCloudPath(path) ? GetVavoFileInfo(path, 0) : exact;
  LogLine("FC[%O]: Check fs duplicates, original: %s (%d %d)", GetLogKey(), path.c_str(),
          plain.Exists() ? 0 : 1, exact.Exists() ? 0 : 1);
  const bool taken = !exact.Exists() && plain.Exists();
  if (taken || !IsVirtual()) return taken;
  // A share-files folder never puts a file where one is already. The
  // candidate path is the holder's directory with the name in both cases;
  // an item without an absolute location is unexpected there.
  if (!other.HasAbsoluteDiskPath()) {
    LogAssertFailed(__FILE__, __LINE__);
    return IsRegularFile(other.GetDiskPath().c_str());
  }
  return IsRegularFile(path.c_str());
}

bool VavoFilesController::TryFixConflictNames(VavoFileEntry* entry) {
  if (!fs_bridge_ || !fs_bridge_->KeepsNamesOnDisk() || !entry->node || !entry->node->GetParent())
    return false;
  const std::string freed = entry->GetDiskName();
  for (auto* child : entry->node->GetParent()->GetChildren()) {
    VavoFileEntry* sibling = child->GetData();
    if (!sibling || sibling->type == EntryType::kStream || !child->GetNameOnDisk() ||
        !sibling->IsPresentLocally(true))
      continue;
    const std::string wanted = MakeFsName(*sibling).name;
    if (wanted == child->GetNameOnDisk() || StrCaseCmp(wanted.c_str(), freed.c_str()) != 0) continue;
    entry->ResetNameOnDisk();
    LogLine("FC[%O]: Will try to fix conflict name for entry %O", GetLogKey(), sibling->GetPathFmt().get());
    QueueJobNormal(EntryJobPtr(new FixConflictNameJob(sibling)));
    return true;
  }
  return false;
}

}  // namespace zuza
