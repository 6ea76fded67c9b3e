#include "file_jobs/recheck_files_for_users_job.h"

#include <memory>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "entries/entry_signature.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/files_controller_access.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"

namespace zuza {

JobState RecheckFilesForUsersJob::Setup(FilesControllerAccess* controller) {
  const FolderKey* key = controller->GetFolderKey().get();
  // Only a managed folder has an access list to answer for its writers.
  const auto* managed = key && key->IsManaged() ? dynamic_cast<const ManagedFolderKey*>(key) : nullptr;
  const std::shared_ptr<FolderACL> acl = managed ? managed->GetACL() : nullptr;
  if (!acl) return JobState::kSkip;
  const VavoFileEntryTree& tree = controller->GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || !users_.contains(entry->GetUserBytes())) continue;
    if (acl->CheckWriteAccess(SignedFileEntry(*entry))) continue;
    LogLine("FC[%O]: Bad ACL of file %O", controller->GetLogKey(), entry->GetFullPathFmt().get());
    RemoveEntryTorrent(*controller, entry, "RecheckFilesForUsersJob");
    bad_entries_.push_back(BadEntry{VavoFileEntryRef(entry), *entry, false});
  }
  return JobState::kPerformDisk;
}

bool RecheckFilesForUsersJob::Perform(FilesControllerAccess* controller) {
  VavoTrashFolder* archive = controller->GetArchive();
  for (BadEntry& bad : bad_entries_) {
    bad.removed = archive && archive->MoveEntryToTrash(&bad.entry_copy);
  }
  return true;
}

void RecheckFilesForUsersJob::Complete(FilesControllerAccess* controller) {
  for (const BadEntry& bad : bad_entries_) {
    // Gone already when a folder dropped before it held it.
    VavoFileEntry* entry = bad.entry.Resolve();
    if (!entry) continue;
    if (!bad.removed) {
      LogLine("FC[%O]: Unable to move file %O written without write access to the archive, keeping its entry",
              controller->GetLogKey(), entry->GetFullPathFmt().get());
      continue;
    }
    controller->DropEntry(entry);
  }
}

}  // namespace zuza
