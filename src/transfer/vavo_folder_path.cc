// VavoFolder: changes of the folder's directory. The user points the folder
// elsewhere (SetPath: relocation onto a directory that holds the folder's
// data already, else a reset into a fresh one), and the folder follows its
// directory after a rename in place (FixFolderPath).
//
// A directory belongs to the folder when its preferences directory holds a
// mutex file naming the folder's share id. Every refusal is logged and
// answered as a code, and leaves the path, the pretty path and the files
// controller as they were; only a reset whose new controller fails keeps
// that controller.
//
// Threads: the core message thread, under the core lock.

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/cloud_path.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "core/vavo_core_listener.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "peers/vavo_peer.h"
#include "platform/util_posix.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"
#include "transfer/vavo_folder.h"

namespace zuza {

VAVO_ERROR VavoFolder::MutexFileStateAt(const std::string& folder_path) const {
  // Checked as a file written before: a missing one is an error, not made.
  BencodedDict saved;
  saved.SetInt("mutex_file_initialized", 1);
  VavoMutexFile mutex_file(GetSettings());
  mutex_file.InitFromSaved(folder_path, GetShareId(), saved, nullptr);
  return mutex_file.GetState();
}

VAVO_ERROR VavoFolder::SetPath(const FolderLocation& location, bool allow_reset) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string& path = location.GetRequested();
  if (IsCloudPath(path) && !ParseCloudPath(path).IsValid()) {
    LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder path to \"%s\" - cloud path is malformed", &GetLogKey(),
                    path.c_str());
    return VAVO_ERROR::SE_FS_MALFORMED_CLOUD_PATH;
  }
  // The checks and the directory taken or made are of where the location
  // leads (a relative path under the rules' root, each ".." after the links
  // before it), never of the text read again from the working directory.
  // The rules' verdict comes in its turn.
  const std::string previous_pretty_path = pretty_path_;
  VAVO_ERROR result = Relocate(location);
  if (result != VAVO_ERROR::SE_NO_ERROR && allow_reset) result = ResetPath(location);
  if (result == VAVO_ERROR::SE_NO_ERROR && pretty_path_ != previous_pretty_path)
    GetListeners().Notify(&VavoCoreListener::OnVavoFolderPathChanged, static_cast<BaseTransfer*>(this));
  return result;
}

VAVO_ERROR VavoFolder::Relocate(const FolderLocation& location) {
  const std::string& path = location.GetTarget();
  LogMaskedStrict(kLogCore, "SF[%O]: Will try relocate folder \"%s\" path to \"%s\"", &GetLogKey(),
                  GetPath().c_str(), path.c_str());
  const std::shared_ptr<VavoFilesController> controller = GetFilesController();
  if (!controller) {
    LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder path to \"%s\" - no fc", &GetLogKey(), path.c_str());
    return VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE;
  }
  const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
  if (IsCloudPath(path) || controller->IsVirtual() || (bridge && bridge->IsCloud())) {
    LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder \"%s\" path to \"%s\", not supported for cloud paths",
                    &GetLogKey(), GetPath().c_str(), path.c_str());
    return VAVO_ERROR::SE_FS_NO_FOLDER;
  }
  if (controller->IsDbInPrefsFolder()) {
    LogMaskedStrict(kLogCore,
                    "SF[%O]: Unable to set folder path to \"%s\" - relocate not supported for folders with db "
                    "located inside .vavo",
                    &GetLogKey(), path.c_str());
    return VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE;
  }
  if (const TransferHost* host = GetTransferHost()) {
    const VAVO_ERROR nesting = host->CheckFolderLocation(*this, location, selective_);
    if (nesting != VAVO_ERROR::SE_NO_ERROR) {
      LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder \"%s\" path to \"%s\", error %d", &GetLogKey(),
                      GetPath().c_str(), path.c_str(), static_cast<int>(nesting));
      return nesting;
    }
  }
  if (!DirectoryExists(path.c_str())) {
    LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder \"%s\" path to nonexistent path \"%s\"", &GetLogKey(),
                    GetPath().c_str(), path.c_str());
    return VAVO_ERROR::SE_FS_NO_FOLDER;
  }
  if (!location.Permits(FolderPathPurpose::kLocation)) {
    LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder path to \"%s\" - restricted area", &GetLogKey(),
                    path.c_str());
    return VAVO_ERROR::SE_FS_RESTRICTED_AREA;
  }
  const std::string& canonical = location.GetPath();
  const std::string prefs = CombinePath(CombinePath(canonical, PrefsFolderName()), "");
  if (!DirectoryExists(prefs.c_str())) {
    LogMaskedStrict(kLogCore, "SF[%O]: Prefs folder \"%s\" does not exists, relocate failed", &GetLogKey(),
                    prefs.c_str());
    return VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER;
  }
  const VAVO_ERROR mutex_state = MutexFileStateAt(canonical);
  if (mutex_state != VAVO_ERROR::SE_NO_ERROR) {
    LogMaskedStrict(kLogCore, "SF[%O]: shareID does not match for the share \"%s\", error %d", &GetLogKey(),
                    canonical.c_str(), static_cast<int>(mutex_state));
    return mutex_state;
  }
  UnloadAllTorrents();
  SetPath(canonical);
  pretty_path_ = location.GetRequested();
  // The controller's whole root follows (watching, ID file, archive), not
  // only its path: the old directory is gone or no longer this folder's.
  controller->ChangeRootFolder(canonical);
  path_auto_fix_ = true;
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR VavoFolder::ResetPath(FolderLocation location) {
  const std::string path = location.GetTarget();
  const std::string& pretty_path = location.GetRequested();
  LogMaskedStrict(kLogCore, "SF[%O]: Will try to set folder \"%s\" path  to \"%s\"", &GetLogKey(),
                  GetPath().c_str(), path.c_str());
  if (IsCloudPath(GetPath()) != IsCloudPath(path)) {
    LogMaskedStrict(kLogCore,
                    "SF[%O]: Unable to set folder path to \"%s\" - can't switch between regular and cloud "
                    "filesystems",
                    &GetLogKey(), path.c_str());
    return VAVO_ERROR::SE_FS_LOCAL_TO_CLOUD_PATH_SWITCH;
  }
  if (!location.Permits(FolderPathPurpose::kLocation)) {
    LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder path to \"%s\" - restricted area", &GetLogKey(),
                    path.c_str());
    return VAVO_ERROR::SE_FS_RESTRICTED_AREA;
  }
  bool created = false;
  if (!DirectoryExists(path.c_str())) {
    if (!CreateDirectoryRecursive(CombinePath(path, "").c_str())) {
      const int error = errno;
      LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder path to \"%s\" - build path failed (%d)",
                      &GetLogKey(), path.c_str(), error);
      return VAVO_ERROR::SE_FS_NO_PERMISSIONS;
    }
    created = true;
    location.Settle();
  }
  const std::string& canonical = location.GetPath();
  const TransferHost* host = GetTransferHost();
  if (host && host->IsPathOfOtherFolder(*this, canonical)) return VAVO_ERROR::SE_SM_DUPLICATE_FOLDER;

  // No copy of the old controller is kept here: released, it may go (and
  // close its databases) before the new one opens its own.
  if (!GetFilesController()) {
    // rmdir: a directory that still holds anything stays.
    RemoveDirectory(GetPath().c_str());
    SetPath(canonical);
    pretty_path_ = pretty_path;
    return VAVO_ERROR::SE_NO_ERROR;
  }
  // Made before the old one goes: a folder that can have none now (its key
  // pending, or its deletion) keeps the one it has.
  const std::shared_ptr<VavoFilesController> controller = MakeFilesController();
  if (!controller) {
    LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder path to \"%s\" - no fc", &GetLogKey(),
                    path.c_str());
    return VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE;
  }
  GetFilesController()->StartCleanupVavoFolder(true, true);
  ReleaseFilesController();
  DisconnectAll();
  // No listener while it starts: the folder takes it only once it proves
  // usable in the new directory.
  controller->InitNew(canonical, GetKey(), GetId(), true, selective_, nullptr, GetDiskIO(), GetFolderState(),
                      GetActivityMonitor());
  SetFilesController(controller);
  if (controller->IsInitialized()) OnFilesControllerInitialized(controller.get());
  const VAVO_ERROR access = controller->GetAccessError(false);
  if (access != VAVO_ERROR::SE_NO_ERROR) {
    LogMaskedStrict(kLogCore, "SF[%O]: Unable to set folder path to \"%s\" - fc init failed (%d)", &GetLogKey(),
                    path.c_str(), static_cast<int>(access));
    if (created) RemoveDirectoryTree(path.c_str());
    return access;
  }
  UnloadAllTorrents();
  // What the peers told of the old tree means nothing for the new one.
  for (const std::shared_ptr<VavoPeer>& peer : GetPeers()) {
    peer->SetAvailabilityHash({});
    peer->SetLastAvailabilityTime(0);
  }
  GetConcurrentMerges().Clear();
  OnLocalTreeChanged();
  AdoptFilesController(controller);
  SetPath(canonical);
  pretty_path_ = pretty_path;
  return VAVO_ERROR::SE_NO_ERROR;
}

void VavoFolder::FixFolderPath(bool check_first) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<VavoFilesController> controller = GetFilesController();
  if (!path_auto_fix_ || !controller || !controller->IsInitialized()) return;
  if (check_first) {
    controller->GetMutexFile().Check(true);
    const VAVO_ERROR access = controller->GetAccessError(false);
    if (access == VAVO_ERROR::SE_NO_ERROR) return;
    if (access != VAVO_ERROR::SE_FS_NO_FOLDER) {
      path_auto_fix_ = false;
      return;
    }
  }
  const std::string old_path = GetPath();
  LogMaskedStrict(kLogCore, "SF[%O]: FixFolderPath: looking for new path instead of \"%s\".", &GetLogKey(),
                  old_path.c_str());
  const std::string new_path = FindNameByFileId(old_path, controller->GetRootFileId()).value_or(std::string());
  LogMaskedStrict(kLogCore, "SF[%O]: FixFolderPath: new path is \"%s\".", &GetLogKey(), new_path.c_str());
  if (new_path.empty()) {
    path_auto_fix_ = false;
    return;
  }
  if (MutexFileStateAt(new_path) != VAVO_ERROR::SE_NO_ERROR) {
    LogMaskedStrict(kLogCore, "SF[%O]: FixFolderPath: shareID does not match for the share \"%s\".", &GetLogKey(),
                    new_path.c_str());
    path_auto_fix_ = false;
    return;
  }
  const TransferHost* host = GetTransferHost();
  const VAVO_ERROR nesting =
      host ? host->CheckFolderLocation(*this, FolderLocation(new_path), selective_) : VAVO_ERROR::SE_NO_ERROR;
  if (nesting != VAVO_ERROR::SE_NO_ERROR) {
    ErSetError(ErrorScope::kFolderSetup, nesting, false, "");
    path_auto_fix_ = false;
    LogMaskedStrict(kLogCore, "SF[%O]: FixFolderPath: unable to rename \"%s\" to \"%s\", error %d", &GetLogKey(),
                    old_path.c_str(), new_path.c_str(), static_cast<int>(nesting));
    return;
  }
  LogMaskedStrict(kLogCore, "SF[%O]: FixFolderPath: renamed \"%s\" to \"%s\"", &GetLogKey(), old_path.c_str(),
                  new_path.c_str());
  SetPath(new_path);
  pretty_path_ = new_path;
  controller->ChangeRootFolder(new_path);
  path_auto_fix_ = true;
  GetListeners().Notify(&VavoCoreListener::OnVavoFolderMoved, static_cast<BaseTransfer*>(this));
  if (const std::function<void()>& save_soon = GetRunContext()->schedule_save_state()) save_soon();
}

}  // namespace zuza
