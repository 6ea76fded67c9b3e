// BaseTransfer's life: first-time initialisation, start, stop, pause,
// removal of the connections and shut-down, and the reactions to a refused
// connection and to revoked access.

#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/transport.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "discovery/tunnelled_socket.h"
#include "history_reporter/transfer_event_handler.h"
#include "peer_messaging/peer_message_connection.h"
#include "torrent/peer_connection.h"
#include "discovery/vavo_discovery.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "peer_messaging/peer_message_connection.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/random_bytes.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

// The discovery's tracker replies, as the transfer's listeners hear them.
// The transfer owns it and outlives its discovery.
class TrackerRepliesRelay final : public VavoDiscoveryStateListener {
 public:
  explicit TrackerRepliesRelay(BaseTransfer& transfer) : transfer_(transfer) {}
  void OnTrackerPeers(const AddressPair& tracker, size_t count) override {
    transfer_.GetListeners().Notify(&VavoCoreListener::OnTrackerPeersReceived, &transfer_, tracker,
                                    static_cast<int32_t>(count));
  }

 private:
  BaseTransfer& transfer_;
};

}  // namespace

bool BaseTransfer::Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                        std::span<const CoreListenerEntry> listeners, bool create_flag) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!key || !key->IsValid()) {
    ErSetError(ErrorScope::kFolderSetup, VAVO_ERROR::SE_SM_INVALID_SECRET, false, "");
    return false;
  }
  key_ = std::move(key);
  return InitNew(std::move(disk_io), listeners, create_flag);
}

bool BaseTransfer::InitNew(std::shared_ptr<DiskIO> disk_io, std::span<const CoreListenerEntry> listeners,
                           bool create_flag) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnSettingsLoaded();
  CopyListeners(listeners);
  disk_io_ = std::move(disk_io);
  // This build issues no certificates, so a transfer without a key gets no
  // certificate-managed key of this device here; a managed key brings its
  // list along.
  if (key_ && key_->IsManaged()) {
    if (std::shared_ptr<FolderACL> acl = static_cast<ManagedFolderKey&>(*key_).GetACL())
      AdoptACL(std::move(acl));
  }
  EnsureFolderId();
  date_added_ = CachedWallClockSeconds.load();
  InitRunState(true);
  RecreateFilesController(create_flag);
  if (files_controller_ && files_controller_->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) {
    files_controller_->StartCleanupVavoFolder(false, true);
    return false;
  }
  ApplyDeleteToTrash();
  return true;
}

void BaseTransfer::CopyListeners(std::span<const CoreListenerEntry> listeners) {
  CoreLock lock;
  for (const CoreListenerEntry& entry : listeners) listeners_.Add(entry);
}

void BaseTransfer::EnsureFolderId() {
  if (id_ != 0) return;
  uint64_t drawn = 0;
  if (!FillCryptoRandomBytes(&drawn, sizeof(drawn))) drawn = 0;
  LOG_ASSERT(drawn != 0);
  id_ = drawn;
  event_handler_->SetFolderId(id_);
}

void BaseTransfer::InitRunState(bool extra_running_condition) {
  const TransferHost* host = GetTransferHost();
  const bool ignores_global = IgnoresGlobalPause();
  const bool paused = !ignores_global && host && host->HasPauseSource();
  const bool stop_sources_pass =
      !host || !host->HasStopSource() ||
      (ignores_global && host->HasOnlyStopSource(TransferHost::kNetworkStopSource));
  const bool network = host && host->GetNetworkType() != 0;
  folder_state_->InitState(paused, !(stop_sources_pass && network && extra_running_condition));
}

void BaseTransfer::AdoptACL(std::shared_ptr<FolderACL> acl) {
  ZUZA_DCHECK_CORE_LOCKED();
  acl_ = std::move(acl);
  acl_->SetListener(this);
  acl_->SetName(key_ ? key_->ToString() : FolderKey::LogStub::Instance().ToString());
}

void BaseTransfer::RecreateFilesController(bool create_flag) {
  ZUZA_DCHECK_CORE_LOCKED();
  AdoptFilesController(CreateFilesController(create_flag));
}

void BaseTransfer::AdoptFilesController(std::shared_ptr<VavoFilesController> controller) {
  ZUZA_DCHECK_CORE_LOCKED();
  files_controller_ = std::move(controller);
  if (!files_controller_) return;
  files_controller_->SetListener(this);
  if (files_controller_flag_) files_controller_->SetFilesLimitExempt(true);
  if (acl_ && key_) acl_->SetFilesController(files_controller_, *key_);
}

void BaseTransfer::ReleaseFilesController() {
  ZUZA_DCHECK_CORE_LOCKED();
  pending_disk_space_ = VavoFileEntryRef();
  disk_space_needed_ = 0;
  file_too_large_ = VavoFileEntryRef();
  file_too_large_size_ = 0;
  folder_state_->ClearErrors(ErrorScope::kFileDownload);
  // Whoever else still holds the controller must not reach this transfer.
  if (files_controller_) files_controller_->SetListener(nullptr);
  files_controller_.reset();
}

void BaseTransfer::StartDiscovery() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (discovery_ || !key_ || key_->IsPending()) return;
  discovery_ = std::make_unique<VavoDiscovery>(run_context_, key_, this, discovery_settings_.get());
  if (!discovery_state_) discovery_state_ = std::make_shared<TrackerRepliesRelay>(*this);
  discovery_->SetStateListener(discovery_state_);
}

void BaseTransfer::OnConnectionError(const PeerID& peer, const SockAddr& /*address*/, TRANSPORT /*transport*/,
                                     VAVO_ERROR code, std::string_view message) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnPeerConnectError(peer, code, message);
}

void BaseTransfer::Start(bool force) {
  CoreLock lock;
  if (!force) {
    if (!folder_state_->IsStopped()) return;
    folder_state_->ClearStopped();
  }
  if (files_controller_ && files_controller_->IsInitialized()) StartDiscovery();
  if (!folder_state_->IsPausedBy(FolderState::kAnyPauseReason))
    connect_more_peers_task_.Schedule("BaseTransfer::Start");
  LogMaskedStrict(kLogCore, "SF[%O]: Start synchronization", &GetLogKey());
}

void BaseTransfer::Stop(bool keep_state) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMaskedStrict(kLogCore, "SF[%O]: Stop synchronization", &GetLogKey());
  if (!keep_state) folder_state_->SetStopped();
  UnloadAllTorrents();
  DisconnectAll();
}

void BaseTransfer::Pause(uint32_t reasons, std::string_view text) {
  ZUZA_DCHECK_CORE_LOCKED();
  const bool was_paused = folder_state_->IsPausedBy(FolderState::kAnyPauseReason);
  folder_state_->AddPauseReasons(reasons);
  if (was_paused) return;
  UnloadAllTorrents();
  for (const std::shared_ptr<VavoPeer>& peer : peers_) peer->ClearDownloads();
  const bool global = (reasons & FolderState::kPausedGlobal) != 0;
  listeners_.Notify(&VavoCoreListener::OnTransferPaused, this, global);
  const std::string shown(text);
  LogMaskedStrict(kLogCore, "SF[%O]: paused: %s", &GetLogKey(), shown.c_str());
}

void BaseTransfer::Unpause(uint32_t reasons) {
  ZUZA_DCHECK_CORE_LOCKED();
  const bool was_paused = folder_state_->IsPausedBy(FolderState::kAnyPauseReason);
  folder_state_->RemovePauseReasons(reasons);
  if (!was_paused || folder_state_->IsPausedBy(FolderState::kAnyPauseReason)) return;
  if (!folder_state_->IsStopped()) connect_more_peers_task_.Schedule("BaseTransfer::Unpause");
  const bool global = (reasons & FolderState::kPausedGlobal) != 0;
  listeners_.Notify(&VavoCoreListener::OnTransferResumed, this, global);
}

void BaseTransfer::DisconnectAll() {
  CoreLock lock;
  if (discovery_) {
    discovery_->SetCallback(nullptr);
    discovery_.reset();
  }
  for (const std::shared_ptr<VavoPeer>& peer : peers_) peer->Reset();
  UpdateConnectedPeerCount();
}

void BaseTransfer::Restart() {
  ZUZA_DCHECK_CORE_LOCKED();
  DisconnectAll();
  if (files_controller_ && files_controller_->IsInitialized()) StartDiscovery();
}

void BaseTransfer::Shutdown() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (files_controller_) {
    files_controller_->Shutdown();
    ReleaseFilesController();
  }
  if (acl_) acl_->SetListener(nullptr);
  if (discovery_) {
    discovery_->SetCallback(nullptr);
    discovery_.reset();
  }
  // No message connection may call the transfer once it is gone. A record
  // may outlive the list (its connections hold it): its task and its message
  // connections, which call into this transfer, must not.
  concurrent_merges_.Clear();
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    peer->SetStateTask(nullptr);
    // Close leaves the record's list, so the walk is over a copy.
    const std::vector<std::shared_ptr<PeerMessageConnection>> connections = peer->GetMessageConnections();
    for (const std::shared_ptr<PeerMessageConnection>& connection : connections) connection->Close();
    for (const std::shared_ptr<PeerMessageConnection>& connection :
         {peer->GetMessageConnection(), peer->GetOtherMessageConnection()}) {
      if (connection) connection->Close();
    }
  }
  peers_.clear();
  // Their records name this transfer as owner.
  for (const std::shared_ptr<PeerConnection>& connection : incoming_peer_wire_) connection->Disconnect("", false);
  incoming_peer_wire_.clear();
}

void BaseTransfer::OnPeerConnectError(const PeerID& peer_id, VAVO_ERROR code, std::string_view /*text*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<VavoPeer> peer = FindPeer(peer_id);
  if (code == VAVO_ERROR::SE_ENC_FORBIDDEN_BY_REMOTE) {
    LogMaskedStrict(
        kLogCore,
        "SF[%O]: Access to the peer \"%H\" has been denied, access certificate was revoked by the owner",
        &GetLogKey(), peer_id.bytes().data());
    if (peer && peer->GetLastError() != code) {
      // The peer's error text and OnPeerError come with the peers' code.
      peer->SetLastError(code);
    }
    if (folder_state_->GetErrorForScope(ErrorScope::kAccess) != VAVO_ERROR::SE_FS_ACCESS_REVOKED)
      OnAccessRevoked();
  } else if (code == VAVO_ERROR::SE_NET_TUNNEL_COMPRESSION_MISCONFIG) {
    if (peer && peer->GetLastError() != code) peer->SetLastError(code);
  }
}

void BaseTransfer::OnAccessRevoked() {
  ZUZA_DCHECK_CORE_LOCKED();
  bool admitted = false;
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    if (peer->GetCurrentAddress().port != 0 && peer->GetLastError() == VAVO_ERROR::SE_NO_ERROR)
      admitted = true;
  }
  const bool revoked =
      folder_state_->GetErrorForScope(ErrorScope::kAccess) == VAVO_ERROR::SE_FS_ACCESS_REVOKED;
  if (admitted) {
    if (revoked) ErSetError(ErrorScope::kAccess, VAVO_ERROR::SE_NO_ERROR, false, "");
    return;
  }
  if (revoked) return;
  LogMaskedStrict(kLogCore, "SF[%O]: access to folder was revoked", &GetLogKey());
  ErSetError(ErrorScope::kAccess, VAVO_ERROR::SE_FS_ACCESS_REVOKED, false, "");
  NotifyAccessChanged();
  DisconnectAll();
}

}  // namespace zuza
