// The my-devices folder's folder list: its record files, the merge of what
// peers wrote into memory, and applying the list to this device's folders.
// The class contract is in mydevices/vavo_master_folder.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/string_parse.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "identity/folder_key.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/md_kind_state.h"
#include "mydevices/md_paths.h"
#include "mydevices/md_record_files.h"
#include "mydevices/vavo_master_folder.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

// Both keys of one folder are secrets (not certificate-managed): only then
// does the kind of secret say which copy of the folder to keep.
bool BothSecretBased(const std::shared_ptr<FolderKey>& a, const std::shared_ptr<FolderKey>& b) {
  return a && b && !a->IsManaged() && !b->IsManaged();
}

// Whether the secret-based key holds the folder's read key: the kinds of a
// secret that carries one apart from its share key (not the store-only
// kind, which reaches the data encrypted).
bool HoldsReadKey(const FolderKey& key) {
  return !key.IsManaged() && key.HasEncryptionKey();
}

bool SameKeyId(const std::shared_ptr<FolderKey>& a, const std::shared_ptr<FolderKey>& b) {
  return a && b && FolderKey::SameKeyId(*a, *b);
}

// The user's folder of this device with the id. A record names its id as
// a peer wrote it: a service folder (this folder among them) is never one
// the folder list may renumber or remove.
BaseTransfer* FindLocalFolder(const MasterFolderHost& host, uint64_t id) {
  BaseTransfer* folder = host.FindFolderById(id);
  return folder && !folder->IsServiceFolder() ? folder : nullptr;
}

// A folder of this device (a user's sync folder, never a service folder)
// that holds a key of the key id.
VavoFolder* FindLocalFolderWithKey(const MasterFolderHost& host, const std::shared_ptr<FolderKey>& key) {
  if (!key) return nullptr;
  auto* folder = dynamic_cast<VavoFolder*>(host.FindFolderByShareId(key->GetKeyId()));
  return folder && !folder->IsServiceFolder() ? folder : nullptr;
}

}  // namespace

std::string VavoMasterFolder::FolderIdText(uint64_t id) {
  return FormatString("%Ld", static_cast<int64_t>(id));
}

std::optional<uint64_t> VavoMasterFolder::ParseFolderIdText(const std::string& text) {
  // Read as an unsigned number in any base: the signed form names ids from
  // 2^63 on (the minus wraps), and the unsigned form of the same id reads
  // the same.
  uint64_t value = 0;
  if (text.empty() || StrToUInt64(text.c_str(), &value) != 0) return std::nullopt;
  return value;
}

std::string VavoMasterFolder::MakeMdPath(std::string_view relative_path) const {
  std::string path = GetRootPath();
  path += '/';
  path += relative_path;
  return path;
}

bool VavoMasterFolder::EnsureMdDirectory(const std::string& path) {
  if (path.empty() || DirectoryExists(path.c_str())) return true;
  if (!CreateDirectoryTree(path)) return false;
  std::string reported = path;
  while (reported.size() > 1 && reported.back() == '/') reported.pop_back();
  if (VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get())
    scanner->NotifyPathChanged(reported, true);
  return true;
}

bool VavoMasterFolder::LoadFolders() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!TaskMayRun("MD[%O]: Loading folder", "load folders", "MD[%O]: Failed to load folders")) return false;
  if (kind_state_[MdRecordKind::kFolders].loading) {
    LogMasked(kLogMyDevices, "MD[%O]: loading folders is already in progress", &GetLogKey());
    return false;
  }
  kind_state_.BeginLoad(MdRecordKind::kFolders);

  const std::string directory = MakeMdPath(kFoldersDirectory);
  std::vector<std::string> names;
  if (DirectoryExists(directory.c_str()) && ListDirectory(&names, directory.c_str(), true)) {
    const std::shared_ptr<UserIdentity> identity = host_->GetUserIdentity();
    for (const std::string& name : names) {
      const std::string folder_directory = directory + "/" + name;
      const std::optional<uint64_t> id = ParseFolderIdText(name);
      if (!id || *id == 0 || !DirectoryExists(folder_directory.c_str())) continue;

      FolderInfo* held = nullptr;
      for (const std::unique_ptr<FolderInfo>& info : folders_) {
        if (info->GetId() == *id) {
          held = info.get();
          break;
        }
      }
      // A change this device made and has not written yet is newer than
      // any file: the next save writes it over the peer's.
      if (held && initialised_ && held->IsDirty()) {
        LogMasked(kLogMyDevices, "MD[%O]: Folder %s (id %Lu) is updated in memory, don't load it",
                  &GetLogKey(), held->GetName().c_str(), held->GetId());
        continue;
      }

      BencodedDict dict;
      if (!LoadBencodeFile(folder_directory + "/" + kFolderRecordFile, &dict)) continue;
      FolderInfo loaded(dict, identity);
      if (!loaded.IsValid() || loaded.GetId() != *id) {
        // A peer's record that cannot name a folder (no usable key, no id,
        // a name that is no single path component, an id its directory
        // does not name) is never applied.
        LogMasked(kLogMyDevices, "MD[%O]: Folder record %s is not valid, skip it", &GetLogKey(), name.c_str());
        continue;
      }
      std::vector<InviteInfo> invites;
      std::vector<RequestInfo> requests;
      LoadInvitesAndRequests(std::string(kFoldersDirectory) + "/" + name, &invites, &requests);

      if (!held) {
        LogMasked(kLogMyDevices, "MD[%O]: Master Folder: new folder found", &GetLogKey());
        for (const InviteInfo& invite : invites) loaded.AddInvite(invite);
        for (const RequestInfo& request : requests) loaded.AddRequest(request);
        folders_.push_back(std::make_unique<FolderInfo>(std::move(loaded)));
        continue;
      }

      // A removal from all devices is never undone by a reload (and one a
      // peer made reaches this device's folder when the list is applied);
      // the earliest creation time wins. Either change marks the record,
      // so that the save writes it back.
      if (loaded.IsRemoved()) {
        // A peer removed it from all devices: this device lets its copy go.
        const DeviceInfo* own = FindOwnDevice();
        if (own && own->FindFolderMode(held->GetId())) RemoveFolderFromDevice(held->GetId(), GetLocalPeerId());
      } else if (held->IsRemoved()) {
        loaded.SetStatus(1);
      }
      if (held->GetCreateTime() > 0 && held->GetCreateTime() < loaded.GetCreateTime())
        loaded.SetCreateTime(held->GetCreateTime());
      ApplyInvitesAndRequests(*held, invites, requests);
      const bool was_dirty = held->IsDirtyTree(true) || loaded.IsDirtyTree(true);
      for (const InviteInfo& invite : held->GetInvites()) {
        InviteInfo copy = invite;
        copy.MarkDirty();
        loaded.AddInvite(copy);
      }
      for (const RequestInfo& request : held->GetRequests()) {
        RequestInfo copy = request;
        copy.MarkDirty();
        loaded.AddRequest(copy);
      }
      if (!was_dirty) loaded.ClearDirtyTree(true);
      *held = loaded;
    }
  }

  kind_state_.EndLoad(MdRecordKind::kFolders);
  LogMasked(kLogMyDevices, "MD[%O]: Saving folders", &GetLogKey());
  SaveFolderRecords();
  return true;
}

bool VavoMasterFolder::SaveFolders() {
  LogMasked(kLogMyDevices, "MD[%O]: Saving folders", &GetLogKey());
  return SaveFolderRecords();
}

bool VavoMasterFolder::SaveFolderRecords() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!CanRunTask("save folders")) {
    LogMasked(kLogMyDevices, "MD[%O]: Failed to save folders: %s", &GetLogKey(), kFoldersDirectory);
    return false;
  }
  if (kind_state_[MdRecordKind::kFolders].loading) {
    LogMasked(kLogMyDevices, "MD[%O]: [save folders] loading folder is in progress", &GetLogKey());
    return false;
  }
  kind_state_.BeginSave(MdRecordKind::kFolders);

  VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get();
  const std::string directory = MakeMdPath(kFoldersDirectory);
  bool all_written = EnsureMdDirectory(directory);
  for (const std::unique_ptr<FolderInfo>& info : folders_) {
    const std::string folder_directory = directory + "/" + FolderIdText(info->GetId());
    bool written = EnsureMdDirectory(folder_directory);
    const std::string record_path = folder_directory + "/" + kFolderRecordFile;
    if (written && (info->IsDirty() || !IsRegularFile(record_path.c_str())))
      written = UpdateBencodedFile(*info, record_path, scanner) == 0;

    if (!info->GetInvites().empty()) {
      const std::string invites_directory = folder_directory + "/" + kInvitesDirectory;
      bool invites_ready = EnsureMdDirectory(invites_directory);
      for (size_t i = 0; i < info->GetInvites().size();) {
        const InviteInfo& invite = info->GetInvites()[i];
        // An invite past its time (or without what makes it one) leaves the
        // record and is never written again.
        if (!invite.IsValid()) {
          info->EraseInvite(i);
          continue;
        }
        const std::string path = invites_directory + "/" + invite.GetKey() + kRecordFileSuffix;
        if (invites_ready && (invite.IsDirty() || !IsRegularFile(path.c_str())))
          invites_ready = UpdateBencodedFile(invite, path, scanner) == 0;
        ++i;
      }
      written = invites_ready && written;

      if (!info->GetRequests().empty()) {
        const std::string requests_directory = folder_directory + "/" + kRequestsDirectory;
        bool requests_ready = EnsureMdDirectory(requests_directory);
        for (const RequestInfo& request : info->GetRequests()) {
          // Its texts name the file: one that could not be a record's is
          // never written.
          if (!request.IsValid()) continue;
          const std::string path =
              requests_directory + "/" + request.GetInvite() + request.GetUserId() + kRecordFileSuffix;
          if (requests_ready && (request.IsDirty() || !IsRegularFile(path.c_str())))
            requests_ready = UpdateBencodedFile(request, path, scanner) == 0;
        }
        written = requests_ready && written;
      }
    }
    // A record whose files could not all be written stays dirty and is
    // written again by the next save pass.
    if (written) info->ClearDirtyTree(true);
    all_written = all_written && written;
  }

  kind_state_.EndSave(MdRecordKind::kFolders, all_written);
  return all_written;
}

bool VavoMasterFolder::SelectiveFlagFromMode(int32_t mode) const {
  if (mode == 1) return true;
  if (mode == 2) return false;
  LogMasked(kLogMyDevices, "MD[%O]: Trying to get selective sync flag from unconvertable value %d", &GetLogKey(),
            mode);
  LogAssertFailed(__FILE__, __LINE__);
  return false;
}

bool VavoMasterFolder::IsFolderModeFilePending(uint64_t folder_id) const {
  const std::shared_ptr<VavoFilesController>& files = GetFilesController();
  if (!files) return false;
  const std::string path = std::string(kDevicesDirectory) + "/" + GetLocalPeerId().ToBase32() + "/" +
                           kFoldersDirectory + "/" + FolderIdText(folder_id);
  const VavoFileEntry* entry = files->FindEntry(path);
  return entry && entry->IsCreated(true) && !entry->IsPresentLocally(true);
}

void VavoMasterFolder::ChangeInternalFolderId(uint64_t from, uint64_t to) {
  LogMasked(kLogMyDevices, "MD[%O]: ChangeInternalFolderId from %Lu to %Lu", &GetLogKey(), from, to);
  VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get();
  const std::string record_directory = MakeMdPath(std::string(kFoldersDirectory) + "/" + FolderIdText(from));
  RemoveDirectoryTree(record_directory.c_str());
  if (scanner) scanner->NotifyPathChanged(record_directory, true);

  BaseTransfer* local = FindLocalFolder(*host_, from);
  if (DeviceInfo* own = FindOwnDevice()) {
    if (const FolderMode* held = own->FindFolderMode(from)) {
      FolderMode moved = *held;
      if (moved.GetId() != to) moved.SetId(to);
      own->RemoveFolderMode(from);
      // A mode without its folder moves only as "not added": the folder it
      // would add is the record of the new id, which has its own say.
      if (local || (moved.GetMode() == 0 && !own->FindFolderMode(to))) own->SetFolderMode(moved);
      const std::string mode_file = FolderModePath(*own, from);
      DeleteFile(mode_file.c_str());
      if (scanner) scanner->NotifyPathChanged(mode_file, true);
    }
  }
  if (local) local->SetId(to);
}

bool VavoMasterFolder::ReloadFoldersAndApply() {
  LoadFolders();
  return ApplyFolderChanges();
}

bool VavoMasterFolder::ApplyFolderChanges() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!TaskMayRun("MD[%O]: Apply folders changes", "apply folders changes",
                  "MD[%O]: Failed to apply folder changes"))
    return false;
  DeviceInfo* own = FindOwnDevice();
  if (!own) {
    LogMasked(kLogMyDevices, "MD[%O]: [apply] can't find info about current device", &GetLogKey());
    return false;
  }
  if (folders_.empty()) {
    LogMasked(kLogMyDevices, "MD[%O]: [apply] there is no folders in array", &GetLogKey());
    return false;
  }
  const int32_t level = GetDefaultVavoLevel();
  LogMasked(kLogMyDevices, "MD[%O]: [apply] settings: VostrelModeInitialized %d, defaultsynclevel %d",
            &GetLogKey(), vostrel_mode_initialized_ ? 1 : 0, level);
  bool changed = false;

  // Records of one folder (one key id), neither removed from all devices,
  // become one: the copy that can write (or else read) the folder wins,
  // otherwise the larger id. Erasing at i brings the next record to i, so
  // i is looked at again.
  for (size_t i = 0; folders_.size() >= 2 && i + 1 < folders_.size();) {
    LogMasked(kLogMyDevices, "MD[%O]: [apply] Processing folder \"%s\" (%Lu)", &GetLogKey(),
              folders_[i]->GetName().c_str(), folders_[i]->GetId());
    bool first_lost = false;
    for (size_t j = i + 1; j < folders_.size();) {
      const FolderInfo& a = *folders_[i];
      const FolderInfo& b = *folders_[j];
      if (a.IsRemoved() || b.IsRemoved() || !SameKeyId(a.GetKey(), b.GetKey())) {
        ++j;
        continue;
      }
      bool a_loses = a.GetId() <= b.GetId();
      if (BothSecretBased(a.GetKey(), b.GetKey())) {
        const FolderKey& ka = *a.GetKey();
        const FolderKey& kb = *b.GetKey();
        if (ka.CanWrite() != kb.CanWrite()) {
          a_loses = kb.CanWrite();
        } else if (!ka.CanWrite() && HoldsReadKey(ka) != HoldsReadKey(kb)) {
          a_loses = HoldsReadKey(kb);
        }
      }
      const size_t loser = a_loses ? i : j;
      const uint64_t winner_id = a_loses ? b.GetId() : a.GetId();
      ChangeInternalFolderId(folders_[loser]->GetId(), winner_id);
      folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(loser));
      if (a_loses) {
        first_lost = true;
        break;
      }
    }
    if (!first_lost) ++i;
  }

  // By index: removing a folder or switching its mode reaches this
  // folder's listeners, which may change the list.
  for (size_t k = 0; k < folders_.size(); ++k) {
    const FolderInfo& r = *folders_[k];
    if (r.IsRemoved()) {
      if (BaseTransfer* local = FindLocalFolder(*host_, r.GetId())) {
        LogMasked(kLogMyDevices,
                  "MD[%O]: [apply] remove folder \"%s\" (%Lu) because it was remotely removed from all devices",
                  &GetLogKey(), r.GetName().c_str(), r.GetId());
        // This device only: the other devices act on the record themselves.
        host_->RemoveFolderWithCopies(local, false, false);
        changed = true;
      }
      continue;
    }
    const FolderMode* mode = own->FindFolderMode(r.GetId());
    if (!mode) {
      if (IsFolderModeFilePending(r.GetId())) {
        LogMasked(kLogMyDevices, "MD[%O]: [apply] waiting folder mode file for \"%s\" (%Lu)", &GetLogKey(),
                  r.GetName().c_str(), r.GetId());
      } else if (vostrel_mode_initialized_) {
        LogMasked(kLogMyDevices, "MD[%O]: [apply] add folder \"%s\" (%Lu) in default mode %d", &GetLogKey(),
                  r.GetName().c_str(), r.GetId(), level);
        if (level == -1 || level == 0) {
          FolderMode not_added;
          not_added.SetId(r.GetId());
          not_added.SetMode(level);
          not_added.SetAdded(false);
          own->SetFolderMode(not_added);
        } else {
          AddFolderToCurrentDevice(r, level == 1, nullptr, std::string(), false, false);
        }
      } else {
        LogMasked(kLogMyDevices, "MD[%O]: [apply] skip \"%s\" (%Lu), default mode is not initialized",
                  &GetLogKey(), r.GetName().c_str(), r.GetId());
      }
      changed = true;
      continue;
    }

    BaseTransfer* local = FindLocalFolder(*host_, r.GetId());
    if (!local) {
      VavoFolder* same = FindLocalFolderWithKey(*host_, r.GetKey());
      if (!same) {
        if (mode->IsAdded()) {
          const bool selective = SelectiveFlagFromMode(mode->GetMode());
          LogMasked(kLogMyDevices, "MD[%O]: [apply] add folder \"%s\" (%Lu) in custom mode: autoadd = 1 ss = %d",
                    &GetLogKey(), r.GetName().c_str(), r.GetId(), selective ? 1 : 0);
          AddFolderToCurrentDevice(r, selective, nullptr, std::string(), false, false);
          changed = true;
        }
        continue;
      }
      // The folder is here already under another id: one id is kept, the
      // record's unless only the local copy can write.
      if (BothSecretBased(r.GetKey(), same->GetKey()) && same->GetKey()->CanWrite() && !r.GetKey()->CanWrite()) {
        ChangeInternalFolderId(r.GetId(), same->GetId());
      } else {
        ChangeInternalFolderId(same->GetId(), r.GetId());
      }
      local = same;
      mode = own->FindFolderMode(same->GetId());
      if (!mode) continue;
    }

    if (!mode->IsAdded()) {
      LogMasked(kLogMyDevices, "MD[%O]: [apply] remove folder \"%s\" (%Lu) because of custom mode: autoadd = 0",
                &GetLogKey(), r.GetName().c_str(), r.GetId());
      host_->RemoveFolderWithCopies(local, false, false);
      changed = true;
      continue;
    }
    const bool selective = SelectiveFlagFromMode(mode->GetMode());
    const auto* folder = dynamic_cast<const VavoFolder*>(local);
    if (folder && folder->IsSelective() == selective) continue;
    LogMasked(kLogMyDevices, "MD[%O]: [apply] change folder mode \"%s\" (%Lu) to custom mode: autoadd = 1 ss = %d",
              &GetLogKey(), r.GetName().c_str(), r.GetId(), selective ? 1 : 0);
    const VAVO_ERROR error = local->SetSelectiveVavoMode(selective, false, {});
    if (error != VAVO_ERROR::SE_NO_ERROR) {
      LogMasked(kLogMyDevices,
                "MD[%O]: [apply] change folder mode \"%s\" (%Lu) to custom mode: autoadd = 1 ss = %d failed: %d",
                &GetLogKey(), r.GetName().c_str(), r.GetId(), selective ? 1 : 0, static_cast<int>(error));
    }
    changed = true;
  }

  for (const std::unique_ptr<DeviceInfo>& device : devices_) {
    if (!vostrel_mode_initialized_ && device.get() == own) continue;
    const std::string peer = device->GetPeerId().ToBase32();
    LogMasked(kLogMyDevices, "MD[%O]: FillDefaultModeForFolders for device \"%s\" (%s) mode = %d", &GetLogKey(),
              device->GetName().c_str(), peer.c_str(), device->GetDefaultMode());
    device->FillDefaultModeForFolders(folders_);
  }

  if (changed) GetListeners().Notify(&VavoCoreListener::OnMyDevicesFoldersChanged);
  return true;
}

}  // namespace zuza
