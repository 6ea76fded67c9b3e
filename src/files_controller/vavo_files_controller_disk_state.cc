// An entry against what is on disk: whether its file changed, whether a
// missing path may be believed, and the file identities that recognise a
// file after a rename.

#include "base/log.h"
#include "core/core_lock.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

bool VavoFilesController::IsEntryChangedOnDisk(const VavoFileEntry* entry, const VavoFileInfo& info) const {
  if (!info.Exists() && !IsEntryListable(entry)) return false;
  return entry->IsUpdatedOnDisk(info, *folder_key_, GetDiskTolerances(), GetPosixAclMode());
}

bool VavoFilesController::IsEntryListable(const VavoFileEntry* entry) const {
  if (!IsFlatFileSystem()) return true;
  const VavoFileEntry::PVInfo& previous = entry->GetPVInfo();
  const bool has_previous = previous.type != EntryType::kUnknown;
  if (!has_previous && !entry->IsPresentLocally(true) && !entry->IsPlaceholder(false)) return false;
  const EntryType kind = has_previous ? previous.type : entry->type;
  if (kind != EntryType::kFolder) return true;
  if (!entry->node) return true;
  // Jobs ask from their threads while the core thread changes the tree.
  CoreLock lock;
  for (VavoNode::_d_iterator it(entry->node); !it.AtEnd(); ++it) {
    const VavoFileEntry* below = it.Get()->GetData();
    if (below && (below->type == EntryType::kFile || below->type == EntryType::kEmpty) &&
        below->IsPresentLocally(true))
      return true;
  }
  return false;
}

void VavoFilesController::AssignFileID(VavoFileEntry* entry, const VavoFileInfo::FileID& id) {
  if (!id.IsSet()) return;
  // A stream shares its file's identity; a caller passing one is wrong.
  if (!LOG_ASSERT(entry->type != EntryType::kStream)) return;
  LogLine("FC[%O]: assign file_id %O to entry with path %O", GetLogKey(), &id, entry->GetPathFmt().get());
  if (entry->file_id.Differs(id)) {
    entry->SetFileId(id);
    entry->SetFlag(VavoFileEntry::kChanged, true);
  }
  file_id_index_[id] = entry;
}

}  // namespace zuza
