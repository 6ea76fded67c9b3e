#include <set>
#include <string>

#include "base/log.h"
#include "base/string.h"
#include "entries/pv_info.h"
#include "entries/vavo_node.h"
#include "file_jobs/file_location.h"
#include "file_jobs/fix_conflict_name_job.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/verify_files_removed_job.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Whether a created entry among the children (live chain) carries the name,
// as its name on disk or its name, ignoring case.
bool IsNameTakenAmongChildren(const VavoNode& folder, const std::string& name) {
  for (const auto* child : folder.GetChildren()) {
    const VavoFileEntry* sibling = child->GetData();
    if (!sibling || !sibling->IsCreated(true)) continue;
    if (StrCaseCmp(child->GetNameOnDiskOrName(), name.c_str()) == 0 ||
        StrCaseCmp(child->GetName(), name.c_str()) == 0)
      return true;
  }
  return false;
}

}  // namespace

void VavoFilesController::ReconcileScannedFolder(VavoFileEntry* folder, const std::set<std::string>& found,
                                                 bool verified) {
  const VavoNode* node = folder ? folder->node : GetTree().GetRoot();
  if (!node) return;
  const bool keeps_names_on_disk = fs_bridge_ && fs_bridge_->KeepsNamesOnDisk();
  for (auto* child : node->GetChildren()) {
    VavoFileEntry* entry = child->GetData();
    if (!entry) continue;
    if (entry->type == EntryType::kStream) {
      if (entry->IsPresentLocally(true) && entry->HasFlag(VavoFileEntry::kSuffixOnStream))
        kept_stream_names.insert(entry->file_hash.ToBytes().ToString());
      continue;
    }
    if (entry->type == EntryType::kSymlink && !settings()->Get<bool>(kFsSymlinksSupported)) continue;
    if (entry->HasFlag(VavoFileEntry::kPendingDiskOperation)) {
      LogLine("FC[%O]: skipping file %O - error creating on disk", GetLogKey(), entry->GetPathFmt().get());
      continue;
    }
    const bool placeholder = entry->IsPlaceholder(true);
    if (!entry->IsPresentLocally(true) && !placeholder && entry->GetPVInfo().type == EntryType::kUnknown)
      continue;
    const std::string on_disk = child->GetNameOnDiskOrName();
    if (found.contains(placeholder ? entry->AppendPhExt(on_disk) : on_disk)) {
      if (!child->GetNameOnDisk() || !keeps_names_on_disk) continue;
      const std::string wanted = MakeFsName(*entry).name;
      if (wanted == child->GetNameOnDisk() || IsNameTakenAmongChildren(*node, wanted)) continue;
      LogLine("FC[%O]: Will try to fix conflict name for entry %O", GetLogKey(), entry->GetPathFmt().get());
      QueueJobNormal(EntryJobPtr(new FixConflictNameJob(entry)));
      continue;
    }
    if (!IsEntryListable(entry)) {
      LogLine("FC[%O]: path %O was not found but won't process it's removal due to fs_flat_filesystem",
              GetLogKey(), entry->GetPathFmt().get());
      continue;
    }
    if (!IsFileAgeAccepted(entry->GetRealMTime())) continue;
    if (!verified) {
      LogLine("FC[%O]: will verify that drive is mounted before proceeding path %O removal", GetLogKey(),
              entry->GetPathFmt().get());
      std::set<std::string> names = found;
      QueueJobNormal(
          EntryJobPtr(new VerifyFilesRemovedJob(*this, folder, std::move(names), &GetMutexFile())));
      return;
    }
    PathCheckRequest request;
    request.force_check = true;
    QueueFsCheck(FileLocation::FileLocationFromEntry(entry, *this), request);
  }
}

}  // namespace zuza
