// The move of an entry subtree after its files were renamed on disk: new
// created versions at the destination that keep the files' identities, the
// old versions deleted.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/scan_options.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "platform/util_posix.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// One entry of the source subtree, as it was before anything moved: the
// first pass marks parents deleted only in the second, but a child's live
// chain must be judged before either.
struct RenamedItem {
  VavoFileEntry* entry;
  // Wanted here but not held: it stays behind and is only deleted.
  bool left_behind;
};

}  // namespace

VavoFileEntry* VavoFilesController::RenameEntry(const std::string& source, const std::string& destination,
                                                const ScanOptions& context) {
  ZUZA_DCHECK_CORE_LOCKED();
  const PathVector destination_path(destination, path_separator_);
  if (!LOG_ASSERT(!destination_path.tokens.empty())) return nullptr;

  PathVector new_path;
  if (destination_path.tokens.size() > 1) {
    const PathVector parent = destination_path.GetParent();
    VavoNode* parent_node = LookupNode(parent);
    if (!parent_node || !parent_node->GetData()) {
      const std::string parent_text = parent.ToString();
      LogLine("FC[%O]: unable to find parent entry \"%s\" for rename destination", GetLogKey(),
              parent_text.c_str());
      CheckPathOnDisk(GetAbsolutePath(parent_text), 0);
      CheckPathOnDisk(GetAbsolutePath(source), 0);
      return nullptr;
    }
    // The tree's names of the parent, not its names on disk.
    new_path = parent_node->GetData()->GetPathVector();
  }
  const std::string& disk_name = destination_path.tokens.back();
  const std::string name =
      settings()->Get<bool>(kNormalizeUnicodePaths) ? NormalizeUnicodeString(disk_name, true) : disk_name;
  new_path.tokens.push_back(name);

  VavoNode* source_node = LookupNode(PathVector(source, path_separator_));
  VavoFileEntry* source_entry = source_node ? source_node->GetData() : nullptr;
  if (!source_entry) {
    LogLine("FC[%O]: unable to find rename source entry \"%s\"", GetLogKey(), source.c_str());
    CheckPathOnDisk(GetAbsolutePath(destination), 0);
    CheckPathOnDisk(GetAbsolutePath(source), 0);
    return nullptr;
  }
  const size_t source_depth = source_entry->GetPathVector().tokens.size();

  // The subtree is listed before anything is inserted: the insertions change
  // the tree's node arrays, never the entries listed.
  std::vector<RenamedItem> created;
  std::vector<VavoFileEntry*> subtree;
  for (VavoNode::_d_iterator it(source_node); !it.AtEnd(); ++it) {
    if (VavoFileEntry* item = it.Get()->GetData()) subtree.push_back(item);
  }

  VavoFileEntry* result = nullptr;
  for (VavoFileEntry* old : subtree) {
    const uint8_t error_bits = old->fs_error_type;
    if (error_bits != 0) ClearEntryErrorFlags(old, error_bits);
    if (!old->IsCreated(true)) continue;
    const bool left_behind = !old->IsPresentLocally(true) && old->IsSelectedForDownload();
    created.push_back({old, left_behind});
    if (!left_behind) {
      PathVector item_path = new_path;
      const PathVector old_path = old->GetPathVector();
      for (size_t i = source_depth; i < old_path.tokens.size(); ++i) item_path.tokens.push_back(old_path.tokens[i]);
      const VavoNode* previous_node = FindNode(*entry_tree_, item_path);
      const VavoFileEntry* previous = previous_node ? previous_node->GetData() : nullptr;
      const int64_t version_time = previous ? previous->NextVersionTime(*folder_key_)
                                            : CachedWallClockSeconds.load(std::memory_order_relaxed);
      VavoFileEntry copy(*old);
      copy.SetPath(*folder_key_, item_path);
      VavoFileEntry* inserted = InsertEntry(copy);
      if (!inserted) {
        LogLine("FC[%O]: unable to insert entry with path %O, type %s", GetLogKey(), &item_path,
                old->GetTypeName());
      } else {
        if (old == source_entry) {
          result = inserted;
          inserted->ResetNameOnDisk();
          if (name != disk_name) inserted->SetNameOnDisk(disk_name);
        }
        inserted->MarkCreated(*folder_key_);
        inserted->SetTime(version_time);
        // Moves the identity's index record to the new entry.
        AssignFileID(inserted, old->file_id);
        SignEntry(inserted, false);
        if (error_bits != 0) SetEntryErrorFlags(inserted, error_bits);
        LogLine("FC[%O]: processing file renaming %O -> %O", GetLogKey(), old->GetPathFmt().get(),
                inserted->GetPathFmt().get());
        listener_->OnLocalFileRenamed(inserted, old);
      }
    }
    MarkChangedAndSave();
  }

  for (const RenamedItem& item : created) {
    VavoFileEntry* old = item.entry;
    // An entry that stayed behind gave its identity to no new entry: its own
    // record goes. A moved one's record names the new entry already.
    if (item.left_behind) ForgetFileId(old);
    old->MarkDeleted(*folder_key_);
    SignEntry(old, true);
    if (item.left_behind) listener_->OnLocalFileRemoved(old);
  }

  if (result && result->type == EntryType::kFolder) {
    LogLine("FC[%O]: will scan renamed folder \"%s\"", GetLogKey(), destination.c_str());
    QueueScanFolderEntry(result, destination, context);
  }
  return result;
}

}  // namespace zuza
