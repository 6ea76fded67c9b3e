#pragma once
// TestTransfer: a BaseTransfer whose kind, job type, job state, pending
// deletion and expiry the test sets. As a folder object it records what the
// manager asks of it and answers as the test says: its initialisations take
// the path, the request's key and mode, and leave init_error as the last
// error; its removal answers remove_answer after the base's notification;
// selective sync answers selective_answer (archive folders are refused);
// it keeps the agent tags it is handed. It is a service folder when
// service_folder is set, and holds the torrent given for torrent_hash.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/run_context.h"
#include "core/tag_map.h"
#include "identity/folder_key.h"
#include "identity/folder_link.h"
#include "identity/unmanaged_folder_key.h"
#include "peers/vavo_peer.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer_errors/error_scope.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

class TestTransfer : public BaseTransfer {
 public:
  explicit TestTransfer(const RunContext& creator, std::shared_ptr<FolderKey> key = nullptr,
                        TransferType type = TransferType::kFolder)
      : BaseTransfer(creator, std::move(key)), type_(type) {}

  TransferType GetTransferType() const override { return type_; }
  bool IsOwner() const override { return true; }
  bool IgnoresGlobalPause() const override { return ignores_global_pause; }
  std::optional<int32_t> GetJobType() const override { return job_type_; }
  bool IsPendingDelete() const override { return pending_delete_; }
  std::optional<int32_t> GetJobState() const override { return job_state_; }
  bool IsExpired() const override { return expired; }
  bool IsServiceFolder() const override { return service_folder; }
  std::shared_ptr<BaseTorrentFile> FindTorrentFile(std::span<const uint8_t> hash) const override {
    ++torrent_queries;
    if (!torrent || !std::equal(hash.begin(), hash.end(), torrent_hash.begin(), torrent_hash.end())) return nullptr;
    return torrent;
  }

  void SetTransferType(TransferType type) { type_ = type; }
  void SetJobType(std::optional<int32_t> job_type) { job_type_ = job_type; }
  void SetPendingDelete(bool pending) { pending_delete_ = pending; }
  void SetJobState(std::optional<int32_t> job_state) { job_state_ = job_state; }
  using BaseTransfer::ApplyAvailabilityRequests;
  using BaseTransfer::SetKey;
  using BaseTransfer::StartDiscovery;
  using BaseTransfer::UpdatePeersStat;

  void InitWithKey(const FolderLocation& location, const FolderCreateParams& params,
                   bool secret_generated) override {
    init_calls.push_back({"key", location.GetPath(), params.mode, secret_generated});
    Initialise(location.GetPath(), params.key);
  }
  void InitManaged(const FolderLocation& location, const FolderCreateParams& params) override {
    init_calls.push_back({"managed", location.GetPath(), params.mode, false});
    Initialise(location.GetPath(), params.key);
  }
  // Takes the key of the link's secret; makes the folder's directory when
  // make_directory is set, before it reports init_error.
  void InitFromLink(const FolderLocation& /*location*/, const std::string& path, const FolderLink& link,
                    bool /*force*/, bool link_option) override {
    init_calls.push_back({link_option ? "link+option" : "link", path, 0, false});
    if (make_directory) mkdir(path.c_str(), 0700);
    Initialise(path, UnmanagedFolderKey::Create(link.secret));
  }
  void UpdateText(std::string_view text) override { job_text = text; }
  VAVO_ERROR SetSelectiveVavoMode(bool on, bool /*manual*/, std::function<void()> /*done*/) override {
    selective_calls.push_back(on);
    return IsArchive() ? VAVO_ERROR::SE_OPERATION_DENIED : selective_answer;
  }
  void OnAgentTagsChanged(const TagMap& tags) override { agent_tags.push_back(TagsToText(tags)); }
  bool Remove(bool from_all_devices, bool delete_files) override {
    remove_calls.push_back({from_all_devices, delete_files});
    BaseTransfer::Remove(from_all_devices, delete_files);
    return remove_answer;
  }

  // The files controller the factories hand out (made through make_controller
  // when set), and what they were asked.
  std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag) override {
    create_flags.push_back(create_flag);
    return make_controller ? make_controller() : nullptr;
  }
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& /*saved*/) override {
    ++load_controller_calls;
    return make_controller ? make_controller() : nullptr;
  }
  // The speeds of each peer's connection, by its short id, once the test
  // set connection_speeds: a peer it does not name has no connection. Until
  // then the discovery's, as the base asks it.
  std::optional<ConnectionSpeeds> GetConnectionSpeeds(const VavoPeer& peer) const override {
    if (!connection_speeds) return BaseTransfer::GetConnectionSpeeds(peer);
    const auto found = connection_speeds->find(peer.GetPeerID().ShortId());
    if (found == connection_speeds->end()) return std::nullopt;
    return found->second;
  }

  void NotifyAccessChanged() override { ++access_changed; }
  void NotifyAccessListChanged() override { ++access_list_changed; }
  void RemoveExpiredInvites() override { ++invite_sweeps; }

  std::function<std::shared_ptr<VavoFilesController>()> make_controller;
  std::optional<std::map<uint16_t, ConnectionSpeeds>> connection_speeds;
  std::vector<bool> create_flags;
  int load_controller_calls = 0;
  int access_changed = 0;
  int access_list_changed = 0;
  int invite_sweeps = 0;
  bool ignores_global_pause = false;

  struct InitCall {
    std::string how;
    std::string path;
    int32_t mode;
    bool secret_generated;
  };
  std::vector<InitCall> init_calls;
  std::vector<bool> selective_calls;
  std::vector<std::pair<bool, bool>> remove_calls;
  std::string job_text;
  // The list form's text of each tag map the manager handed over.
  std::vector<std::string> agent_tags;
  VAVO_ERROR init_error = VAVO_ERROR::SE_NO_ERROR;
  VAVO_ERROR selective_answer = VAVO_ERROR::SE_NO_ERROR;
  bool remove_answer = true;
  bool expired = false;
  bool make_directory = false;
  bool service_folder = false;
  std::shared_ptr<BaseTorrentFile> torrent;
  ByteVector torrent_hash;
  mutable int torrent_queries = 0;

 private:
  void Initialise(const std::string& path, std::shared_ptr<FolderKey> key) {
    SetPath(path);
    SetKey(std::move(key));
    if (init_error != VAVO_ERROR::SE_NO_ERROR)
      GetFolderState()->SetError(std::make_shared<TransferError>(ErrorScope::kFolderSetup, init_error, ""));
  }

  TransferType type_;
  std::optional<int32_t> job_type_;
  std::optional<int32_t> job_state_;
  bool pending_delete_ = false;
};

}  // namespace zuza
