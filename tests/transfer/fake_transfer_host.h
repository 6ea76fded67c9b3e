#pragma once
// FakeTransferHost: the program around the transfers as the test sets it
// (pause and stop sources, network type, identity, agent tags), installed for the
// fake's lifetime; the previous host comes back when it goes. It records what
// the folders tell the event history about peers and failed downloads.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "core/tag_map.h"
#include "history/peer_event_sink.h"
#include "identity/peer_id.h"
#include "platform/vavo_error.h"
#include "transfer/transfer_host.h"

namespace zuza {

class RecordingPeerEvents : public PeerEventSink {
 public:
  void SetPeerName(const PeerID& id, const std::string& name) override { names.emplace_back(id, name); }
  void OnVavoFinishedWithPeer(const PeerID& peer, BaseTransfer* transfer) override {
    finished.emplace_back(peer, transfer);
  }
  void OnFileDownloadFailed(BaseTransfer* /*transfer*/, const std::string& path,
                            const std::string& description) override {
    failed_downloads.emplace_back(path, description);
  }

  std::vector<std::pair<PeerID, std::string>> names;
  std::vector<std::pair<PeerID, BaseTransfer*>> finished;
  // Path and description of each failed download.
  std::vector<std::pair<std::string, std::string>> failed_downloads;
};

class FakeTransferHost : public TransferHost {
 public:
  FakeTransferHost() : previous_(GetTransferHost()) { SetTransferHost(this); }
  ~FakeTransferHost() { SetTransferHost(previous_); }
  FakeTransferHost(const FakeTransferHost&) = delete;
  FakeTransferHost& operator=(const FakeTransferHost&) = delete;

  bool HasPauseSource() const override { return pause_source; }
  bool HasStopSource() const override { return !stop_sources.empty(); }
  bool HasOnlyStopSource(int32_t source) const override {
    return stop_sources.size() == 1 && stop_sources[0] == source;
  }
  int32_t GetNetworkType() const override { return network_type; }
  std::shared_ptr<UserIdentity> GetUserIdentity() const override { return identity; }
  const TagMap* GetAgentTags() const override { return &tags; }
  std::string GetDeviceName() const override { return device_name; }
  PeerEventSink* GetPeerEvents() const override { return &peer_events; }
  void AddIdentityToDB(const std::shared_ptr<UserIdentity>& added) override { identities_added.push_back(added); }
  bool HasFolderWithKeyId(std::span<const uint8_t> key_id) const override {
    return std::any_of(folder_key_ids.begin(), folder_key_ids.end(), [&](const ByteVector& id) {
      return std::equal(id.begin(), id.end(), key_id.begin(), key_id.end());
    });
  }
  bool HasMyDevicesFolder() const override { return my_devices_folder; }
  void ReportMasterFolderCreate(std::string_view how) override { master_folder_creates.emplace_back(how); }
  void ReportPermissionChange() override { ++permission_changes; }
  void ReportSelectiveVavoMode(bool mode, bool manual) override { selective_reports.emplace_back(mode, manual); }
  void CountFolderSetupFailure(VAVO_ERROR code) override { setup_failures.push_back(code); }
  void CountSelectiveFileDownloaded() override { ++selective_downloads; }
  VAVO_ERROR CheckSelectiveFolderLocation(const BaseTransfer& /*folder*/, const std::string& path) const override {
    selective_paths.push_back(path);
    return selective_answer;
  }

  bool pause_source = false;
  int permission_changes = 0;
  std::vector<int32_t> stop_sources;
  int32_t network_type = 1;
  std::shared_ptr<UserIdentity> identity;
  TagMap tags;
  std::string device_name;
  std::vector<std::shared_ptr<UserIdentity>> identities_added;
  // The key ids of the manager's other folders.
  std::vector<ByteVector> folder_key_ids;
  bool my_devices_folder = false;
  // The "t" of every "vavoMF"/"create" event.
  std::vector<std::string> master_folder_creates;
  // Every "vavoSS"/"changeMode" report (mode, manual), every setup failure
  // counted and the files counted as downloaded into a selective folder.
  std::vector<std::pair<bool, bool>> selective_reports;
  std::vector<VAVO_ERROR> setup_failures;
  int selective_downloads = 0;
  // The answer of the selective-sync nesting check, and the roots it was
  // asked about.
  VAVO_ERROR selective_answer = VAVO_ERROR::SE_NO_ERROR;
  mutable std::vector<std::string> selective_paths;
  mutable RecordingPeerEvents peer_events;

 private:
  TransferHost* previous_;
};

}  // namespace zuza
