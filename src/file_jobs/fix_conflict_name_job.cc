#include "file_jobs/fix_conflict_name_job.h"

#include <string>

#include "base/log.h"
#include "base/placeholder_names.h"
#include "file_jobs/files_controller_access.h"
#include "files/file_ops.h"

namespace zuza {

FixConflictNameJob::FixConflictNameJob(VavoFileEntry* entry) : BaseEntryJob(entry) {
  PathVector directory = path;
  if (!directory.tokens.empty()) directory.tokens.pop_back();
  SetLockPath(directory);
}

JobState FixConflictNameJob::Setup(FilesControllerAccess* controller) {
  const VavoFileEntry* live = entry.Resolve();
  if (!live) return JobState::kSkip;
  if (controller->MakeFsName(*live).name == live->GetDiskName()) {
    LogLine("FC[%O]: cancel fix conflict name for entry %O - was fixed already", controller->GetLogKey(),
            live->GetFullPathFmt().get());
    return JobState::kSkip;
  }
  entry_copy_.Assign(*live);
  return JobState::kPerformDisk;
}

bool FixConflictNameJob::Perform(FilesControllerAccess* controller) {
  const std::string wanted = controller->MakeFsName(entry_copy_).name;
  const std::string old_path = entry_copy_.GetPathOnDisk();
  if (wanted != entry_copy_.GetName()) {
    entry_copy_.SetNameOnDisk(wanted);
  } else {
    entry_copy_.ResetNameOnDisk();
  }
  const std::string new_path = entry_copy_.GetPathOnDisk();
  // The wanted name came back to the one on disk since Setup.
  if (new_path == old_path) return true;
  if (HasPlaceholderSuffix(new_path)) {
    // A placeholder must not take the name of a real file.
    const std::string real_path = StripPlaceholderSuffix(new_path);
    if (!IsPathMissing(real_path.c_str())) {
      LogLine("FC[%O]: Unable to fix conflict on \"%s\" bcs path \"%s\" exists on disk",
              controller->GetLogKey(), old_path.c_str(), real_path.c_str());
      return true;
    }
  }
  LogLine("FC[%O]: Trying to fix conflict name, rename \"%s\" to \"%s\"", controller->GetLogKey(),
          old_path.c_str(), new_path.c_str());
  if (RenameNoReplace(old_path.c_str(), new_path.c_str())) {
    rename_done_ = true;
  } else {
    LogLine("FC[%O]: Unable to rename \"%s\" to \"%s\", error - %d", controller->GetLogKey(),
            old_path.c_str(), new_path.c_str(), GetLastErrorCode());
  }
  return true;
}

void FixConflictNameJob::Complete(FilesControllerAccess* controller) {
  VavoFileEntry* live = entry.Resolve();
  if (!rename_done_ || !live) return;
  if (entry_copy_.HasNameOnDisk()) {
    live->SetNameOnDisk(entry_copy_.GetNameOnDisk());
  } else {
    live->ResetNameOnDisk();
  }
  controller->MarkChangedAndSave();
  LogLine("FC[%O]: Conflict name for entry %O has been fixed", controller->GetLogKey(),
          live->GetFullPathFmt().get());
}

}  // namespace zuza
