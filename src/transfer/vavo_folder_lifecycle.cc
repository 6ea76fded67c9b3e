// VavoFolder's removal with its files, the pending deletion it may leave,
// the folder's mutex file and its selective mode.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/util_posix.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"
#include "transfer/vavo_folder.h"

namespace zuza {

bool VavoFolder::Remove(bool from_all_devices, bool delete_files) {
  ZUZA_DCHECK_CORE_LOCKED();
  // A folder still joining through an invite leaves no empty directory
  // behind.
  if (joining_invite_ && IsDirectoryEmpty(GetPath().c_str()).value_or(false)) RemoveDirectory(GetPath().c_str());
  BaseTransfer::Remove(from_all_devices, delete_files);
  if (!GetFilesController() || !delete_files) return true;
  if (DeleteFolderTree()) return true;
  // Some files stay: the mutex file proves at the next start that the
  // directory is still this folder's, when the deletion is tried again.
  RestoreMutexFile();
  delete_pending_ = true;
  ErSetError(ErrorScope::kFolderSetup, VAVO_ERROR::SE_SM_VAVO_FOLDER_DELETE_PENDING, false, "");
  Shutdown();
  return false;
}

bool VavoFolder::DeleteFolderTree() {
  return RemoveDirectoryTree(GetPath().c_str());
}

void VavoFolder::RestoreMutexFile() {
  ZUZA_DCHECK_CORE_LOCKED();
  // A last empty part makes the directory itself, not only its parents.
  const std::string prefs = CombinePath(CombinePath(GetPath(), PrefsFolderName()), "");
  CreateDirectoryRecursive(prefs.c_str());
  VavoMutexFile mutex_file(GetSettings());
  mutex_file.InitNew(GetPath(), GetShareId(), GetId(), true, GetFolderState(), true);
}

VAVO_ERROR VavoFolder::SetSelectiveVavoMode(bool on, bool manual, std::function<void()> done) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (on && IsArchive()) {
    LogMaskedStrict(kLogCore, "SF[%O]: Can't set selective sync mode for archive folder", &GetLogKey());
    return VAVO_ERROR::SE_OPERATION_DENIED;
  }
  if (on == selective_) {
    if (done) done();
    return VAVO_ERROR::SE_NO_ERROR;
  }
  // Reported as asked, before the nesting check may still refuse it.
  if (TransferHost* host = GetTransferHost()) host->ReportSelectiveVavoMode(on, manual);
  if (on) {
    const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
    const std::string root = controller ? controller->GetRootPath() : GetPath();
    const TransferHost* host = GetTransferHost();
    const VAVO_ERROR nesting = host ? host->CheckSelectiveFolderLocation(*this, root) : VAVO_ERROR::SE_NO_ERROR;
    if (nesting != VAVO_ERROR::SE_NO_ERROR) {
      LogMaskedStrict(kLogCore, "SF[%O]: Can't set selective sync mode for nested folder, error %d",
                      &GetLogKey(), static_cast<int>(nesting));
      return nesting;
    }
  }
  if (const std::shared_ptr<VavoFilesController>& controller = GetFilesController()) {
    // The controller tells OnSelectiveVavoModeChanged, which records the
    // mode, before done.
    controller->ChangeSelectiveVavoMode(on, manual, std::move(done));
    return VAVO_ERROR::SE_NO_ERROR;
  }
  selective_ = on;
  if (done) done();
  return VAVO_ERROR::SE_NO_ERROR;
}

}  // namespace zuza
