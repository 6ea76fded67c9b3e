#pragma once
// ManagedClient: the management agent. One per process, owned by the
// manager, it keeps one TLS message connection to the management console's
// server, introduces itself ("id") and waits for the console to approve it,
// pins the server's certificate once approved, and keeps what it learned
// (ManagedClientContext) in vavo.dat across restarts.
//
// States: NOT_CONFIGURED (no server), NOT_CONNECTED (a reconnect timer of
// 30 s, or a random 0-899 s after a server error), CONNECTING (until the
// TLS handshake and the server's certificate check have passed), CONNECTED,
// PENDING_APPROVAL, DECLINED, STOPPED (a network reload: no connection until
// Resume). Every change goes through SetState, which gives up every reply
// still awaited and tells the core listeners.
//
// While approval is pending only "id" and "ping" leave the agent, and of
// what the console sends only "status", "confirm" and "ping" are taken: a
// server the agent has not pinned must not steer it.
//
// Threads: everything on the core message thread under the core lock: the
// manager's calls, the core notifications, and the socket's callbacks (the
// connection delivers there). The events sender holds the client weakly.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "base/signal.h"
#include "base/sockaddr.h"
#include "config/vavo_config.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/vavo_core_listener.h"
#include "management_agent/managed_client_context.h"
#include "management_agent/pending_reply.h"
#include "management_agent/time_trigger.h"
#include "manager/management_agent.h"
#include "net/vavo_message_socket.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"

namespace zuza {

class BaseMCRealtimeDataSession;
class BaseTransferError;
class BatchDnsRequest;
class BencodedDict;
class BencodedList;
class FolderConfig;
class FolderKey;
class MCActionsHandler;
class RunContext;
class TransferJob;
class VavoFolder;
class VavoFileEntry;
class VavoPeer;
class TransferEventsArchiveController;
struct DataPipeError;

enum class ManagedClientState : int32_t {
  NOT_CONFIGURED = 0,
  NOT_CONNECTED = 1,
  CONNECTING = 2,
  CONNECTED = 3,
  PENDING_APPROVAL = 4,
  DECLINED = 5,
  STOPPED = 6,
};

class MCEventHandler;

class ManagedClient final : public VavoCoreListener,
                            public VavoMessageSocket::Listener,
                            public std::enable_shared_from_this<ManagedClient>,
                            public ManagementAgent {
 public:
  // Sends a message that wants a confirmation: the message, the reply
  // callback and the timeout callback.
  using EventsSender =
      std::function<void(const BencodedDict& message, PendingReply::ReplyCallback, PendingReply::TimeoutCallback)>;

  // The silence after which a connection without a message yet is given up.
  static constexpr uint32_t kConnectTimeoutSeconds = 900;
  static constexpr int32_t kDefaultPingInterval = 300;
  static constexpr int64_t kReconnectSeconds = 30;
  static constexpr uint32_t kRandomReconnectSeconds = 900;
  static constexpr int64_t kDumpSeconds = 600;

  explicit ManagedClient(std::shared_ptr<RunContext> run_context);
  ~ManagedClient() override;
  ManagedClient(const ManagedClient&) = delete;
  ManagedClient& operator=(const ManagedClient&) = delete;

  static const char* StateToString(ManagedClientState state);

  // The manager's side.
  void Init(const BencodedDict* saved, std::shared_ptr<const VavoConfig::Vyx> configuration) override;
  void CheckConnection(bool force) override ZUZA_REQUIRES(g_core_lock);
  void SaveState(VavoSerializer& out) override ZUZA_REQUIRES(g_core_lock);
  void Stop() override;
  void Resume() override;
  void Disconnect(std::string_view detail) override;
  BaseTransfer* FindTransferById(std::string_view id) const override;
  // The events handler (made by Init); null before.
  const std::shared_ptr<MCEventHandler>& events_handler() const { return events_; }
  // Gives the transfer the console's id and enters it in the job-id map.
  void RegisterTransferId(BaseTransfer& transfer, std::string id);
  void SendToServer(const BencodedDict& message) override ZUZA_REQUIRES(g_core_lock);

  // False only for an empty address. A new address (any address while
  // DECLINED) forgets what the old server taught and starts over with a new
  // token.
  bool SetServerAddress(const std::string& address);
  void ClearServerAddress() ZUZA_REQUIRES(g_core_lock) { context_.server_address.clear(); }
  // The configured address (the command line's, else the file's), else the
  // saved context's, normalised.
  std::string GetManagementServerAddress() const ZUZA_REQUIRES(g_core_lock);

  void SetState(ManagedClientState state, std::string_view detail = {});
  ManagedClientState state() const { return state_; }
  const std::string& state_detail() const { return state_detail_; }
  const std::string& GetServerAddress() const { return context_.server_address; }
  const SockAddr& GetLastServerAddress() const ZUZA_REQUIRES(g_core_lock) {
    return context_.last_server_address;
  }
  const ManagedClientContext& context() const { return context_; }
  // The configuration file's management-server section names a host.
  bool HasConfiguredServer() const {
    ZUZA_DCHECK_CORE_LOCKED();
    return configuration_ && !configuration_->host.empty();
  }
  bool IsAwaitingApproval() const ZUZA_REQUIRES(g_core_lock);
  bool IsFirstApprovalPending() const { return first_approval_pending_; }
  uint64_t connection_count() const { return connection_count_; }
  int32_t ping_interval() const ZUZA_REQUIRES(g_core_lock) { return ping_interval_; }

  // Starts a connection when none is held; true when one exists or was
  // started.
  bool Connect() ZUZA_REQUIRES(g_core_lock);

  // The message channel. SendMessage sends a copy of the message with "ts"
  // (and "confirmId" when a confirmation is wanted) and returns the confirm
  // id, empty when nothing was sent or none was asked for.
  std::string SendMessage(const BencodedDict& message, bool confirmation);
  // Every pair of callbacks ends in exactly one call of one of them.
  void SendWithConfirmation(const BencodedDict& message, PendingReply::ReplyCallback reply,
                            PendingReply::TimeoutCallback timeout);
  EventsSender GetEventsSenderFunc() ZUZA_REQUIRES(g_core_lock);
  // Gives up the due replies, or every one.
  void ExpirePendingReplies(bool all) ZUZA_REQUIRES(g_core_lock);
  // Replaces the preference names of a policy's folder items by the
  // policy's shared preferences.
  void ResolveSharedPreferences(BencodedDict& policy) const;

  // Reports.
  void SendId() ZUZA_REQUIRES(g_core_lock);
  void SendPing() ZUZA_REQUIRES(g_core_lock);

  // Approval.
  bool ProcessStatusMessage(const BencodedDict& message) ZUZA_REQUIRES(g_core_lock);
  bool ProcessAuthStatus(const BencodedDict& message) ZUZA_REQUIRES(g_core_lock);
  bool RememberServerFingerprint() ZUZA_REQUIRES(g_core_lock);

  // The socket's side; socket may be null (the receive path alone).
  void OnSocketMessage(VavoMessageSocket* socket, std::string_view bytes) ZUZA_REQUIRES(g_core_lock);

  // Core notifications.
  void OnSecondsTick(int64_t now_seconds) override;
  void OnDeviceNameChanged(std::string_view name) override;
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override;
  // Hands the zip to the events archive, which the console's log requests read.
  void OnTransferEventsLogArchived(std::string_view job_id, std::string_view zip_path) override
      ZUZA_REQUIRES(g_core_lock);

  // Policy and connectivity settings (managed_client_policy.cc,
  // managed_client_connectivity.cc). A policy's sections give a status,
  // the OR of these bits.
  static constexpr int kPolicyFailed = 1;          // the policy does not become current
  static constexpr int kPolicyApplied = 2;
  static constexpr int kPolicyNetworkChanged = 4;  // the network is evaluated again
  static constexpr int kPolicyDeferred = 8;        // name lookups finish the policy later
  // A policy whose application failed is applied again this long after.
  static constexpr int64_t kPolicyRetrySeconds = 30;
  // The servers of the console's connectivity settings, resolved.
  struct ConnectivityAddresses {
    std::vector<SockAddr> trackers;
    std::vector<SockAddr> relays;
    std::vector<SockAddr> push_proxies;
  };
  // 1 when a section was applied, else 0. Nothing at all while the settings
  // file cannot be read or written.
  int ApplyPolicy(const BencodedDict& policy) ZUZA_REQUIRES(g_core_lock);
  // The held policy without its "tags"; 0 when none is held.
  int ReapplyPolicy();
  // The bind port check, the "Apply policy" history event, and on success
  // the policy's id becomes the agent's. Nothing while kPolicyDeferred is
  // set: the last lookup calls again.
  void FinishPolicyApplication(int64_t policy_id, int status, bool bind_port_given)
      ZUZA_REQUIRES(g_core_lock);
  // The complete set: a setting or option the dictionary does not name
  // returns to what the agent's store inherits.
  int ApplyAdvancedSettings(const BencodedDict& settings) ZUZA_REQUIRES(g_core_lock);
  void UpdateTagVariables() ZUZA_REQUIRES(g_core_lock);
  int ProcessConnectivitySettings(const BencodedDict& section, int64_t policy_id, int status, bool bind_port_given);
  int ApplyConnectivitySettings(const ConnectivityAddresses& addresses) ZUZA_REQUIRES(g_core_lock);
  void SetEventsServers(const std::vector<std::string>& servers) ZUZA_REQUIRES(g_core_lock);
  // The first "{MANAGEMENT_HOST}" replaced by the server address's host.
  std::string ExpandManagementHost(std::string_view entry) const;
  // The folder configuration the console's servers made; null before one.
  const std::shared_ptr<FolderConfig>& folder_config() const ZUZA_REQUIRES(g_core_lock) {
    return folder_config_;
  }

  // Folders and transfer jobs of the policy (managed_client_folders.cc,
  // managed_client_jobs.cc). Each entry gives kEntryFailed or
  // kEntryApplied, or 0 when there is nothing to report; lists and sections
  // OR them.
  static constexpr int kEntryFailed = 1;
  static constexpr int kEntryApplied = 2;
  // Folder kinds of an entry's folder.
  static constexpr int32_t kPolicyFolderKind = 0;
  static constexpr int32_t kJobFolderKind = 3;
  // One entry of the work list of a policy's folders: the entry belongs to
  // the policy being applied.
  struct PolicyEntry {
    std::string type;
    const BencodedDict* entry;
    std::shared_ptr<FolderKey> key;
  };
  // Where an entry's folder goes; a non-empty error means it cannot be
  // built.
  struct EntryPath {
    std::string path;
    std::string error;
  };
  // Removes (or expires) what the device holds and the section no longer
  // lists, then applies the entries. Either may be null.
  int ApplyFoldersPolicy(const BencodedDict* folders, const BencodedDict* scripts) ZUZA_REQUIRES(g_core_lock);
  int ApplySharesList(const BencodedList* items, const BencodedDict* scripts) ZUZA_REQUIRES(g_core_lock);
  // Null, with a log line, for an entry whose secret is no folder secret.
  std::shared_ptr<FolderKey> MakeEntryKey(const BencodedDict& entry) const;
  int ApplyPolicyEntries(const std::deque<PolicyEntry>& entries, const BencodedDict* scripts)
      ZUZA_REQUIRES(g_core_lock);
  int ApplyFolderEntry(const std::shared_ptr<FolderKey>& key, const BencodedDict& entry, int32_t folder_kind)
      ZUZA_REQUIRES(g_core_lock);
  BaseTransfer* CreateJobFolder(std::shared_ptr<FolderKey> key, const BencodedDict& entry) override;
  EntryPath BuildEntryPath(const BencodedDict& entry, const BaseTransfer* existing) const
      ZUZA_REQUIRES(g_core_lock);
  // The transfer the entry's id names, into *found (null when none); false,
  // logged, when it is of another type than the entry makes.
  bool FindEntryTransfer(const std::string& id, BaseTransfer::TransferType expected, BaseTransfer** found)
      ZUZA_REQUIRES(g_core_lock);
  // An entry path with an error (told to the console) or an empty one is
  // logged; true then.
  bool RefuseEntryPath(const FolderKey& key, const std::string& id, const EntryPath& target)
      ZUZA_REQUIRES(g_core_lock);
  // Erases the transfer with its files when the entry's start id is larger
  // than its own; whether it did.
  bool DropIfRestarted(BaseTransfer* transfer, const BencodedDict& entry) ZUZA_REQUIRES(g_core_lock);
  int RelocateFolder(VavoFolder& folder, const std::string& path) ZUZA_REQUIRES(g_core_lock);
  // The console's preferences of a folder or job; nothing for null.
  static void ApplyTransferPreferences(BaseTransfer& transfer, const BencodedDict* preferences);
  int ApplyTransferEntry(const std::shared_ptr<FolderKey>& key, const BencodedDict& entry,
                         const BencodedDict* scripts) ZUZA_REQUIRES(g_core_lock);
  // A "workflowJob" entry: its workflow run's job, made and handed to the
  // command processor when new; 0, or kEntryFailed when the id names a
  // transfer of another kind.
  int ApplyWorkflowJobEntry(const std::shared_ptr<FolderKey>& key, const BencodedDict& entry)
      ZUZA_REQUIRES(g_core_lock);
  // The new job, set up and registered under the entry's id; null with the
  // code set (0 when there is none to give).
  TransferJob* CreateTransferJob(const std::shared_ptr<FolderKey>& key, const BencodedDict& entry,
                                 const BencodedDict* scripts, VAVO_ERROR* code) ZUZA_REQUIRES(g_core_lock);

  // Reports and share status: the timers of a connected agent, the
  // machine's resources, the statistics, the tags, and the status of the
  // shares reduced to what changed since the console was last told.
  static constexpr int64_t kFullStatusMinSeconds = 180;
  static constexpr uint32_t kFullStatusSpreadSeconds = 120;
  static int64_t DrawFullStatusInterval();
  // The current values of the settings the timers reload.
  static int64_t StatusInterval();
  static int64_t ResourcesInterval();
  static int64_t StatsInterval();
  // The once-a-second schedule while CONNECTED: status (a due full report
  // takes the place of the incremental one), resources, statistics.
  void RunReportTimers(int64_t now) ZUZA_REQUIRES(g_core_lock);
  void SendResources() ZUZA_REQUIRES(g_core_lock);
  // Only with collect_stats on and an interval above 0.
  void SendStats() ZUZA_REQUIRES(g_core_lock);
  // full: every share but hidden ones and expired jobs; otherwise the
  // transfer alone, or without one the transfers marked as changed. Nothing
  // while NOT_CONFIGURED.
  void SendStatus(bool full, BaseTransfer* transfer);
  // Sends what of the report differs from the remembered status report,
  // share by share, and remembers it.
  void SendStatusDiff(const BencodedDict& status) ZUZA_REQUIRES(g_core_lock);
  // One error of one share at once; only while CONNECTED. An empty
  // description reads as the code's own text.
  void SendShareError(const FolderKey* key, std::string_view share_id, VAVO_ERROR code,
                      std::string_view description);
  static void BuildShareStatus(BaseTransfer& transfer, BencodedDict& share);
  // Adds "errors": the folder's active errors and the file warnings the
  // console is told of.
  static void AddFolderErrors(const BaseTransfer& transfer, BencodedDict& dict);
  // The next tick sends a full status report.
  void ForceFullStatus() ZUZA_REQUIRES(g_core_lock);
  // The core error registry's change signal.
  void OnCoreErrorsChanged();
  // Marks the transfer for the next incremental status report; the second
  // leaves out hidden transfers, expired jobs and an unconfigured agent.
  void MarkTransferChanged(const BaseTransfer* transfer) ZUZA_REQUIRES(g_core_lock);
  void MarkTransferChangedIfActive(const BaseTransfer* transfer) ZUZA_REQUIRES(g_core_lock);
  uint64_t status_report_count() const { return status_report_count_; }
  const std::set<std::string, std::less<>>& changed_transfers() const { return changed_transfers_; }
  void OnVavoPaused() override ZUZA_REQUIRES(g_core_lock);
  void OnVavoResumed() override ZUZA_REQUIRES(g_core_lock);
  void OnAgentTagsChanged(const TagMap& tags) override;
  void OnTransferError(BaseTransfer* transfer, int32_t error_code) override;
  void OnTransferErrorAdded(BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry) override;
  void OnTransferErrorUpdated(BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry) override;
  void OnTransferErrorRemoved(BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry) override;
  void OnTransferSpeedChanged(BaseTransfer* transfer, uint32_t upload, uint32_t download) override;
  void OnTransferStatusChanged(BaseTransfer* transfer) override;
  void OnTransferPaused(BaseTransfer* transfer, bool flag) override;
  void OnTransferResumed(BaseTransfer* transfer, bool flag) override;
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool flag) override;
  void OnFileProblemsChanged(BaseTransfer* transfer, const VavoFileEntry& file,
                             uint8_t previous_flags) override ZUZA_REQUIRES(g_core_lock);
  void OnTransferBusyChanged(BaseTransfer* transfer) override;
  void OnTransferSizeChanged(BaseTransfer* transfer) override;
  void OnPeerConnected(BaseTransfer* transfer, VavoPeer* peer) override;
  void OnPeerDisconnected(BaseTransfer* transfer, VavoPeer* peer) override ZUZA_REQUIRES(g_core_lock);
  // Console events and core notifications (managed_client_events.cc).
  // "transfer_completed" completes the job under "id" once its files
  // controller reaches the request (a job that held errors of files it
  // could not download is reported without them first); "scanTransferPath"
  // rescans "path" of the folder under "id", the whole folder without one.
  // Other events, and ids of no transfer of that kind, are ignored.
  void ProcessEvent(const BencodedDict& message) ZUZA_REQUIRES(g_core_lock);
  void OnTransferCompleted(BaseTransfer* transfer) override;
  void OnTransferTraffic(BaseTransfer* transfer, uint64_t upload, uint64_t download) override;
  void OnTransferPeersChanged(BaseTransfer* transfer) override;
  void OnTransferStatsChanged(BaseTransfer* transfer) override;

  // Console actions (managed_client_actions.cc): the "action" and
  // "action_cancel" messages go to the actions desk, whose jobs run on the
  // agent's own one-worker disk pool (-1 without a disk I/O service).
  // InitConsoleActions is the first step of Init; the pool goes with the
  // client, its queued jobs deleted.
  void InitConsoleActions() ZUZA_REQUIRES(g_core_lock);
  const std::shared_ptr<MCActionsHandler>& actions_handler() const { return actions_handler_; }
  int64_t actions_drive_id() const { return actions_drive_id_; }
  const std::shared_ptr<RunContext>& run_context() const { return run_context_; }
  // Null without a disk I/O service.
  const std::shared_ptr<TransferEventsArchiveController>& events_archive() const { return archive_; }

  // Realtime data sessions (management_agent/mc_realtime_sessions.h) by the
  // console's tag. They live as long as the client, across connections.
  using RealtimeSessions = std::map<std::string, std::shared_ptr<BaseMCRealtimeDataSession>>;
  RealtimeSessions& realtime_sessions() { return realtime_sessions_; }
  // The session step of a connected agent's tick: each session sends when
  // due, and one no longer valid goes.
  void TickRealtimeSessions() ZUZA_REQUIRES(g_core_lock);
  // One extra message of every scan-statistics session, whatever folder it
  // watches, off their schedules: a scan the console asked for is done.
  void PushScanStats();

 private:
  struct ConnectivityLookups;  // one policy's name lookups
  using AddressKind = std::vector<SockAddr> ConnectivityAddresses::*;
  // One batch done: its addresses joined (or the policy failed), the
  // servers installed after the last success, the policy finished after the
  // last completion.
  void CompleteConnectivityLookup(ConnectivityLookups& lookups, AddressKind kind,
                                  const BatchDnsRequest& request) ZUZA_REQUIRES(g_core_lock);

  // VavoMessageSocket::Listener.
  void OnConnected(VavoMessageSocket* socket) override ZUZA_REQUIRES(g_core_lock);
  void OnMessage(VavoMessageSocket* socket, ByteVector& body) override ZUZA_REQUIRES(g_core_lock);
  void OnClosed(VavoMessageSocket* socket, const DataPipeError& error) override ZUZA_REQUIRES(g_core_lock);

  void OnSocketConnected(VavoMessageSocket* socket) ZUZA_REQUIRES(g_core_lock);
  // The TLS handshake below the socket completed and the server passed the
  // certificate check: only now is the connection established.
  void OnSocketEstablished(VavoMessageSocket* socket);
  void OnSocketClosed(VavoMessageSocket* socket, const DataPipeError& error);
  void OnConfirmMessage(const BencodedDict& message) ZUZA_REQUIRES(g_core_lock);
  void DispatchMessage(const BencodedDict& message, std::string_view type) ZUZA_REQUIRES(g_core_lock);
  // Closes the held socket without a word to this client and lets it go.
  void DropSocket() ZUZA_REQUIRES(g_core_lock);
  // Starts over with a new token, unless the server was never configured.
  void StartOver() ZUZA_REQUIRES(g_core_lock);

  // "VYX[<state>][<policy id>]: " lines and "VYX[<address>]: " lines.
  void Log(uint32_t category, const char* format, ...) const;
  void LogSelf(uint32_t category, const char* format, ...) const ZUZA_REQUIRES(g_core_lock);

  std::shared_ptr<RunContext> run_context_ ZUZA_GUARDED_BY(g_core_lock);
  ManagedClientState state_ = ManagedClientState::NOT_CONFIGURED;
  std::string state_detail_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<VavoMessageSocket> socket_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<const VavoConfig::Vyx> configuration_ ZUZA_GUARDED_BY(g_core_lock);
  int32_t last_server_error_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  int64_t last_dump_time_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  int32_t ping_interval_ ZUZA_GUARDED_BY(g_core_lock) = kDefaultPingInterval;
  std::map<std::string, PendingReply> pending_replies_ ZUZA_GUARDED_BY(g_core_lock);
  ManagedClientContext context_ ZUZA_GUARDED_BY(g_core_lock);
  uint64_t connection_count_ = 0;
  OneShotTimeTrigger reconnect_timer_ ZUZA_GUARDED_BY(g_core_lock){0, kReconnectSeconds};
  std::shared_ptr<TransferEventsArchiveController> archive_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<MCEventHandler> events_ ZUZA_GUARDED_BY(g_core_lock);
  bool first_approval_pending_ = false;
  bool registered_ ZUZA_GUARDED_BY(g_core_lock) = false;
  // The manager's transfers by the id the console knows them by.
  std::map<std::string, BaseTransfer*, std::less<>> job_ids_ ZUZA_GUARDED_BY(g_core_lock);

  // Policy and connectivity settings.
  int64_t last_policy_time_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  std::shared_ptr<FolderConfig> folder_config_ ZUZA_GUARDED_BY(g_core_lock);

  // Reports and share status. The timers keep their times across
  // connections: one that came due while disconnected fires on the first
  // tick after CONNECTED.
  TimeTrigger status_timer_ ZUZA_GUARDED_BY(g_core_lock){0, StatusInterval()};
  TimeTrigger full_status_timer_ ZUZA_GUARDED_BY(g_core_lock){0, DrawFullStatusInterval()};
  TimeTrigger resources_timer_ ZUZA_GUARDED_BY(g_core_lock){0, ResourcesInterval()};
  TimeTrigger stats_timer_ ZUZA_GUARDED_BY(g_core_lock){0, StatsInterval()};
  // Ids (as the console knows them) of the transfers that changed since the
  // last status report that covered them.
  std::set<std::string, std::less<>> changed_transfers_ ZUZA_GUARDED_BY(g_core_lock);
  uint64_t status_report_count_ = 0;
  ScopedConnection core_errors_connection_ ZUZA_GUARDED_BY(g_core_lock);

  // Console actions.
  std::shared_ptr<MCActionsHandler> actions_handler_ ZUZA_GUARDED_BY(g_core_lock);
  int64_t actions_drive_id_ = -1;
  RealtimeSessions realtime_sessions_ ZUZA_GUARDED_BY(g_core_lock);
};

}  // namespace zuza
