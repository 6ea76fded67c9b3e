// The controller's saved state ("fc"), its preferences folder's name, its
// folder ID file and its registration with the folder scanner.

#include <string>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/scan_root_acl_job.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "identity/folder_key.h"
#include "notifier/vavo_folder_notify.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr char kDefaultPrefsFolderName[] = ".vavo";

// ".vavo", or ".vavo." and more: the preferences folder is one hidden folder
// directly in the root, so a separator or a NUL never belongs to the name.
bool IsValidPrefsFolderName(const std::string& name) {
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) return false;
  return name == kDefaultPrefsFolderName || name.rfind(".vavo.", 0) == 0;
}

}  // namespace

void VavoFilesController::LoadPrefsFolderName(const BencodedDict& saved) {
  if (root_path_.empty()) return;
  std::string name = saved.Find("prefs_folder_name") ? saved.GetString("prefs_folder_name")
                                                      : settings()->Get<std::string>(kTransferJobPrefsFolderName);
  if (!IsValidPrefsFolderName(name)) {
    LogLine("FC[%O]: invalid prefs folder name \"%s\", set default value", GetLogKey(), name.c_str());
    name = kDefaultPrefsFolderName;
  }
  prefs_folder_name_ = name;
  settings()->SetByIndex(kTransferJobPrefsFolderName, name);
}

void VavoFilesController::SetWindowsAclMode(int32_t mode) {
  if (settings()->Get<int32_t>(kWindowsFsAclMode) == mode) return;
  settings()->SetByIndex(kWindowsFsAclMode, mode);
  if (mode != 0) QueueScanRootAcl();
}

void VavoFilesController::SetAclMode(int32_t mode) {
  settings()->SetByIndex(kPosixFsAclMode, mode);
  if (mode != 0) QueueScanRootAcl();
}

void VavoFilesController::QueueScanRootAcl() {
  QueueJobNormal(EntryJobPtr(new ScanRootACLJob(*this, ScanOptions(), std::string())));
}

void VavoFilesController::InitMutexFile(bool force, const std::shared_ptr<ErrorHandler>& handler) {
  if (!settings()->Get<bool>(kTransferJobMutexLock) || !folder_key_) return;
  mutex_file_.InitNew(root_path_, folder_key_->GetKeyId(), mutex_id_suffix_, force, handler, true);
}

void VavoFilesController::LoadMutexFile(const BencodedDict& saved, const std::shared_ptr<ErrorHandler>& handler) {
  if (!settings()->Get<bool>(kTransferJobMutexLock) || !folder_key_) return;
  mutex_file_.InitFromSaved(root_path_, folder_key_->GetKeyId(), saved, handler);
}

void VavoFilesController::StartNotifications() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (mutex_file_.GetState() != VAVO_ERROR::SE_NO_ERROR || stopped_ || notifications_started_) return;
  remote_files_seen_ = false;
  StartWatching();
  notifications_started_ = true;
}

void VavoFilesController::StopNotifications() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!notifications_started_) return;
  notifications_started_ = false;
  StopWatching();
}

void VavoFilesController::StartWatching() {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<VavoFolderScanner>& scanner = run_context_->folder_scanner();
  if (!fs_notifications_ || !scanner || !settings()->Get<bool>(kEnableFileSystemNotifications)) return;
  scanner->AddFilesController(GetVavoPath(), shared_from_this(), !IsPeriodicScanEnabled());
  watching_ = true;
  // A folder scanned periodically has only its root watched; its list files
  // are edited in the preferences folder, which is watched as well.
  scanner->notifier().WatchNewFolder(root_path_.empty() ? std::string() : JoinPath(root_path_, prefs_folder_name_));
}

void VavoFilesController::StopWatching() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!watching_) return;
  if (const std::shared_ptr<VavoFolderScanner>& scanner = run_context_->folder_scanner())
    scanner->RemoveFilesController(*this);
  watching_ = false;
}

void VavoFilesController::SaveConfig(VavoSerializer& out) {
  LogLine("FC[%O]: save config (%d)", GetLogKey(), initialised_ ? 1 : 0);
  out.AppendString("fc").AppendRaw("d");
  if (!initialised_) {
    // Still loading: exactly what it was given, so nothing is lost.
    for (const auto& [key, value] : saved_config_)
      out.AppendSized(key.data(), static_cast<uint32_t>(key.size())).AppendEntity(BencView(value));
    out.AppendRaw("e");
    return;
  }
  out.AppendString("delete_to_trash").AppendInt(IsArchiveEnabled() ? 1 : 0);
  out.AppendString("db_name").AppendUtf8(GetDatabaseFileName());
  out.AppendString("db_sf_name").AppendUtf8(GetSyncedFilesDbFileName());
  out.AppendString("db_locate_in_prefs_folder").AppendInt(db_in_prefs_folder_ ? 1 : 0);
  out.AppendString("continuous_file_transfer").AppendInt(continuous_file_transfer_ ? 1 : 0);
  out.AppendString("iterative_file_transfer").AppendInt(iterative_file_transfer_ ? 1 : 0);
  out.AppendString("fs_notifications").AppendInt(fs_notifications_ ? 1 : 0);
  out.AppendString("initial_periodic").AppendInt(initial_periodic_ ? 1 : 0);
  out.AppendString("scan_ever_started").AppendInt(scan_ever_started_ ? 1 : 0);
  out.AppendString("prefs_folder_name").AppendUtf8(prefs_folder_name_);
  out.AppendString("periodic_enabled").AppendInt(periodic_enabled_ ? 1 : 0);
  out.AppendString("id_high").AppendInt64(static_cast<int64_t>(root_file_id_.high));
  out.AppendString("id_low").AppendInt64(static_cast<int64_t>(root_file_id_.low));
  mutex_file_.SaveState(out);
  out.AppendString("file_ignore_list");
  ignore_list_.Save(out);
  out.AppendString("stream_white_list");
  stream_white_list_.Save(out);
  SaveScanHistory(out);
  fs_probes_.Save(&out);
  out.AppendRaw("e");
}

}  // namespace zuza
