#include "mydevices/vavo_master_folder.h"

#include <optional>
#include <string>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "identity/user_identity.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_record_files.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

constexpr const char* kListenerName = "VavoMasterFolder::Init";
constexpr const char* kIdentityFile = "identity.dat";

}  // namespace

VavoMasterFolder::VavoMasterFolder(const RunContext& creator, MasterFolderHost* host)
    : ServiceFolder(creator), host_(host) {
  SetFolderType(kFolderType);
}

VavoMasterFolder::~VavoMasterFolder() {
  if (GetMarkDirtyTarget() == &kind_state_) SetMarkDirtyTarget(nullptr);
  RemoveListener(this);
  UnregisterCoreListener(this);
}

void VavoMasterFolder::InitWithKey(const std::string& canonical_path, const FolderCreateParams& params,
                                   bool secret_generated) {
  LogMasked(kLogMyDevices, "MD[init]: Master Folder: create");
  waiting_identity_ = true;
  initial_loading_ = true;
  ServiceFolder::InitWithKey(canonical_path, params, secret_generated);
  const VAVO_ERROR error = GetFolderState()->GetLastErrorCode();
  if (error != VAVO_ERROR::SE_NO_ERROR) {
    LogMasked(kLogMyDevices, "MD[init]: Master Folder: failed to create %d", static_cast<int>(error));
    return;
  }
  SetSelectiveVavoMode(false, false, {});
  Init();
}

bool VavoMasterFolder::LoadFolderState(const BencodedDict& saved,
                                       std::span<const CoreListenerEntry> listeners,
                                       std::shared_ptr<DiskIO> disk_io) {
  LogMasked(kLogMyDevices, "MD[init]: Master Folder: load");
  if (!ServiceFolder::LoadFolderState(saved, listeners, std::move(disk_io))) return false;
  waiting_identity_ = saved.GetInt("waiting_identity", 0) != 0;
  disconnected_ = saved.GetInt("disconnected", 0) != 0;
  already_connected_ = saved.GetInt("alreadyConnected", 0) != 0;
  vostrel_mode_initialized_ = saved.GetInt("isVostrelModeInitialized", 0) != 0;
  connect_state_ = kIdentityPresent;
  return Init();
}

bool VavoMasterFolder::SaveState(VavoSerializer& out) const {
  if (!ServiceFolder::SaveState(out)) return false;
  out.AppendString("waiting_identity").AppendInt(waiting_identity_ ? 1 : 0);
  out.AppendString("disconnected").AppendInt(disconnected_ ? 1 : 0);
  out.AppendString("alreadyConnected").AppendInt(already_connected_ ? 1 : 0);
  out.AppendString("isVostrelModeInitialized").AppendInt(vostrel_mode_initialized_ ? 1 : 0);
  return true;
}

bool VavoMasterFolder::Init() {
  CoreLock lock;
  // Files replaced or deleted here are never archived: the records are
  // the shared state itself, not the user's data.
  SetUsesSyncTrash(false);
  if (disconnected_) return true;
  if (!registered_) {
    AddListener(CoreListenerEntry(this, kListenerName));
    RegisterCoreListener(CoreListenerEntry(this, kListenerName));
    registered_ = true;
  }
  if (host_->IsStateLoaded()) CompleteInit();
  return true;
}

void VavoMasterFolder::CompleteInit() {
  tick_countdown_ = 1;
  initialised_ = true;
  GetCoreListenerList().Notify(&VavoCoreListener::OnMasterFolderInitialized,
                               static_cast<BaseTransfer*>(this));
}

void VavoMasterFolder::MasterSecondsTick() {
  if (tick_countdown_ <= 0) {
    SaveAll();
    return;
  }
  if (tick_countdown_ <= kCountdownWaitTicks && !IsSyncedWithPeers()) {
    ++tick_countdown_;
    return;
  }
  initial_loading_ = false;
  if (incompatible_device_) return;
  if (kind_state_[MdRecordKind::kDevices].changed || kind_state_[MdRecordKind::kFolders].changed) {
    PostThreadMessage(std::make_unique<ReloadMyDevicesMessage>(this));
  }
  tick_countdown_ = 0;
}

void VavoMasterFolder::SaveAll() {
  if (kind_state_[MdRecordKind::kDevices].dirty) {
    LogMasked(kLogMyDevices, "MD[%O]: Saving devices", &GetLogKey());
    if (!host_->IsStateLoaded()) {
      LogMasked(kLogMyDevices, "MD[%O]: [save devices] sync manager is not initialized", &GetLogKey());
    }
  }
}

void VavoMasterFolder::Shutdown() {
  LogMasked(kLogMyDevices, "MD[%O]: shutdown Master Folder", &GetLogKey());
  CoreLock lock;
  SaveAll();
  UnregisterCoreListener(this);
  registered_ = false;
}

bool VavoMasterFolder::Disconnect() {
  if (disconnected_) return true;
  if (already_connected_) {
    host_->ReportUsageEvent("vavoMD", "disconnect");
  }
  LogMasked(kLogMyDevices, "MD[%O]: Disconnect from my devices", &GetLogKey());
  disconnected_ = true;
  return true;
}

void VavoMasterFolder::RemoveMasterFolder(bool from_all_devices) {
  LogMasked(kLogMyDevices, "MD[%O]: remove Master Folder", &GetLogKey());
  const std::string root = GetRootPath();
  Remove(from_all_devices, false);
  RemoveDirectoryTree(root.c_str());
}

bool VavoMasterFolder::CanRunTask(std::string_view task) const {
  const std::string name(task);
  const char* reason = nullptr;
  if (disconnected_) {
    reason = "MD[%O]: [%s] Aborted: master folder is disconnected";
  } else if (!host_->IsStateLoaded()) {
    reason = "MD[%O]: [%s] Aborted: sync manager is not initialized";
  } else if (waiting_identity_ || !host_->GetUserIdentity()) {
    reason = "MD[%O]: [%s] Aborted: no identity";
  } else if (incompatible_device_) {
    reason = "MD[%O]: [%s] Aborted: incompatible device detected";
  } else if (initial_loading_) {
    reason = "MD[%O]: [%s] Waiting for initial loading";
  }
  if (!reason) return true;
  LogMasked(kLogMyDevices, reason, &GetLogKey(), name.c_str());
  return false;
}

std::optional<MdRecordKind> VavoMasterFolder::KindOfPath(std::string_view relative_path) {
  const std::string_view first = relative_path.substr(0, relative_path.find('/'));
  if (first == "devices") return MdRecordKind::kDevices;
  if (first == "folders") return MdRecordKind::kFolders;
  if (first == "identities") return MdRecordKind::kIdentities;
  if (first == "notifications") return MdRecordKind::kNotifications;
  if (first == "localstorage") return MdRecordKind::kLocalStorage;
  if (first == "commands") return MdRecordKind::kCommands;
  return std::nullopt;
}

void VavoMasterFolder::MarkChanged(std::string_view relative_path) {
  if (relative_path.empty()) {
    LogAssertFailed(__FILE__, __LINE__);
    return;
  }
  if (const std::optional<MdRecordKind> kind = KindOfPath(relative_path)) kind_state_[*kind].changed = true;
}

void VavoMasterFolder::OnFileDownloadCompleted(std::string_view relative_path) {
  LogMasked(kLogMyDevices, "MD[%O]: OnFileDownloadCompleted", &GetLogKey());
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  if (waiting_identity_) LoadIdentity();
  if (relative_path.empty()) {
    LogAssertFailed(__FILE__, __LINE__);
    return;
  }
  MarkChanged(relative_path);
  tick_countdown_ = 1;
}

void VavoMasterFolder::OnServiceFileDownloaded(const VavoFileEntry& entry) {
  OnFileDownloadCompleted(entry.GetPathVector().ToSlashString());
}

void VavoMasterFolder::OnServiceFileRemovedByPeer(const VavoFileEntry& entry) {
  OnRemoteFileRemoved(entry.GetPathVector().ToSlashString());
}

void VavoMasterFolder::OnRemoteFileRemoved(std::string_view relative_path) {
  if (disconnected_) return;
  MarkChanged(relative_path);
  remote_removal_seen_ = true;
}

void VavoMasterFolder::OnFinishedProcessingFilesFromRemote() {
  LogMasked(kLogMyDevices, "MD[%O]: OnFinishedProcessingFilesFromRemote", &GetLogKey());
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  if (!remote_removal_seen_) return;
  remote_removal_seen_ = false;
  if (waiting_identity_) LoadIdentity();
  tick_countdown_ = 1;
}

// The folder and device lists load with the device records; until then a
// reload reads nothing, and the changed flags stay for the next one.
void VavoMasterFolder::ReloadDevicesAndFolders() {}

void VavoMasterFolder::OnCoreStateLoaded() {
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  if (waiting_identity_) LoadIdentity();
  if (!initialised_) CompleteInit();
}

bool VavoMasterFolder::SaveIdentity() {
  LogMasked(kLogMyDevices, "MD[%O]: Saving identity", &GetLogKey());
  if (!host_->IsStateLoaded()) {
    LogMasked(kLogMyDevices, "MD[%O]: [save identity] sync manager is not initialized", &GetLogKey());
    return false;
  }
  const std::shared_ptr<UserIdentity> identity = host_->GetUserIdentity();
  if (!identity) {
    LogMasked(kLogMyDevices, "MD[%O]: [save identity] no identity", &GetLogKey());
    return false;
  }
  BencodedDict record;
  bool saved = identity->ToDict(&record);
  if (saved)
    saved =
        SaveBencodeFile(GetRootPath() + "/" + kIdentityFile, record, GetRunContext()->folder_scanner().get());
  LogMasked(
      kLogMyDevices,
      saved ? "MD[%O]: [save identity] identity saved" : "MD[%O]: [save identity] failed to save identity",
      &GetLogKey());
  waiting_identity_ = false;
  connect_state_ = kIdentityPresent;
  CompleteInit();
  return saved;
}

bool VavoMasterFolder::LoadIdentity() {
  LogMasked(kLogMyDevices, "MD[%O]: Loading identity", &GetLogKey());
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] aborted: MD is disconnected", &GetLogKey());
    return false;
  }
  if (!host_->IsStateLoaded()) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] sync manager is not initialized", &GetLogKey());
    return false;
  }
  BencodedDict record;
  if (!LoadBencodeFile(GetRootPath() + "/" + kIdentityFile, &record)) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] no identity", &GetLogKey());
    return false;
  }
  std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(record);
  if (!loaded || !loaded->IsValid()) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] identity not valid", &GetLogKey());
    return false;
  }
  const std::shared_ptr<UserIdentity> current = host_->GetUserIdentity();
  const std::string current_id = current ? current->GetIdBase32() : std::string();
  const std::string loaded_id = loaded->GetIdBase32();
  if (!current_id.empty() && current_id == loaded_id) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] %s | %s", &GetLogKey(), current_id.c_str(),
              loaded_id.c_str());
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] identity not updated", &GetLogKey());
  } else {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] %s | %s", &GetLogKey(),
              current_id.empty() ? "---" : current_id.c_str(), loaded_id.c_str());
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] identity updated", &GetLogKey());
    host_->SetIdentity(std::move(loaded));
  }
  connect_state_ = kIdentityPresent;
  if (waiting_identity_) {
    waiting_identity_ = false;
    GetCoreListenerList().Notify(&VavoCoreListener::OnMasterFolderIdentityReceived);
  }
  CompleteInit();
  return true;
}

ReloadMyDevicesMessage::ReloadMyDevicesMessage(VavoMasterFolder* folder)
    : folder_(folder), host_(folder ? folder->host() : nullptr), folder_id_(folder ? folder->GetId() : 0) {}

void ReloadMyDevicesMessage::Run() {
  if (!folder_ || !host_ || !host_->IsStateLoaded()) return;
  // Compared as an address only: the folder is not read until the list
  // proves it still exists.
  BaseTransfer* listed = host_->FindFolderById(folder_id_);
  if (!listed || listed != static_cast<BaseTransfer*>(folder_) ||
      listed->GetFolderType() != VavoMasterFolder::kFolderType)
    return;
  if (folder_->IsInitialLoading()) {
    LogMasked(kLogMyDevices, "MD[%O]: [reload] Waiting for initial loading", &folder_->GetLogKey());
    return;
  }
  folder_->ReloadDevicesAndFolders();
}

}  // namespace zuza
