#include "file_jobs/base_file_entry_job.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "entries/entry_extra.h"
#include "file_jobs/files_controller_access.h"
#include "identity/folder_key.h"

namespace zuza {

BaseFileEntryJob::BaseFileEntryJob(FilesControllerAccess& controller, VavoFileEntry* remote_entry,
                                   std::shared_ptr<const VavoPeer> origin)
    : BaseEntryJob(remote_entry),
      remote(*remote_entry),
      source(std::move(origin)),
      counted_(controller.GetSharedAccess()) {
  if (remote_entry->node && controller.GetNodeEntry(path) == remote_entry) {
    local = remote_entry;
  } else if (VavoFileEntry* found = controller.GetNodeEntry(path)) {
    local = found;
    SetEntry(found);
  }
  ++counted_->file_entry_jobs;
}

BaseFileEntryJob::~BaseFileEntryJob() {
  counted_->OnFileEntryJobFinished();
}

std::string BaseFileEntryJob::GetDescribedDiskPath() const {
  return remote.GetDiskPath();
}

void BaseFileEntryJob::SetForced() {}

bool BaseFileEntryJob::IsRemoteStillNewer(const FilesControllerAccess& controller) const {
  if (!local) return true;
  const StringSerializable* key = controller.GetLogKey();
  // An all-zero signature is none (folders whose keys cannot sign): two
  // unsigned versions are told apart by the merge test alone.
  if (local->HasSig() && std::ranges::equal(local->GetSig(), remote.GetSig())) {
    LogLine("FC[%O]: won't insert entry %O, equal to local one", key, remote.GetAllFmt().get());
    return false;
  }
  // An entry in its encrypted form breaks merge ties on that form.
  const VavoFileEntry::Extra* extra = remote.GetExtra();
  const bool encrypted = extra && !extra->epart.empty();
  if (controller.GetFolderKey() && local->IsNewerThan(remote, *controller.GetFolderKey(), encrypted)) {
    LogLine("FC[%O]: won't insert entry %O, local one became newer than remote", key, remote.GetAllFmt().get());
    return false;
  }
  return true;
}

}  // namespace zuza
