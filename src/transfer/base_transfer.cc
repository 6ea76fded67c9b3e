#include "transfer/base_transfer.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "discovery/discovery_settings.h"
#include "discovery/known_hosts.h"
#include "discovery/peers_policy.h"
#include "discovery/vavo_discovery.h"
#include "entries/availability_info.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files_controller/vavo_files_controller.h"
#include "history_reporter/transfer_event_handler.h"
#include "identity/folder_key.h"
#include "jobs/job_activity_monitor.h"
#include "transfer/transfer_host.h"
#include "peers/vavo_peer.h"
#include "identity/peer_id.h"
#include "identity/acl_entry.h"
#include "folder_users/folder_users_controller.h"
#include "settings/setting_ids.h"
#include "transfer/folder_state.h"
#include "transfer_errors/error_scope.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

// The creator's context with a store of the transfer's own under the
// creator's settings.
std::shared_ptr<RunContext> MakeTransferContext(const RunContext& creator) {
  std::shared_ptr<RunContext> context = MakeRunContext(creator);
  context->set_settings(std::make_shared<TransferSettings>(creator.settings()));
  return context;
}

// "detect_stuck_jobs_timeout" of the creator; its default for a creator
// without settings.
int32_t StuckJobsTimeout(const RunContext& creator) {
  constexpr int32_t kDefaultStuckJobsTimeout = 60;
  return creator.settings() ? creator.settings()->Get<int32_t>(kDetectStuckJobsTimeout)
                            : kDefaultStuckJobsTimeout;
}

}  // namespace

// The members are made in declaration order: the activity monitor reads the
// creator's settings, everything after the run context the transfer's own.
BaseTransfer::BaseTransfer(const RunContext& creator, std::shared_ptr<FolderKey> key)
    : run_context_(MakeTransferContext(creator)),
      key_(std::move(key)),
      activity_monitor_(std::make_shared<JobActivityMonitor>(StuckJobsTimeout(creator))),
      update_peers_stat_task_(
          [settings = run_context_->settings()] { return settings->Get<int32_t>(kUpdatePeerStatInterval); },
          std::make_unique<ScheduledTaskVoidCallback<BaseTransfer>>(this, &BaseTransfer::UpdatePeersStat),
          "UpdatePeersStat"),
      connect_more_peers_task_(
          [settings = run_context_->settings()] { return settings->Get<int32_t>(kConnectMorePeersInterval); },
          std::make_unique<ScheduledTaskVoidCallback<BaseTransfer>>(this, &BaseTransfer::ConnectMorePeers),
          "ConnectMorePeers"),
      folder_state_(std::make_shared<FolderState>(this)),
      // Scheduled work and files-controller events.
      reset_file_error_task_(
          [settings = run_context_->settings()] { return settings->Get<int32_t>(kResetFileErrorInterval); },
          std::make_unique<ScheduledTaskVoidCallback<BaseTransfer>>(this, &BaseTransfer::ResetFileError),
          "ResetFileError"),
      expire_failed_downloads_task_(
          [settings = run_context_->settings()] { return settings->Get<int32_t>(kResetFileErrorInterval); },
          std::make_unique<ScheduledTaskCallback<BaseTransfer>>(this, &BaseTransfer::ExpireFailedDownloads),
          "ExpireFailedDownloads"),
      change_strategy_task_(
          [settings = run_context_->settings()] { return settings->Get<int32_t>(kChangeStrategyInterval); },
          std::make_unique<ScheduledTaskCallback<BaseTransfer>>(this, &BaseTransfer::ChangeStrategy),
          "ChangeStrategy"),
      concurrent_merges_(run_context_->settings()) {
  SetErrorHandler(folder_state_);
  // The discovery objects exist before the registration below replays the
  // settings: the known hosts follow their setting from the start.
  peers_policy_ = std::make_shared<PeersPolicy>();
  discovery_settings_ = std::make_unique<DiscoverySettings>(GetSettings(), peers_policy_, run_context_->main_settings());
  known_hosts_ = std::make_unique<KnownHosts>(run_context_->dns_resolver());
  ApplyTransferPriority(GetSettings()->Get<int32_t>(kFolderDefaultsTransferPriority));
  event_handler_ = std::make_unique<TransferEventHandler>(
      creator.transfer_events_host(), creator.disk_io(), creator.worker_pool(), id_, creator.main_settings());
  // Registration replays every setting to OnSettingChanged once, the events
  // log's level among them.
  GetSettings()->AddListener(this);
}

BaseTransfer::~BaseTransfer() {
  folder_state_->ForgetOwner();
  Shutdown();
  GetSettings()->RemoveListener(this);
  if (key_) LogMaskedStrict(kLogCore, "SF[%O]: [%p] destroy", key_.get(), static_cast<void*>(this));
}

std::optional<int32_t> BaseTransfer::GetJobType() const {
  return std::nullopt;
}

bool BaseTransfer::IsFreeOfCriticalErrors() const {
  return folder_state_ && folder_state_->IsFreeOfCriticalErrors();
}

bool BaseTransfer::IsPendingDelete() const {
  return false;
}

bool BaseTransfer::IsNetworkAllowed(int32_t type, std::string_view ssid) const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (type >= min_allowed_interface_) return true;
  return allowed_ssids_.find(std::string(ssid)) != allowed_ssids_.end();
}

std::optional<int32_t> BaseTransfer::GetJobState() const {
  return std::nullopt;
}

const StringSerializable& BaseTransfer::GetLogKey() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (key_) return *key_;
  return FolderKey::LogStub::Instance();
}

const ByteVector& BaseTransfer::GetShareId() const {
  ZUZA_DCHECK_CORE_LOCKED();
  static const ByteVector kNone;
  return key_ ? key_->GetKeyId() : kNone;
}

bool BaseTransfer::HasShareId(std::span<const uint8_t> share_id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return key_ &&
         std::equal(key_->GetKeyId().begin(), key_->GetKeyId().end(), share_id.begin(), share_id.end());
}

std::optional<int32_t> BaseTransfer::GetFolderMode() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_) return std::nullopt;
  return files_controller_->GetFolderMode();
}

void BaseTransfer::InitWithKey(const FolderLocation& /*location*/, const FolderCreateParams& /*params*/,
                               bool /*secret_generated*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  ReportNotAFolder();
}

void BaseTransfer::InitManaged(const FolderLocation& /*location*/, const FolderCreateParams& /*params*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  ReportNotAFolder();
}

void BaseTransfer::InitFromLink(const FolderLocation& /*location*/, const std::string& /*pretty_path*/,
                                const FolderLink& /*link*/, bool /*force*/, bool /*link_option*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  ReportNotAFolder();
}

void BaseTransfer::ReportNotAFolder() {
  folder_state_->SetError(
      std::make_shared<TransferError>(ErrorScope::kFolderSetup, VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE, ""));
}

void BaseTransfer::UpdateText(std::string_view /*text*/) {}

void BaseTransfer::MakeInProcessCopy(const BaseTransfer& /*origin*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  in_process_copy_ = true;
}

VAVO_ERROR BaseTransfer::SetSelectiveVavoMode(bool /*on*/, bool /*manual*/, std::function<void()> /*done*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  return VAVO_ERROR::SE_OPERATION_DENIED;
}

void BaseTransfer::UnloadAllTorrents() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!key_) return;
  if (const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller())
    torrents->UnloadByShareId(GetShareId());
}

bool BaseTransfer::Remove(bool from_all_devices, bool delete_files) {
  ZUZA_DCHECK_CORE_LOCKED();
  listeners_.Notify(&VavoCoreListener::OnTransferRemoved, this, from_all_devices);
  if (files_controller_) {
    UnloadAllTorrents();
    // The placeholder content goes only when the files are to go
    // (delete_files is the negation of "keep the files").
    files_controller_->StartCleanupVavoFolder(delete_files, true);
  }
  return true;
}

void BaseTransfer::SetFilesController(std::shared_ptr<VavoFilesController> controller) {
  ZUZA_DCHECK_CORE_LOCKED();
  files_controller_ = std::move(controller);
}

void BaseTransfer::UpdatePeerFileInfo(const VavoPeer& peer, VavoFileEntry& entry, int32_t have,
                                      std::optional<std::span<const uint8_t>> bits) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_ || !files_controller_->IsInitialized()) return;
  const HashProvider& provider = files_controller_->GetTree().GetHashProvider();
  uint32_t digest = 0;
  if (bits) {
    // The digest covers the pieces' bytes, never more than the peer sent.
    digest =
        DigestPrefix(provider, bits->first(std::min(bits->size(), (size_t{entry.total_pieces} + 7) / 8)));
  }
  FilesAvailability& table = files_controller_->GetPeerAvailability();
  table.SetPeerFile(peer, entry, have, bits, digest, &provider);
  table.UpdateRemoteCopyFlags(entry);
  update_peers_stat_task_.Schedule("UpdatePeerFileInfo");
}

void BaseTransfer::SetUiName(std::string name) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (name == ui_name_) return;
  ui_name_ = std::move(name);
  event_handler_->SetFolderName(GetName());
}

void BaseTransfer::SetId(uint64_t id) {
  ZUZA_DCHECK_CORE_LOCKED();
  id_ = id;
  event_handler_->SetFolderId(id_);
}

void BaseTransfer::SetJobId(std::string job_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  job_id_ = std::move(job_id);
  event_handler_->SetJobId(job_id_);
}

bool BaseTransfer::IsIdle() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_) return true;
  if (!concurrent_merges_.IsIdle()) return false;
  if (files_controller_->IsScanRequestPending() || !files_controller_->IsQueueIdle()) return false;
  return !HasLoadedTorrents();
}

bool BaseTransfer::HasLoadedTorrents() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!key_) return false;
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  return torrents && torrents->HasTorrentsForShare(GetShareId());
}

void BaseTransfer::SetFileTooLarge(VavoFileEntry* entry, uint64_t size) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!file_too_large_.IsNull()) return;
  file_too_large_.Reset(entry);
  file_too_large_size_ = size;
}

void BaseTransfer::SetPendingDiskSpace(VavoFileEntry* entry, uint64_t bytes) {
  ZUZA_DCHECK_CORE_LOCKED();
  pending_disk_space_.Reset(entry);
  disk_space_needed_ = bytes;
}

void BaseTransfer::ErSetError(ErrorScope scope, VAVO_ERROR code, bool /*force*/, std::string text) {
  ErrorReporter::ErSetError(scope, code, true, std::move(text));
}

std::string_view BaseTransfer::TransferTypeName(TransferType type) {
  switch (type) {
    case TransferType::kFolder:
      return "folder";
    case TransferType::kTransferJob:
      return "transfer";
    case TransferType::kAgentJob:
      return "workflow";
  }
  return "invalid";
}

std::string BaseTransfer::GetJobId() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!job_id_.empty()) return job_id_;
  return key_ ? key_->GetKeyIdHex() : std::string();
}

bool BaseTransfer::IsFilesControllerLoaded() const {
  return !files_controller_ || files_controller_->IsInitialized();
}

void BaseTransfer::RecheckLockedFiles() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (files_controller_ && files_controller_->IsInitialized()) files_controller_->RecheckLockedFilesNow();
}

bool BaseTransfer::ClearFilesControllerError() {
  ZUZA_DCHECK_CORE_LOCKED();
  const VAVO_ERROR code = folder_state_->GetErrorForScope(ErrorScope::kFileDownload);
  folder_state_->ClearErrors(ErrorScope::kFileDownload);
  return code != VAVO_ERROR::SE_NO_ERROR;
}

bool BaseTransfer::SetUserAccessType(FolderUser& user, FolderAccessType type) {
  ZUZA_DCHECK_CORE_LOCKED();
  const FolderAccessType before = user.GetAccessType();
  const std::shared_ptr<FolderUsersController> users = CreateUsersController();
  if (!users || !users->SetUserAccessType(user, type)) return false;
  const std::shared_ptr<AccessACLEntry>& entry = user.GetAccessEntry();
  OnUserAccessTypeChanged(entry ? entry->GetIdentity() : nullptr, before, type);
  return true;
}

std::shared_ptr<UserIdentity> BaseTransfer::GetPeerIdentity(const PeerID& peer) const {
  const TransferHost* host = GetTransferHost();
  if (!host) return nullptr;
  if (peer == GetLocalPeerId()) return host->GetUserIdentity();
  const std::shared_ptr<VavoPeer> record = FindPeer(peer);
  return record ? host->FindIdentity(record->GetUserId()) : nullptr;
}

}  // namespace zuza
