#pragma once
// FakeMasterFolderHost: a host of the my-devices folder whose state, identity
// and name the test sets. It keeps the folders it adds, real my-devices
// folders without a files controller (no worker threads), in a list the
// test can read and the controller can search and remove from; it records
// the identities set and the usage events queued. The test adds the user's
// sync folders (AddSyncFolder), listed after the my-devices folders; the
// folders the my-devices folder asks for (AddFolder) join them, and the
// requests and removals asked for are kept; it lists no access requests
// (tests/manager has them with a running manager). As the
// manager does, it takes a listener that leaves the core listeners off
// every sync folder's list (while it lives, it is the process's fan-out);
// unlike the manager, a folder hears only the listeners added to it.
// ScopedTestDevice (mydevices/scoped_test_device.h) sets up the device
// around them.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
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
#include "mydevices/md_device_info.h"
#include "mydevices/vavo_master_folder.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {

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
  // Lists another device, as loading its record would.
  void AddDevice(std::unique_ptr<DeviceInfo> device) { MutableDeviceList().push_back(std::move(device)); }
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
    folder->InitWithKey(FolderLocation(directory), params, false);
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
  // As the manager's: the folder's own removal decides. Each removal is
  // recorded.
  bool RemoveFolderById(uint64_t id, bool from_all_devices, bool delete_files) override {
    removals.push_back({id, from_all_devices, delete_files});
    const auto found = folders.find(id);
    if (found != folders.end()) {
      if (!found->second->Remove(from_all_devices, delete_files)) return false;
      folders.erase(found);
      return true;
    }
    // As the manager's: the folder leaves the list before its removal's
    // listeners hear of it (they may change the list), and comes back when
    // the removal is refused.
    for (auto sync = sync_folders.begin(); sync != sync_folders.end(); ++sync) {
      if ((*sync)->GetId() != id) continue;
      const std::shared_ptr<VavoFolder> folder = *sync;
      sync_folders.erase(sync);
      if (folder->Remove(from_all_devices, delete_files)) return true;
      sync_folders.push_back(folder);
      return false;
    }
    return false;
  }
  BaseTransfer* FindFolderByShareId(std::span<const uint8_t> share_id) const override {
    for (const std::shared_ptr<VavoFolder>& folder : sync_folders) {
      if (!folder->IsInProcessCopy() && folder->HasShareId(share_id)) return folder.get();
    }
    return nullptr;
  }
  // As the manager's: each folder leaves the list before its removal's
  // listeners hear of it, and stays off it whatever the removal answers.
  std::vector<std::string> RemoveFolderWithCopies(BaseTransfer* folder, bool from_all_devices,
                                                  bool delete_files) override {
    removals.push_back({folder ? folder->GetId() : 0, from_all_devices, delete_files});
    std::vector<std::string> removed;
    if (!folder) return removed;
    std::vector<BaseTransfer*> doomed{folder};
    for (const std::shared_ptr<VavoFolder>& other : sync_folders) {
      if (other.get() != folder && !folder->IsInProcessCopy() && other->IsInProcessCopy() &&
          other->HasShareId(folder->GetShareId()))
        doomed.push_back(other.get());
    }
    for (BaseTransfer* going : doomed) {
      const auto found = std::find_if(sync_folders.begin(), sync_folders.end(),
                                      [going](const auto& listed) { return listed.get() == going; });
      if (found == sync_folders.end()) continue;
      const std::shared_ptr<VavoFolder> held = *found;
      sync_folders.erase(found);
      const std::string path = held->GetPath();
      held->Remove(from_all_devices, delete_files);
      removed.push_back(path);
    }
    return removed;
  }
  // Keeps the request and makes the folder as the manager does (the id it
  // asks for, its listeners from the global list, selective sync last), but
  // without a files controller whatever the request's mode.
  BaseTransfer* AddFolder(const FolderCreateParams& params, VAVO_ERROR* error) override {
    add_requests.push_back(params);
    if (add_folder_error != VAVO_ERROR::SE_NO_ERROR) {
      *error = add_folder_error;
      return nullptr;
    }
    auto folder = std::make_shared<VavoFolder>(*context_);
    FolderCreateParams made = params;
    made.mode = kNoControllerKind;
    folder->InitWithKey(FolderLocation(params.path), made, false);
    *error = folder->GetFolderState()->GetLastErrorCode();
    if (*error != VAVO_ERROR::SE_NO_ERROR) return nullptr;
    sync_folders.push_back(folder);
    GetCoreListenerList().NotifyEach([&folder](const CoreListenerEntry& entry) { folder->AddListener(entry); });
    if (params.selective_sync) *error = folder->SetSelectiveVavoMode(true, false, {});
    return folder.get();
  }
  std::shared_ptr<RunContext> GetRunContext() const override { return context_; }
  void ReportUsageEvent(std::string_view category, std::string_view action) override {
    usage_events.emplace_back(std::string(category) + "/" + std::string(action));
  }
  // The access requests are the manager's: this host lists none.
  AccessRequestFacts DescribeAccessRequest(const AccessRequest& /*request*/) const override { return {}; }
  std::vector<std::shared_ptr<AccessRequest>> GetAccessRequests() const override { return {}; }
  void SetAccessRequestPermissions(const std::shared_ptr<AccessRequest>& /*request*/,
                                   int32_t /*permissions*/) override {}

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
    folder->InitWithKey(FolderLocation(directory), params, false);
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
  // The refusal of every AddFolder while set.
  VAVO_ERROR add_folder_error = VAVO_ERROR::SE_NO_ERROR;
  std::vector<FolderCreateParams> add_requests;
  struct Removal {
    uint64_t id;
    bool from_all_devices;
    bool delete_files;
  };
  std::vector<Removal> removals;
  std::vector<std::string> added_secrets;
  std::vector<std::string> usage_events;
  std::map<uint64_t, std::shared_ptr<TestMasterFolder>> folders;
  std::vector<std::shared_ptr<VavoFolder>> sync_folders;

 private:
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<RunContext> context_ = std::make_shared<RunContext>(SettingsView(g_main_settings));
  uint64_t next_id_ = 0x1000;
  mutable std::vector<BaseTransfer*> listed_;
};

}  // namespace zuza
