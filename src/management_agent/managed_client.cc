#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"

#include <cstdarg>
#include <utility>

#include "base/address_match.h"
#include "base/log.h"
#include "base/random_generator.h"
#include "config/management_server_address.h"
#include "core/core_listeners.h"
#include "core/core_sequence.h"
#include "core/core_state.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "encryption/encrypt_handler_pipe.h"
#include "encryption/fingerprint_check_tls_encrypt_handler.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "identity/peer_id.h"
#include "management_agent/managed_folders_root.h"
#include "management_agent/mc_event_handler.h"
#include "management_agent/message_log_mask.h"
#include "manager/state_migration.h"
#include "manager/vavo_manager.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "net/outgoing_connection_builder.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"

namespace zuza {

ManagedClient::ManagedClient(std::shared_ptr<RunContext> run_context) : run_context_(std::move(run_context)) {
  // Without the disk I/O service (a client on its own, in tests) there is
  // no archive of transfer events logs.
  if (std::shared_ptr<DiskIO> disk_io = run_context_ ? run_context_->disk_io() : nullptr) {
    archive_ =
        std::make_shared<TransferEventsArchiveController>(std::move(disk_io), run_context_->main_settings());
  }
}

ManagedClient::~ManagedClient() {
  if (registered_) UnregisterCoreListener(this);
  if (actions_drive_id_ != -1) {
    if (const std::shared_ptr<DiskIO> disk_io = run_context_->disk_io()) disk_io->RemoveDrivePool(actions_drive_id_);
  }
  if (socket_) {
    SetState(ManagedClientState::NOT_CONNECTED);
    DropSocket();
  }
}

const char* ManagedClient::StateToString(ManagedClientState state) {
  switch (state) {
    case ManagedClientState::NOT_CONFIGURED: return "NOT_CONFIGURED";
    case ManagedClientState::NOT_CONNECTED: return "NOT_CONNECTED";
    case ManagedClientState::CONNECTING: return "CONNECTING";
    case ManagedClientState::CONNECTED: return "CONNECTED";
    case ManagedClientState::PENDING_APPROVAL: return "PENDING_APPROVAL";
    case ManagedClientState::DECLINED: return "DECLINED";
    case ManagedClientState::STOPPED: return "STOPPED";
  }
  return "UNKNOWN";
}

void ManagedClient::Log(uint32_t category, const char* format, ...) const {
  ZUZA_DCHECK_CORE_LOCKED();
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kMasked, category, format, args, "VYX[%s][%Ld]: ", StateToString(state_),
             static_cast<long long>(context_.policy_id));
  va_end(args);
}

void ManagedClient::LogSelf(uint32_t category, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kMasked, category, format, args, "VYX[%p]: ", static_cast<const void*>(this));
  va_end(args);
}

bool ManagedClient::IsAwaitingApproval() const {
  if (state_ == ManagedClientState::PENDING_APPROVAL) return true;
  return state_ == ManagedClientState::CONNECTING && context_.policy.Size() == 0 && first_approval_pending_;
}

void ManagedClient::SetState(ManagedClientState state, std::string_view detail) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state == state_ && detail == state_detail_) return;
  Log(kLogAgentInfo, "changing state from \"%s\" to \"%s\"", StateToString(state_), StateToString(state));
  state_ = state;
  state_detail_ = std::string(detail);
  ExpirePendingReplies(true);
  // Listeners may call back into the client: they get copies.
  const std::string told = state_detail_;
  GetCoreListenerList().Notify(&VavoCoreListener::OnManagedClientStateChanged, static_cast<int32_t>(state),
                               std::string_view(told));
}

void ManagedClient::Init(const BencodedDict* saved, std::shared_ptr<const VavoConfig::Vyx> configuration) {
  ZUZA_DCHECK_CORE_LOCKED();
  InitConsoleActions();
  if (!events_) {
    events_ = std::make_shared<MCEventHandler>(run_context_, weak_from_this());
    events_->Init();
  }
  if (VavoManager* manager = GetVavoManager()) {
    for (const std::shared_ptr<BaseTransfer>& transfer : manager->GetTransfers()) {
      job_ids_.insert_or_assign(transfer->GetJobId(), transfer.get());
    }
  }
  if (saved) {
    if (const BencodedDict* context = saved->GetDictConst("context")) context_.Load(*context);
    if (archive_) Upgrade::MigrateArchivedLogs(*saved, *archive_);
  }
  configuration_ = configuration ? std::move(configuration) : std::make_shared<const VavoConfig::Vyx>();
  if (SetServerAddress(GetManagementServerAddress())) {
    SetState(ManagedClientState::NOT_CONNECTED);
  } else {
    SetState(ManagedClientState::NOT_CONFIGURED);
  }
  Log(kLogAgentInfo, "initialized. Server: %s", context_.server_address.c_str());
  if (!registered_) registered_ = RegisterCoreListener(CoreListenerEntry(this, "Managed Client listener"));
  if (archive_) archive_->StartScan();
  if (CoreState* registry = GetCoreState()) {
    core_errors_connection_ =
        registry->ChangeSignal().Connect([this](CoreState::Event) { OnCoreErrorsChanged(); });
  }
  const std::string root = GetExpandedManagedFoldersRoot();
  if (!root.empty() && !DirectoryExists(root.c_str()) && !CreateDirectoryTree(root)) {
    Log(kLogAgentWarning, "can't create the managed folders root \"%s\"", root.c_str());
  }
  // The configuration is restored before the console is reached.
  ReapplyPolicy();
  if (configuration_->cert_authority_fingerprint) context_.server_fingerprint = configuration_->cert_authority_fingerprint;
  first_approval_pending_ = configuration_->bootstrap_token.empty() && !context_.server_fingerprint;
  if (context_.client_token.empty()) context_.client_token = GenerateClientToken();
  if (!context_.events_server_address.empty())
    events_->SetEventsServerUrl(context_.events_server_address);
  else
    events_->SetEventsSender(GetEventsSenderFunc());
}

std::string ManagedClient::GetManagementServerAddress() const {
  std::string address = GetConfiguredServerAddress(std::nullopt, configuration_ ? configuration_->host : "");
  if (address.empty()) address = NormalizeServerAddress(context_.server_address);
  return address;
}

BaseTransfer* ManagedClient::FindTransferById(std::string_view id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto found = job_ids_.find(id);
  return found == job_ids_.end() ? nullptr : found->second;
}

void ManagedClient::RegisterTransferId(BaseTransfer& transfer, std::string id) {
  ZUZA_DCHECK_CORE_LOCKED();
  transfer.SetJobId(id);
  job_ids_.insert_or_assign(std::move(id), &transfer);
}

void ManagedClient::OnTransferRemoved(BaseTransfer* transfer, bool /*flag*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  for (auto it = job_ids_.begin(); it != job_ids_.end(); ++it) {
    if (it->second == transfer) {
      job_ids_.erase(it);
      return;
    }
  }
}

void ManagedClient::OnTransferEventsLogArchived(std::string_view job_id, std::string_view zip_path) {
  const std::string id(job_id);
  const std::string path(zip_path);
  Log(kLogAgentInfo, "Archived transfer %s events log to %s", id.c_str(), path.c_str());
  if (archive_) archive_->AddArchive(id, path);
}

void ManagedClient::DropSocket() {
  std::shared_ptr<VavoMessageSocket> socket = std::move(socket_);
  if (!socket) return;
  socket->Close();
  // The socket may be the one whose listener call is running: its last
  // reference goes on a later pass of the message thread.
  PostCallbackToMessageThread([socket = std::move(socket)]() mutable { socket.reset(); });
}

bool ManagedClient::Connect() {
  if (state_ == ManagedClientState::STOPPED) return false;
  if (state_ != ManagedClientState::NOT_CONNECTED && socket_) return state_ != ManagedClientState::NOT_CONFIGURED;
  Log(kLogAgentInfo, "creating new connection to \"%s\"", context_.server_address.c_str());
  const bool verify = !configuration_->disable_cert_check && !first_approval_pending_;
  auto handler = std::make_unique<FingerprintCheckTLSEncryptHandler>(verify);
  if (verify) handler->AddTrustedFingerprint(context_.server_fingerprint);
  const HostPort destination = ParseHostPort(context_.server_address);
  if (destination.port == 0) {
    Log(kLogAgentWarning, "failed to parse addr");
    return false;
  }
  // While the pool takes no connections (a network reload, the shutdown)
  // nothing is built and the state stays.
  std::shared_ptr<VavoMessageSocket> socket =
      ConnectionPool::Instance().MakeConnection<VavoMessageSocket>(this, run_context_->main_settings());
  if (!socket) return false;
  DropSocket();
  socket_ = std::move(socket);
  const DataPipeThreadConfig& thread_config = DataPipeThreadConfig::GetDefaultConfig();
  OutgoingConnectionBuilder builder;
  builder.Init(run_context_, &thread_config);
  builder.SetDestination(destination.host, destination.port, TRANSPORT::TCP);
  builder.SetServerConnection(true);
  std::unique_ptr<DataPipe> stack = builder.Build();
  builder.Destroy();
  if (stack) {
    auto encryption = std::make_unique<EncryptHandlerPipe>(run_context_, std::move(handler), thread_config);
    encryption->SetHandshakeDoneCallback([weak = weak_from_this(), socket = socket_.get()] {
      if (std::shared_ptr<ManagedClient> self = weak.lock()) self->OnSocketEstablished(socket);
    });
    DataPipe::Attach(*encryption, std::move(stack));
    DataPipe::Attach(*socket_, std::move(encryption));
  } else {
    // No network thread to connect on: the connection fails as a lost one
    // does, through the listener, once the state below is set.
    PostCallbackToMessageThread([weak = weak_from_this(), socket = socket_.get()] {
      if (std::shared_ptr<ManagedClient> self = weak.lock()) {
        DataPipeError error;
        error.InitWithText(VAVO_ERROR::SE_NET_PROTOCOL_DISABLED, "ManagedClient", "no connection");
        self->OnSocketClosed(socket, error);
      }
    });
  }
  socket_->SetTimerInterval(kConnectTimeoutSeconds);
  SetState(ManagedClientState::CONNECTING);
  ++connection_count_;
  return true;
}

void ManagedClient::OnConnected(VavoMessageSocket* socket) { OnSocketConnected(socket); }

void ManagedClient::OnMessage(VavoMessageSocket* socket, ByteVector& body) {
  OnSocketMessage(socket, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

void ManagedClient::OnClosed(VavoMessageSocket* socket, const DataPipeError& error) { OnSocketClosed(socket, error); }

void ManagedClient::OnSocketConnected(VavoMessageSocket* socket) {
  // Only the TCP connection is up: the "id" waits in the encryption layer,
  // and starts its handshake, until the server has passed the certificate
  // check; the state moves once it has (OnSocketEstablished).
  if (socket && socket == socket_.get()) SendId();
}

void ManagedClient::OnSocketEstablished(VavoMessageSocket* socket) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!socket || socket != socket_.get()) return;
  const SockAddr remote = socket->GetDstAddr();
  const SockAddr local = socket->GetLocalAddr();
  last_server_error_ = 0;
  context_.last_status.Clear();
  context_.last_resources.Clear();
  context_.last_server_address = remote;
  Log(kLogAgentInfo, "established outbound connection [%p] - local: %A, remote: %A", static_cast<const void*>(socket),
      &local, &remote);
  socket->SetTimerInterval(kConnectTimeoutSeconds);
  SetState(IsAwaitingApproval() ? ManagedClientState::PENDING_APPROVAL : ManagedClientState::CONNECTED);
}

void ManagedClient::OnSocketClosed(VavoMessageSocket* socket, const DataPipeError& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!socket || socket != socket_.get()) return;
  const std::shared_ptr<ManagedClient> self = shared_from_this();
  Log(kLogAgentInfo, "connection [%p] reached EOF - error: %s", static_cast<const void*>(socket),
      error.ToString().c_str());
  SetState(ManagedClientState::NOT_CONNECTED, error.message);
  DropSocket();
  GetCoreListenerList().Notify(&VavoCoreListener::OnAgentConnectionFailed, static_cast<int32_t>(error.code),
                               std::string_view(error.message));
  if (connection_count_ <= 2) CheckConnection(true);
}

void ManagedClient::CheckConnection(bool force) {
  switch (state_) {
    case ManagedClientState::CONNECTED:
    case ManagedClientState::PENDING_APPROVAL:
      if (socket_ && CachedNow() - socket_->last_write_time() > ping_interval_) SendPing();
      return;
    case ManagedClientState::NOT_CONFIGURED:
    case ManagedClientState::CONNECTING:
      return;
    case ManagedClientState::NOT_CONNECTED:
    case ManagedClientState::DECLINED:
    case ManagedClientState::STOPPED:
      break;
  }
  const int64_t now = CachedNow();
  if (state_ == ManagedClientState::NOT_CONNECTED && reconnect_timer_.interval == TimeTrigger::kDisarmed && !force) {
    const uint32_t delay = last_server_error_ != 0 ? RandomUInt32() % kRandomReconnectSeconds
                                                   : static_cast<uint32_t>(kReconnectSeconds);
    reconnect_timer_.interval = delay;
    Log(kLogAgentInfo, "connection will be rechecked in %u seconds", delay);
  }
  if (!force && !reconnect_timer_.IsDue(now)) return;
  reconnect_timer_.Fire(now);
  Connect();
}

void ManagedClient::Stop() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ == ManagedClientState::STOPPED) return;
  SetState(ManagedClientState::STOPPED);
  DropSocket();
  if (events_) events_->CloseEventsConnection();
}

void ManagedClient::Resume() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ != ManagedClientState::STOPPED) return;
  SetState(ManagedClientState::NOT_CONNECTED);
  Connect();
}

void ManagedClient::Disconnect(std::string_view detail) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!socket_) return;
  SetState(ManagedClientState::NOT_CONNECTED, detail);
  DropSocket();
}

void ManagedClient::OnSecondsTick(int64_t /*now_seconds*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ == ManagedClientState::NOT_CONFIGURED || state_ == ManagedClientState::DECLINED) return;
  CheckConnection(false);
  if (state_ == ManagedClientState::CONNECTED) {
    RunReportTimers(CachedNow());
    TickRealtimeSessions();
  }
  if (state_ != ManagedClientState::CONNECTED && IsAwaitingApproval()) return;
  ExpirePendingReplies(false);
  if (archive_) archive_->RemoveExpired();
  const int64_t now = CachedNow();
  if (now - last_dump_time_ > kDumpSeconds) {
    LogSelf(kLogAgentInfo, "Latest policy: %s", MaskAgentMessageForLog(context_.policy.ToJson()).c_str());
    LogSelf(kLogAgentInfo, "Status message: %s", MaskAgentMessageForLog(context_.last_status.ToJson()).c_str());
    LogSelf(kLogAgentInfo, "Resources message: %s",
            MaskAgentMessageForLog(context_.last_resources.ToJson()).c_str());
    last_dump_time_ = now;
  }
  // A policy that failed is tried again until it succeeds or a newer one
  // comes.
  if (now - last_policy_time_ > kPolicyRetrySeconds && context_.policy.Size() != 0 &&
      context_.policy.GetInt64("id", -1) > context_.policy_id) {
    ReapplyPolicy();
  }
}

}  // namespace zuza
