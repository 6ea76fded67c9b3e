#pragma once
// FakeMasterFolderHost: a host of the my-devices folder whose state, identity
// and name the test sets. It keeps the folders it adds, real my-devices
// folders without a files controller (no worker threads), in a list the
// test can read and the controller can search and remove from; it records
// the identities set and the usage events queued. The test adds the user's
// sync folders (AddSyncFolder), listed after the my-devices folders. As the
// manager does, it takes a listener that leaves the core listeners off
// every sync folder's list (while it lives, it is the process's fan-out);
// unlike the manager, a folder hears only the listeners added to it.
// ScopedMasterFolderDevice sets up the device around them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_listeners.h"
#include "core/run_context.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/global_settings_defaults.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {

// This device as a my-devices test sets it up: default settings, the
// storage directory, the clock cache read and the local peer id; the
// directory and the peer id are cleared again when it goes.
class ScopedMasterFolderDevice {
 public:
  ScopedMasterFolderDevice(const std::string& storage_path, const PeerID& peer) {
    ResetGlobalSettingsToDefaults();
    SetStoragePath(storage_path);
    RefreshClockCache();
    SetLocalPeerId(peer);
  }
  ~ScopedMasterFolderDevice() {
    SetStoragePath("");
    SetLocalPeerId(PeerID());
  }
  ScopedMasterFolderDevice(const ScopedMasterFolderDevice&) = delete;
  ScopedMasterFolderDevice& operator=(const ScopedMasterFolderDevice&) = delete;
};

// A my-devices folder whose wait for the download the test decides, and
// which counts the reloads that reached it.
class TestMasterFolder : public VavoMasterFolder {
 public:
  using VavoMasterFolder::VavoMasterFolder;
  bool IsSyncedWithPeers() const override { return synced; }
  void ReloadDevicesAndFolders() override {
    ++reloads;
    VavoMasterFolder::ReloadDevicesAndFolders();
  }
  bool synced = true;
  // Under the core lock.
  int reloads = 0;
};

class FakeMasterFolderHost : public MasterFolderHost, public CoreListenerFanOut {
 public:
  // The files-controller kind that makes none.
  static constexpr int32_t kNoControllerKind = 4;

  FakeMasterFolderHost() {
    RegisterSettings(settings_.get());
    context_->set_settings(settings_);
    SetCoreListenerFanOut(this);
  }
  ~FakeMasterFolderHost() { SetCoreListenerFanOut(nullptr); }
  FakeMasterFolderHost(const FakeMasterFolderHost&) = delete;
  FakeMasterFolderHost& operator=(const FakeMasterFolderHost&) = delete;

  bool IsStateLoaded() const override { return state_loaded; }
  std::shared_ptr<UserIdentity> GetUserIdentity() const override { return identity; }
  VAVO_ERROR SetIdentity(std::shared_ptr<UserIdentity> next) override {
    identity = next;
    identities_set.push_back(std::move(next));
    return VAVO_ERROR::SE_NO_ERROR;
  }
  std::string GetDeviceName() const override { return device_name; }
  // As the manager's, without its listeners.
  void SetDeviceName(const std::string& name) override { device_name = name; }
  std::string GetStoragePath() const override { return storage_path; }
  std::string GetFoldersStoragePath() const override { return folders_storage_path; }
  std::optional<DriveSpace> GetDriveSpace(const std::string& path) const override {
    drive_paths.push_back(path);
    return drive;
  }
  uint64_t GetUserFoldersSize() const override { return user_folders_size; }
  VavoMasterFolder* AddMasterFolder(const std::string& directory, std::string_view secret,
                                    VAVO_ERROR* error) override {
    added_secrets.emplace_back(secret);
    if (add_error != VAVO_ERROR::SE_NO_ERROR) {
      *error = add_error;
      return nullptr;
    }
    auto folder = std::make_shared<TestMasterFolder>(*context_, this);
    FolderCreateParams params;
    params.key = UnmanagedFolderKey::Create(std::string(secret));
    params.mode = kNoControllerKind;
    params.force = true;
    folder->SetId(next_id_++);
    folder->InitWithKey(directory, params, false);
    *error = folder->GetFolderState()->GetLastErrorCode();
    if (*error != VAVO_ERROR::SE_NO_ERROR) return nullptr;
    folders[folder->GetId()] = folder;
    return folder.get();
  }
  const std::vector<BaseTransfer*>& GetSyncFolders() const override {
    listed_.clear();
    for (const auto& [id, folder] : folders) listed_.push_back(folder.get());
    for (const std::shared_ptr<VavoFolder>& folder : sync_folders) listed_.push_back(folder.get());
    return listed_;
  }
  BaseTransfer* FindFolderById(uint64_t id) const override {
    const auto found = folders.find(id);
    if (found != folders.end()) return found->second.get();
    for (const std::shared_ptr<VavoFolder>& folder : sync_folders) {
      if (folder->GetId() == id) return folder.get();
    }
    return nullptr;
  }
  // As the manager's: the folder's own removal decides.
  bool RemoveFolderById(uint64_t id, bool from_all_devices, bool delete_files) override {
    const auto found = folders.find(id);
    if (found == folders.end() || !found->second->Remove(from_all_devices, delete_files)) return false;
    folders.erase(found);
    return true;
  }
  std::shared_ptr<RunContext> GetRunContext() const override { return context_; }
  void ReportUsageEvent(std::string_view category, std::string_view action) override {
    usage_events.emplace_back(std::string(category) + "/" + std::string(action));
  }

  // CoreListenerFanOut.
  void AddToTransfers(const CoreListenerEntry& /*entry*/) override {}
  void RemoveFromTransfers(VavoCoreListener* listener) override {
    for (const std::shared_ptr<VavoFolder>& folder : sync_folders) folder->RemoveListener(listener);
  }

  // A folder of the user's in the directory, with the key (null: one still
  // waiting for its key) and without a files controller, under a new id.
  // Under the core lock.
  VavoFolder* AddSyncFolder(const std::string& directory, std::shared_ptr<FolderKey> key) {
    auto folder = std::make_shared<VavoFolder>(*context_);
    FolderCreateParams params;
    params.key = std::move(key);
    params.mode = kNoControllerKind;
    params.force = true;
    folder->InitWithKey(directory, params, false);
    folder->SetId(next_id_++);
    sync_folders.push_back(folder);
    return folder.get();
  }

  TestMasterFolder* Folder(uint64_t id) const {
    const auto found = folders.find(id);
    return found == folders.end() ? nullptr : found->second.get();
  }

  bool state_loaded = true;
  std::shared_ptr<UserIdentity> identity;
  std::vector<std::shared_ptr<UserIdentity>> identities_set;
  std::string device_name = "My Laptop";
  std::string storage_path;
  std::string folders_storage_path;
  std::optional<DriveSpace> drive;
  // The paths whose drive was asked for.
  mutable std::vector<std::string> drive_paths;
  uint64_t user_folders_size = 0;
  VAVO_ERROR add_error = VAVO_ERROR::SE_NO_ERROR;
  std::vector<std::string> added_secrets;
  std::vector<std::string> usage_events;
  std::map<uint64_t, std::shared_ptr<TestMasterFolder>> folders;
  std::vector<std::shared_ptr<VavoFolder>> sync_folders;

 private:
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<RunContext> context_ = std::make_shared<RunContext>();
  uint64_t next_id_ = 0x1000;
  mutable std::vector<BaseTransfer*> listed_;
};

}  // namespace zuza
