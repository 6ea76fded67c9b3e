// VavoMasterFolder: adding and removing folders across the owner's devices,
// and the folder's answers to folders made and removed on this device.

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "core/core_sequence.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"
#include "transfer/folder_create_params.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

// The request mode of a folder that keeps every version it is given.
constexpr int32_t kArchiveFolderMode = 5;

// The level a local folder is held at: 1 selective, 2 all files.
int32_t LevelOf(const VavoFolder& folder) {
  return folder.IsSelective() ? 1 : 2;
}

}  // namespace

const VavoMasterFolder::FolderInfo* VavoMasterFolder::FindFolderInfo(uint64_t folder_id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto found = std::find_if(folders_.begin(), folders_.end(),
                                  [folder_id](const auto& info) { return info->GetId() == folder_id; });
  return found == folders_.end() ? nullptr : found->get();
}

VavoMasterFolder::FolderInfo* VavoMasterFolder::FindFolderInfo(uint64_t folder_id) {
  return const_cast<FolderInfo*>(std::as_const(*this).FindFolderInfo(folder_id));
}

VavoMasterFolder::FolderInfo* VavoMasterFolder::FindFolderInfoByShareId(std::span<const uint8_t> share_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto found = std::find_if(folders_.begin(), folders_.end(), [share_id](const auto& info) {
    if (!info->GetKey()) return false;
    const auto& key_id = info->GetKey()->GetKeyId();
    return std::equal(key_id.begin(), key_id.end(), share_id.begin(), share_id.end());
  });
  return found == folders_.end() ? nullptr : found->get();
}

std::string VavoMasterFolder::DefaultFolderPath(const FolderInfo& info) const {
  // The record is valid: its name is one component, which the file system
  // takes only up to its name limit.
  const std::string base = CombinePath(host_->GetFoldersStoragePath(), ShortenFileName(info.GetName()));
  std::string path = base;
  for (int32_t n = 1; DirectoryExists(path.c_str()); ++n) path = FormatString("%s (%d)", base.c_str(), n);
  return path;
}

VavoFolder* VavoMasterFolder::AddFolderToCurrentDevice(const FolderInfo& info, bool selective,
                                                       VAVO_ERROR* error, const std::string& path, bool force,
                                                       bool archive) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Add folder (%Lu) to current device", &GetLogKey(), info.GetId());
  if (!info.IsValid() || info.IsRemoved()) {
    LogMasked(kLogMyDevices, "MD[%O]: Invalid folder specified", &GetLogKey());
    if (error) *error = VAVO_ERROR::SE_UNKNOWN_ERROR;
    return nullptr;
  }
  if (host_->FindFolderById(info.GetId())) {
    LogMasked(kLogMyDevices, "MD[%O]: Folder is already added", &GetLogKey());
    if (error) *error = VAVO_ERROR::SE_SM_DUPLICATE_FOLDER;
    return nullptr;
  }
  const std::shared_ptr<FolderKey>& key = info.GetKey();
  // A record without an access list leaves the key's own in place.
  if (key->IsManaged() && info.GetACL()) static_cast<ManagedFolderKey&>(*key).SetACL(info.GetACL());
  if (selective && key->IsEncryptedReplica()) {
    LogMasked(kLogMyDevices, "MD[%O]: Detected encrypted folder in selective sync mode. Changed to sync all.",
              &GetLogKey());
    selective = false;
  }

  FolderCreateParams params;
  params.path = path.empty() ? DefaultFolderPath(info) : path;
  params.key = key;
  params.selective_sync = selective;
  params.folder_id = info.GetId();
  params.force = force;
  if (archive) params.mode = kArchiveFolderMode;
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  BaseTransfer* added = host_->AddFolder(params, &code);
  auto* folder = dynamic_cast<VavoFolder*>(added);
  if (!folder) {
    if (code != VAVO_ERROR::SE_NO_ERROR) {
      const std::string text = GetVavoErrorText(code);
      LogMasked(kLogMyDevices, "MD[%O]: Folder not added. Error %d: %s", &GetLogKey(), static_cast<int>(code),
                text.c_str());
    }
  } else {
    LogMasked(kLogMyDevices, "MD[%O]: Folder (%Lu) successfully added", &GetLogKey(), folder->GetId());
    // The recorded invites are answered here too. One past its time is
    // not issued again: the next save drops it from the record.
    for (const InviteInfo& invite : info.GetInvites()) {
      if (invite.IsValid()) RestoreInvite(*folder, invite);
    }
  }
  if (error) *error = code;
  return folder;
}

VavoFolder* VavoMasterFolder::AddFolder(uint64_t folder_id, bool selective, VAVO_ERROR* error,
                                        const std::string& path, bool force, bool archive) {
  ZUZA_DCHECK_CORE_LOCKED();
  const FolderInfo* info = FindFolderInfo(folder_id);
  if (!info) {
    LogMasked(kLogMyDevices, "MD[%O]: [AddFolder] invalid folder id", &GetLogKey());
    return nullptr;
  }
  return AddFolderToCurrentDevice(*info, selective, error, path, force, archive);
}

bool VavoMasterFolder::AddFolderRecordToDevice(const FolderInfo& info, const DeviceInfo& device,
                                               int32_t mode) {
  const std::string peer = device.GetPeerId().ToBase32();
  LogMasked(kLogMyDevices, "MD[%O]: Add folder \"%s\" (%Lu) to device \"%s\" (%s) mode %d", &GetLogKey(),
            info.GetName().c_str(), info.GetId(), device.GetName().c_str(), peer.c_str(), mode);
  return AddFolderToDevice(info.GetId(), device.GetPeerId(), mode);
}

bool VavoMasterFolder::AddFolderToDevice(uint64_t folder_id, const PeerID& peer_id, int32_t mode) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string peer = peer_id.ToBase32();
  LogMasked(kLogMyDevices, "MD[%O]: Add folder (%Lu) to device (%s)", &GetLogKey(), folder_id, peer.c_str());
  const FolderInfo* info = FindFolderInfo(folder_id);
  if (!info) {
    LogMasked(kLogMyDevices, "MD[%O]: [AddFolderToDevice] invalid folder id", &GetLogKey());
    return false;
  }
  DeviceInfo* device = FindDevice(peer_id);
  if (!device) {
    LogMasked(kLogMyDevices, "MD[%O]: [AddFolderToDevice] invalid peer id", &GetLogKey());
    return false;
  }
  if (!info->IsValid() || info->IsRemoved()) {
    LogMasked(kLogMyDevices, "MD[%O]: [AddFolderToDevice] Invalid folder specified", &GetLogKey());
    return false;
  }
  // A mode comes from a caller (an API, a peer's wish): only the values a
  // folder mode may hold are recorded or acted on.
  if (mode < -1 || mode > 2) {
    LogMasked(kLogMyDevices, "MD[%O]: [AddFolderToDevice] invalid mode %d", &GetLogKey(), mode);
    return false;
  }

  if (peer_id != GetLocalPeerId()) {
    const bool added = mode != -1 && mode != 0;
    if (FolderMode* existing = device->FindFolderMode(folder_id)) {
      existing->SetAdded(added);
      existing->ChangeMode(mode);
      LogMasked(kLogMyDevices,
                "MD[%O]: [AddFolderToDevice] found folder (%Lu) mode on device; set added: %d, set mode: %d",
                &GetLogKey(), folder_id, added ? 1 : 0, mode);
    } else {
      FolderMode created;
      created.SetId(folder_id);
      created.SetAdded(added);
      created.SetMode(mode);
      device->SetFolderMode(created);
      LogMasked(kLogMyDevices,
                "MD[%O]: [AddFolderToDevice] folder (%Lu) mode not found; creating new: added: %d, mode: %d",
                &GetLogKey(), folder_id, added ? 1 : 0, mode);
    }
    return true;
  }

  if (mode == -1) {
    mode = GetDefaultVavoLevel();
    LogMasked(kLogMyDevices, "MD[%O]: [AddFolderToDevice] mode == NONE setting it to default: %d",
              &GetLogKey(), mode);
  }
  if (mode == 0) {
    // Adding a folder to this device as "not added" is no request a caller
    // should make: the default level 0 keeps folders off without a call.
    LogAssertFailed(__FILE__, __LINE__);
    return true;
  }
  if (mode == 1 || mode == 2) {
    LogMasked(kLogMyDevices, "MD[%O]: [AddFolderToDevice] adding folder with mode: %d", &GetLogKey(), mode);
    AddFolderToCurrentDevice(*info, SelectiveFlagFromMode(mode), nullptr, std::string(), false, false);
  }
  return true;
}

void VavoMasterFolder::AddNewFolder(VavoFolder* folder) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Add new folder to Master Folder", &GetLogKey());
  if (!folder) {
    LogAssertFailed(__FILE__, __LINE__);
    LogMasked(kLogMyDevices, "MD[%O]: Invalid folder specified", &GetLogKey());
    return;
  }
  const uint64_t id = folder->GetId();
  if (!FindFolderInfo(id))
    folders_.push_back(std::make_unique<FolderInfo>(*folder, host_->GetUserIdentity()));
  DeviceInfo* own = FindOwnDevice();
  if (!own) return;
  const int32_t level = LevelOf(*folder);
  if (FolderMode* mode = own->FindFolderMode(id)) {
    mode->SetAdded(true);
    mode->ChangeMode(level);
  } else {
    FolderMode created;
    created.SetId(id);
    created.SetAdded(true);
    created.SetMode(level);
    own->SetFolderMode(created);
  }
  for (const std::unique_ptr<DeviceInfo>& device : devices_) {
    const std::string peer = device->GetPeerId().ToBase32();
    LogMasked(kLogMyDevices, "MD[%O]: FillDefaultModeForFolders for device '%s' mode = %d", &GetLogKey(),
              peer.c_str(), device->GetDefaultMode());
    device->FillDefaultModeForFolders(folders_);
  }
}

bool VavoMasterFolder::NotificationMayRun(const char* handler) const {
  LogMasked(kLogMyDevices, "MD[%O]: %s", &GetLogKey(), handler);
  if (!disconnected_) return true;
  LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
  return false;
}

VavoFolder* VavoMasterFolder::ShareableFolderOf(BaseTransfer* transfer, const char* handler) const {
  if (!NotificationMayRun(handler)) return nullptr;
  auto* folder = dynamic_cast<VavoFolder*>(transfer);
  return folder && IsShareableFolder(*folder) ? folder : nullptr;
}

bool VavoMasterFolder::IsShareableFolder(const VavoFolder& folder) {
  // Any key that reads the data, version-3 secrets included: only an
  // encrypted replica stores the folder without a way to read it, and
  // another device of the owner could do nothing with such a folder.
  const std::shared_ptr<FolderKey>& key = folder.GetKey();
  return key && !key->IsEncryptedReplica() && !folder.IsServiceFolder();
}

void VavoMasterFolder::OnVavoFolderAdded(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The same folders the list is first built of: shared between devices
  // rather than between paths of this one.
  VavoFolder* folder = ShareableFolderOf(transfer, "OnVavoFolderAdded");
  if (folder && !folder->IsLocalVavo()) AddNewFolder(folder);
}

void VavoMasterFolder::RemoveFolder(uint64_t folder_id, bool from_all_devices) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Master Folder: remove folder (%Lu)", &GetLogKey(), folder_id);
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  if (from_all_devices) {
    LogMasked(kLogMyDevices, "MD[%O]: Master Folder: remove from all devices", &GetLogKey());
    // Status 1 is final: no device ever lists the folder again.
    if (FolderInfo* info = FindFolderInfo(folder_id); info && !info->IsRemoved()) info->SetStatus(1);
  }
  const PeerID own = GetLocalPeerId();
  if (host_->FindFolderById(folder_id)) RemoveFolderFromDevice(folder_id, own);
  RemoveFolderIdFromDevice(folder_id, own);
}

void VavoMasterFolder::RemoveFolderFromAllDevices(uint64_t folder_id, bool delete_files) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Remove folder (%Lu) from all devices", &GetLogKey(), folder_id);
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  // The local folder's removal comes back through OnTransferRemoved, which
  // marks the record and withdraws the mode.
  if (BaseTransfer* local = host_->FindFolderById(folder_id)) {
    host_->RemoveFolderWithCopies(local, true, delete_files);
    return;
  }
  RemoveFolder(folder_id, true);
}

void VavoMasterFolder::RemoveFolderFromDevice(uint64_t folder_id, const PeerID& peer_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string peer = peer_id.ToBase32();
  LogMasked(kLogMyDevices, "MD[%O]: Remove folder (%Lu) from device (%s)", &GetLogKey(), folder_id,
            peer.c_str());
  if (!FindDevice(peer_id) || !FindFolderInfo(folder_id)) {
    LogMasked(kLogMyDevices, "MD[%O]: Invalid folder or device specified", &GetLogKey());
    return;
  }
  if (peer_id != GetLocalPeerId()) {
    RemoveFolderIdFromDevice(folder_id, peer_id);
  } else {
    // The files stay: the user removed the folder from this device, not
    // its data.
    if (BaseTransfer* local = host_->FindFolderById(folder_id))
      host_->RemoveFolderWithCopies(local, false, false);
  }
  kind_state_[MdRecordKind::kDevices].dirty = true;
  kind_state_[MdRecordKind::kFolders].dirty = true;
}

void VavoMasterFolder::RemoveFolderIdFromDevice(uint64_t folder_id, const PeerID& peer_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  DeviceInfo* device = FindDevice(peer_id);
  if (!device) return;
  const std::string path = FolderModePath(*device, folder_id);
  if (!DirectoryExists(GetParentPath(path).c_str())) return;
  const FolderInfo* info = FindFolderInfo(folder_id);
  const bool gone = info && info->IsRemoved();
  FolderMode* mode = device->FindFolderMode(folder_id);
  if (!mode) {
    const std::string peer = peer_id.ToBase32();
    LogMasked(kLogMyDevices,
              "MD[%O]: [RemoveFolderIdFromDevice] did not find folder mode file for folder %Lu on device %s",
              &GetLogKey(), folder_id, peer.c_str());
    return;
  }
  if (!gone) {
    // Other devices keep the folder: the mode stays, so this device's choice
    // of level is remembered, but it no longer holds the folder.
    mode->SetAdded(false);
    return;
  }
  device->RemoveFolderMode(folder_id);
  DeleteFile(path.c_str());
  if (VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get())
    scanner->NotifyPathChanged(path, true);
}

void VavoMasterFolder::OnTransferRemoved(BaseTransfer* transfer, bool from_all_devices) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!transfer || transfer->IsTransferJob()) return;
  if (!NotificationMayRun("OnTransferRemoved")) return;
  if (transfer->IsServiceFolder()) return;
  RemoveFolder(transfer->GetId(), from_all_devices);
}

}  // namespace zuza
