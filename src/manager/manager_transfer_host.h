#pragma once
// ManagerTransferHost: the manager's answers to what folder transfers ask of
// the program around them (transfer/transfer_host.h), read from the
// manager's pause and stop sources, its identity and the current network.
// The manager owns it, installs it with SetTransferHost while it exists and
// removes it before its sources go.
//
// Threads: the core message thread, under the core lock, like the sources.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/tag_map.h"
#include "manager/pause_reasons.h"
#include "statistics/stat.h"
#include "transfer/transfer_host.h"

namespace zuza {

class ManagerTransferHost final : public TransferHost {
 public:
  using IdentitySource = std::function<std::shared_ptr<UserIdentity>()>;
  using NetworkTypeSource = std::function<int32_t()>;
  using DeviceNameSource = std::function<std::string()>;

  // The sources must outlive the host; an empty function answers no
  // identity, no network, or no name.
  ManagerTransferHost(const PauseReasons& pause_sources, const PauseReasons& stop_sources,
                      IdentitySource identity, NetworkTypeSource network_type, DeviceNameSource device_name,
                      const TagMap& agent_tags)
      : pause_sources_(pause_sources),
        stop_sources_(stop_sources),
        identity_(std::move(identity)),
        network_type_(std::move(network_type)),
        device_name_(std::move(device_name)),
        agent_tags_(agent_tags) {}

  bool HasPauseSource() const override { return pause_sources_.Has(PauseReasons::kAnySource); }
  bool HasStopSource() const override { return stop_sources_.Has(PauseReasons::kAnySource); }
  bool HasOnlyStopSource(int32_t source) const override { return stop_sources_.HasOnly(source); }
  int32_t GetNetworkType() const override { return network_type_ ? network_type_() : 0; }
  std::shared_ptr<UserIdentity> GetUserIdentity() const override { return identity_ ? identity_() : nullptr; }
  const TagMap* GetAgentTags() const override { return &agent_tags_; }
  // The name peers see in this device's "id" messages.
  std::string GetDeviceName() const override { return device_name_ ? device_name_() : std::string(); }

  // The manager's folder path rules, once installed; they must outlive the
  // host.
  void SetFolderPathRules(const FolderPathRules* rules) { path_rules_ = rules; }
  const FolderPathRules* GetFolderPathRules() const override { return path_rules_; }

  // The identity database: the manager's, once installed.
  using IdentityStore = std::function<void(const std::shared_ptr<UserIdentity>& identity)>;
  void SetIdentityStore(IdentityStore store) { identity_store_ = std::move(store); }
  void AddIdentityToDB(const std::shared_ptr<UserIdentity>& identity) override {
    if (identity_store_) identity_store_(identity);
  }

  // The manager's folders by key id, once installed.
  using FolderKeyLookup = std::function<bool(std::span<const uint8_t> key_id)>;
  void SetFolderKeyLookup(FolderKeyLookup lookup) { folder_key_lookup_ = std::move(lookup); }
  bool HasFolderWithKeyId(std::span<const uint8_t> key_id) const override {
    return folder_key_lookup_ && folder_key_lookup_(key_id);
  }

  // Whether the my-devices folder exists: the manager's answer, once
  // installed.
  using MyDevicesFolderSource = std::function<bool()>;
  void SetMyDevicesFolderSource(MyDevicesFolderSource source) { my_devices_folder_ = std::move(source); }
  bool HasMyDevicesFolder() const override { return my_devices_folder_ && my_devices_folder_(); }

  // The usage events: the manager's, once installed.
  void SetUsageEvents(Stat* stat) { stat_ = stat; }
  void ReportMasterFolderCreate(std::string_view how) override {
    if (stat_) stat_->ReportMasterFolderCreate(how);
  }
  void ReportPermissionChange() override {
    if (stat_) stat_->AddEvent("vavoMF", "changePermission", {});
  }
  void ReportSelectiveVavoMode(bool mode, bool manual) override {
    if (stat_) stat_->ReportSelectiveVavoMode(mode, manual);
  }
  void CountFolderSetupFailure(VAVO_ERROR code) override {
    if (stat_) stat_->CountFolderRefusal(code);
  }
  void CountSelectiveFileDownloaded() override {
    if (stat_) stat_->CountSelectiveFileDownloaded();
  }

  // The configured default folder path: the manager's, once installed.
  using DefaultFolderPathSource = std::function<std::string()>;
  void SetDefaultFolderPathSource(DefaultFolderPathSource source) { default_folder_path_ = std::move(source); }
  std::string GetDefaultFolderPath() const override {
    return default_folder_path_ ? default_folder_path_() : std::string();
  }

  // The folders' peer records: the manager's, once installed.
  using FolderPeerLookup = std::function<bool(std::span<const uint8_t> peer_id)>;
  void SetFolderPeerLookup(FolderPeerLookup lookup) { folder_peer_lookup_ = std::move(lookup); }
  bool IsPeerOfAnyFolder(std::span<const uint8_t> peer_id) const override {
    return folder_peer_lookup_ && folder_peer_lookup_(peer_id);
  }

  // The share recipients: the manager's, once installed.
  void SetShareRecipients(RecentPeerList* recipients) { share_recipients_ = recipients; }
  RecentPeerList* GetShareRecipients() const override { return share_recipients_; }

  // The event history's record of peers: the manager's, once installed.
  void SetPeerEvents(PeerEventSink* events) { peer_events_ = events; }
  PeerEventSink* GetPeerEvents() const override { return peer_events_; }

  // The selective-sync nesting check: the manager's, once installed.
  using SelectiveLocationCheck = std::function<VAVO_ERROR(const BaseTransfer& folder, const std::string& path)>;
  void SetSelectiveLocationCheck(SelectiveLocationCheck check) { selective_check_ = std::move(check); }
  VAVO_ERROR CheckSelectiveFolderLocation(const BaseTransfer& folder, const std::string& path) const override {
    if (!selective_check_) return TransferHost::CheckSelectiveFolderLocation(folder, path);
    return selective_check_(folder, path);
  }

  // The location check of a moving folder and the folders' paths: the
  // manager's, once installed.
  using FolderLocationCheck =
      std::function<VAVO_ERROR(const BaseTransfer& folder, const FolderLocation& location, bool selective)>;
  void SetFolderLocationCheck(FolderLocationCheck check) { location_check_ = std::move(check); }
  VAVO_ERROR CheckFolderLocation(const BaseTransfer& folder, const FolderLocation& location,
                                 bool selective) const override {
    if (!location_check_) return TransferHost::CheckFolderLocation(folder, location, selective);
    return location_check_(folder, location, selective);
  }
  using FolderPathLookup = std::function<bool(const BaseTransfer& folder, const std::string& canonical_path)>;
  void SetFolderPathLookup(FolderPathLookup lookup) { folder_path_lookup_ = std::move(lookup); }
  bool IsPathOfOtherFolder(const BaseTransfer& folder, const std::string& canonical_path) const override {
    return folder_path_lookup_ && folder_path_lookup_(folder, canonical_path);
  }

 private:
  const PauseReasons& pause_sources_;
  const PauseReasons& stop_sources_;
  IdentitySource identity_;
  NetworkTypeSource network_type_;
  DeviceNameSource device_name_;
  const TagMap& agent_tags_;
  const FolderPathRules* path_rules_ = nullptr;
  IdentityStore identity_store_;
  SelectiveLocationCheck selective_check_;
  FolderLocationCheck location_check_;
  FolderPathLookup folder_path_lookup_;
  FolderKeyLookup folder_key_lookup_;
  MyDevicesFolderSource my_devices_folder_;
  Stat* stat_ = nullptr;
  PeerEventSink* peer_events_ = nullptr;
  DefaultFolderPathSource default_folder_path_;
  FolderPeerLookup folder_peer_lookup_;
  RecentPeerList* share_recipients_ = nullptr;
};

}  // namespace zuza
