#pragma once
// VavoManager: the one object per process that owns the core's services (disk
// I/O, the worker pool, the disk read cache, the run context with the global
// settings store), its saved state (vavo.dat, in the storage folder) and the
// stop and pause sources. Every other part reaches it through GetVavoManager.
//
// Life: CreateVavoManager on the main thread right after the log opens;
// Start once the settings are applied; the core message thread's first act is
// LoadState; once a second its SecondsTick; DestroyVavoManager at exit, which
// stops the services in a fixed order and saves vavo.dat, but only once the
// state was loaded: a daemon stopped during start-up leaves the file as it
// was.
//
// Threads: creation, start and destruction on the main thread; the rest on
// the core message thread or under the core lock (core/core_lock.h).
// Controllers of later layers (folders and transfer jobs,
// usage statistics, notifications, the my-devices and torrent
// controllers, the web UI's actions) join as they are built; until then their
// sections of vavo.dat are written empty.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/tag_map.h"
#include "core/usage_counters.h"
#include "core/vavo_core_listener.h"
#include "files/folder_location.h"
#include "history_reporter/history_reporter.h"
#include "invites/invite_access_requests.h"
#include "manager/folder_views.h"
#include "manager/history_core_events.h"
#include "manager/load_progress.h"
#include "manager/management_agent.h"
#include "manager/manager_service_hosts.h"
#include "manager/pause_reasons.h"
#include "netconfig/network_state.h"
#include "platform/thread_record.h"
#include "platform/vavo_error.h"
#include "scripts/script_launcher.h"
#include "statistics/session_stat_controller.h"
#include "statistics/stat.h"
#include "transfer/transfer_counters.h"

namespace zuza {

class AccessRequest;
enum class VavoPacketKind : int32_t;
class BencodedDict;
class BencodedList;
class CoreLock;
class CoreState;
class DesktopUISink;
class DiskIO;
class DiskIOCache;
class EntryController;
class EventNotificationsController;
class FeedbackController;
class FolderKey;
class FolderSizeStats;
class GlobalFileStorage;
class HashingBudget;
class HttpConnectionPool;
class IdentityDB;
class LogClass;
class RunContext;
class SpeedScheduler;
class SystemResources;
class TorrentController;
class ManagerTransferHost;
class ManagerMasterFolderHost;
class MasterFolderController;
class PushProxyHttpPoster;
class TransferSettings;
class UserIdentity;
class VavoDesktopLogic;
class VavoLogController;
class VavoNotification;
class VavoNotificationSink;
class VavoConfig;
class VavoConfigApplier;
class VavoSerializer;
class WebuiActionProcessor;
class WorkerPool;
struct FolderCreateParams;
struct FolderLink;
struct SockAddr;

// Where folders may be: anywhere under the directory root, the root
// included, or only below it (the values of "directory_root_policy").
enum class DirectoryRootPolicy : int32_t { kAll = 0, kBelowRoot = 1 };

class VavoManager final : public VavoCoreListener,
                          public SessionStatHost,
                          public CoreListenerFanOut,
                          public InviteAccessRequests {
 public:
  // The stored format version; files of 1.0.89 and before are not read.
  static constexpr char kStateVersion[] = "3.1.2";
  static constexpr uint32_t kOldestUnsupportedVersion = 0x01000059;  // 1.0.89

  // Use CreateVavoManager.
  VavoManager();
  ~VavoManager();
  VavoManager(const VavoManager&) = delete;
  VavoManager& operator=(const VavoManager&) = delete;

  // Makes the configuration, when given, the current one and applies it to
  // the manager (VavoConfigApplier::ApplyToManager with first_run: no settings file
  // existed), reads vavo.dat into the global settings store it installed,
  // runs the crypto self-tests, creates the services and starts the core
  // message thread.
  void Start(std::shared_ptr<VavoConfig> config, bool first_run = false);
  // Replaces the configuration object (also on reload), whose applier
  // listens to the core as "VavoConfig".
  void ApplyConfig(std::shared_ptr<VavoConfig> config);
  // The store the folders' stores inherit from (the run context's), under
  // the core lock; stores made earlier keep their parent. When the current
  // store was itself installed here (it has a parent), the values it holds
  // move into the new one: they are what vavo.dat saves.
  void ReplaceGlobalSettings(std::shared_ptr<TransferSettings> settings);

  // vavo.dat: loading on the core message thread; the first state of a
  // device without a usable file; the state body (version to tags); writing
  // the whole file now; the periodic save, which writes only when the body
  // changed and at most every config_save_interval seconds.
  void LoadState();
  void StartWithEmptyConfig();
  bool WriteState(VavoSerializer* out);
  bool SaveState();
  bool SaveStateIfChanged();

  // The once-a-second work, under the core lock on the core message thread.
  void SecondsTick();

  // The port at which the trackers last saw this device (their replies'
  // "ea"); 0 until one told, and again after the manager stopped.
  uint16_t ExternalPort() const;

  // Folder paths: the directory root (the parent of relative folder paths
  // and the bound of its policy; empty when not configured), its policy,
  // and the permitted locations (relative to the root). Set from the
  // configuration; the setters take the core lock, the rest run under it.
  // The root, or "/" for an empty root unless raw.
  std::string GetDefaultFolderPath(bool raw) const;
  // False, nothing changed, for a non-empty path that is not an existing
  // directory; an empty path clears the root.
  bool SetDirectoryRoot(std::string_view path);
  void SetDirectoryRootPolicy(DirectoryRootPolicy policy);
  // Replaces the whole list.
  void SetPermittedLocations(std::vector<std::string> locations);
  // Whether the directory root, its policy and the permitted locations
  // allow the path for the purpose; a relative path lies under the root (the
  // working directory without one). Every containment test compares where
  // the paths lead (ResolvePathThroughLinks): "..", and the links of the
  // existing part of a path, cannot take a path out of the root. When asked,
  // canonical_path gets where the path leads (its absolute text when that is
  // unknown). Callers report a refusal as SE_FS_RESTRICTED_AREA.
  bool ValidateFolderPath(std::string_view path, FolderPathPurpose purpose,
                          std::string* canonical_path = nullptr) const;
  // The location of a new folder at path, judged by the rules above for
  // what the folder does there (FolderLocation::ForNewFolder): the one
  // location its checks and the folder itself take.
  FolderLocation MakeFolderLocation(std::string_view path, bool virtual_folder) const;
  // The directory a registered folder or transfer job is moved to, judged by
  // the same rules (FolderLocation::ForMove).
  FolderLocation MakeMoveLocation(std::string_view path) const;
  // Whether the request's folder may join the sync folders: no duplicate
  // share id or path, and no folder inside another unless both are
  // read/write, made without a link, neither nested already and no
  // selective sync asked for. The excepted folder (one being moved) is
  // skipped. The location is the request's path as made for it. SE_NO_ERROR
  // or the rule's code.
  VAVO_ERROR CheckFolderNesting(const BaseTransfer* excepted, const FolderCreateParams& params,
                                const FolderLocation& location) const;
  // The same rules for a registered folder with its root at the location, in
  // the selective mode given (the folder itself skipped, its key not
  // compared): a folder moving to another directory.
  VAVO_ERROR CheckFolderLocation(const BaseTransfer& folder, const FolderLocation& location,
                                 bool selective) const;
  // CheckFolderLocation of a folder switching to selective sync.
  VAVO_ERROR CheckSelectiveFolderLocation(const BaseTransfer& folder, const std::string& path) const;

  // The folder and transfer registry (vavo_manager_registry.cc and
  // vavo_manager_folders.cc), on the core message thread or under the core
  // lock. The transfers list owns every registered transfer; the
  // sync-folders list (sync and service folders) and the transfer-jobs list
  // point into it. Each list is sorted by priority, highest first; equal
  // priorities keep no fixed order. Errors are VAVO_ERROR codes written to
  // an out-parameter, SE_NO_ERROR on success.
  //
  // A new folder from a request; null on an error. The settings, when
  // given, are applied before the folder is initialised.
  BaseTransfer* AddFolder(FolderCreateParams params, VAVO_ERROR* error,
                          const BencodedDict* settings = nullptr);
  // A folder from a link text; null on an error.
  BaseTransfer* AddFolderFromLink(std::string_view link, VAVO_ERROR* error, bool force, std::string path,
                                  bool folder_flag, bool link_option);
  // The same from a link already read; an empty path takes the link's
  // default path.
  BaseTransfer* AddFolderFromParsedLink(const FolderLink& link, VAVO_ERROR* error, bool force,
                                        std::string path, bool link_option);
  // Initialise and register a folder object from CreateFolderObject; on an
  // error it is not registered and the caller drops it. InitFolderFromSecret
  // stores the key it makes (and a read-only secret's mode) in params. The
  // location is the request's path as AddFolder made it.
  VAVO_ERROR InitFolderWithKey(const std::shared_ptr<BaseTransfer>& folder, FolderCreateParams& params,
                               const FolderLocation& location, bool secret_generated);
  VAVO_ERROR InitFolderFromSecret(const std::shared_ptr<BaseTransfer>& folder, FolderCreateParams& params,
                                  const FolderLocation& location);
  VAVO_ERROR CreateManagedFolder(const std::shared_ptr<BaseTransfer>& folder, FolderCreateParams& params,
                                 const FolderLocation& location);
  // Counts a refusal of the manager's own checks on adding a folder in the
  // usage statistics and returns it; a folder counts its own setup failures.
  VAVO_ERROR CountFolderRefusal(VAVO_ERROR code);
  // A new unregistered folder object of the kind (0 sync folder, 1
  // my-devices folder, 3 agent-job folder) from the installed maker; null
  // for any other kind, and while no maker is installed.
  using FolderObjectMaker =
      std::function<std::shared_ptr<BaseTransfer>(int32_t kind, const RunContext& context)>;
  std::shared_ptr<BaseTransfer> CreateFolderObject(int32_t kind);
  void SetFolderObjectMaker(FolderObjectMaker maker) { folder_object_maker_ = std::move(maker); }
  // A new transfer job of the kind ("job_type") with the key, its folder or
  // destination at name, registered; SE_SM_NOT_INITIALIZED for a kind no
  // job is made of here or a job that fails to initialise, the job's own
  // error when it refused its location (nothing is registered then).
  BaseTransfer* CreateTransferJob(int32_t type, std::shared_ptr<FolderKey> key, std::string_view name,
                                  VAVO_ERROR* error);
  // A new sending share-files job (kind 4, a new secret) of the paths, begun:
  // a folder appears in its tree under its own name, a file at the top. The
  // maker's error and null when no job is made.
  BaseTransfer* ShareFiles(std::span<const std::string> paths, VAVO_ERROR* error);
  // A new receiving share-files job (kind 5) for a share link, downloading
  // into the destination, named and expiring as the link says. The link's
  // own error, SE_SL_INVALID_LINK for a secret no key is made of,
  // SE_SM_DUPLICATE_FOLDER when a transfer has the key already, or the
  // maker's error (the destination's check among them); no job then.
  BaseTransfer* CreateShareFilesJobFromLink(std::string_view link, std::string_view destination, VAVO_ERROR* error);
  // The devices files were shared with.
  const RecentPeerList& GetShareRecipients() const { return GetUsageCounters().recent_peers(); }

  // False for null and for a transfer already registered; raises
  // OnTransferAdded.
  bool RegisterTransfer(std::shared_ptr<BaseTransfer> transfer);
  // Also on the sync-folders list; the folder's own list receives every
  // global listener, each told OnVavoFolderRegistered.
  void RegisterVavoFolder(std::shared_ptr<BaseTransfer> folder);
  // Also on the sync-folders list; raises OnServiceFolderAdded. Its own
  // list stays empty.
  void RegisterServiceFolder(std::shared_ptr<BaseTransfer> folder);
  // Also on the transfer-jobs list; a transfer job gets the script
  // launcher.
  bool RegisterTransferJob(std::shared_ptr<BaseTransfer> job);

  // Lookups: non-owning, null when none. The share-id lookups skip
  // in-process copies; HasFolderWithShareId counts them.
  BaseTransfer* FindTransferById(uint64_t id) const;
  // The transfers' events logs ask it; takes the core lock.
  bool HasTransferWithId(uint64_t folder_id) const;
  BaseTransfer* FindFolderById(uint64_t id, size_t* index = nullptr) const;
  // The stored path equals the path's canonical form byte for byte.
  BaseTransfer* FindFolderByPath(std::string_view path) const;
  BaseTransfer* FindFolderByShareId(std::span<const uint8_t> share_id) const;
  BaseTransfer* FindTransferByShareId(std::span<const uint8_t> share_id) const;
  bool HasFolderWithShareId(std::span<const uint8_t> share_id) const;
  // The first folder with a files controller that holds the path.
  BaseTransfer* FindFolderContainingPath(std::string_view path) const;
  const std::vector<BaseTransfer*>& GetSyncFolders() const { return sync_folders_; }
  // How far the start-up load of the saved folders and jobs has come; any
  // thread.
  const LoadProgress& GetLoadProgress() const { return load_progress_; }
  const std::vector<BaseTransfer*>& GetTransferJobs() const { return transfer_jobs_; }

  // Removal: the flags go to the transfer's own removal; a transfer that
  // refuses stays registered. EraseFolder takes a registered transfer off
  // every list and destroys it; RemoveFolder and RemoveFolderById do so for
  // sync folders only; RemoveFolderWithCopies also removes the folder's
  // in-process copies and returns the paths of every folder that went.
  bool EraseFolder(BaseTransfer* transfer, bool from_all_devices, bool delete_files);
  bool RemoveFolder(BaseTransfer* transfer, bool from_all_devices, bool delete_files);
  bool RemoveFolderById(uint64_t id, bool from_all_devices, bool delete_files);
  std::vector<std::string> RemoveFolderWithCopies(BaseTransfer* transfer, bool from_all_devices,
                                                  bool delete_files);
  // Erases expired share-files jobs at most once a day, while
  // "keep_expired_transfer_days" is not 0.
  void PurgeExpiredTransferJobs();

  // Access requests (vavo_manager_access_requests.cc), in the order they
  // came, no two the same (AccessRequest::SameRequest); on the core message
  // thread or under the core lock.
  const std::vector<std::shared_ptr<AccessRequest>>& GetAccessRequestList() const { return access_requests_; }
  // The request kept: an equal one already listed (nothing told, nothing
  // saved), or the new one, announced and saved soon.
  std::shared_ptr<AccessRequest> AddAccessRequest(std::shared_ptr<AccessRequest> request);
  // Decides every request of the folder from the user id, pending or not,
  // and saves soon (also when none matched).
  void SetAccessRequestStatus(const BaseTransfer* folder, const ByteVector& user_id, int32_t granted_permissions);
  // Decides one request; saved with the next save.
  void UpdateAccessRequest(const std::shared_ptr<AccessRequest>& request, int32_t granted_permissions);
  // A folder is going, or an invite can approve no more: their pending
  // requests are dropped and announced; decided ones stay (without the
  // folder).
  void RemoveFolderAccessRequests(const BaseTransfer* folder);
  void RemoveInviteAccessRequests(std::string_view invite) override;
  // An issued invite's request for its folder (the folder object behind
  // the callback), kept as AddAccessRequest keeps it.
  std::shared_ptr<InviteAccessRequest> AddInviteAccessRequest(MasterInviteCallback& folder,
                                                             std::shared_ptr<UserIdentity> identity,
                                                             int32_t requested_permissions, int32_t approval_mode,
                                                             const SockAddr& address, std::string invite) override;
  // Takes the core lock.
  size_t CountPendingAccessRequests() const;

  // The persistent event counter ("next_event_id"); any thread.
  uint64_t NextEventId();
  void RaiseEventId(uint64_t value);
  // The next tick compares the state with vavo.dat and writes a change.
  void ScheduleSaveState();
  // Posts the core message thread a ShutdownMessage.
  void RequestQuit(int32_t code, std::string_view reason);
  // Core message thread: hands the job to the script launcher. Before the
  // manager has started there is none, and the job is dropped unrun.
  void LaunchScript(ExecuteScriptJobPtr job);
  // Runs the callback on the core message thread once the connection pool's
  // cleanup queue is empty (a connection its owner still holds then is
  // logged, not waited for); never, while the thread does not run.
  static void WaitForConnectionPoolRelease(std::function<void()> callback);

  // Debug logging: any log-mask bit besides bit 31. Setting a new value
  // stores the masks in debug.txt and tells the core listeners.
  bool IsDebugLoggingEnabled() const;
  void SetDebugLogging(bool on);
  // Starts or stops the profiler's writer thread.
  void SetProfiling(bool on);

  // Who the user is and how this device describes itself
  // (vavo_manager_identity.cc); on the core message thread or under the
  // core lock.
  //
  // Refused before the core is ready (SE_SM_NOT_INITIALIZED) and for an
  // identity that is not valid. A different identity (or none) removes the
  // folders of the old one (those without a key, managed ones, those joined
  // through an invitation) and the managed transfer jobs, then raises
  // OnIdentityChanged. The same identity again changes nothing.
  VAVO_ERROR SetIdentity(std::shared_ptr<UserIdentity> identity);
  // Hands the identity to the my-devices folder's database; without one it
  // is logged and dropped.
  void AddIdentityToDB(const std::shared_ptr<UserIdentity>& identity, bool trusted);
  // The my-devices folder's identity database; none without that folder.
  IdentityDB* GetIdentityDB() const;
  // Raises OnDeviceNameChanged when the name differs.
  void SetDeviceName(std::string name);
  // The agent tags ("tags" in vavo.dat). SetAgentTags reads a list of tag
  // dictionaries (none: nothing happens); a list with an invalid element is
  // logged and gives no tags. Replacing with tags of the same names and
  // values, whatever their times, changes nothing; otherwise the listeners
  // hear OnAgentTagsChanged (when notify) and every transfer gets the tags.
  // MergeAgentTags sets the given values and keeps the other tags.
  void SetAgentTags(const BencodedList* list);
  void ReplaceAgentTags(TagMap tags, bool notify);
  void MergeAgentTags(const TagMap& values);
  const TagMap& GetAgentTags() const { return agent_tags_; }

  // The web UI's action table: empty until the program installs one; the
  // shutdown stops it. Any thread.
  void SetWebuiActionProcessor(std::shared_ptr<WebuiActionProcessor> processor);
  std::shared_ptr<WebuiActionProcessor> GetWebuiActionProcessor() const;

  // The management-agent client: the program installs its maker before the
  // manager starts; StartManagedClient (on loading vavo.dat) makes the
  // client when a management server is configured or the saved state
  // ("VYX", given) names one. Core message thread, under the core lock.
  void SetManagementAgentMaker(ManagementAgentMaker maker) { management_agent_maker_ = std::move(maker); }
  void StartManagedClient(const BencodedDict* saved);
  const std::shared_ptr<ManagementAgent>& GetManagedClient() const { return managed_client_; }

  const std::shared_ptr<VavoConfig>& GetConfig() const { return config_; }
  bool IsStateLoaded() const override { return state_loaded_; }
  bool IsShuttingDown() const override { return shutting_down_; }
  // The event notifications' host.
  VavoMasterFolder* GetMasterFolder() const;
  bool HasFolder(const BaseTransfer* folder) const;
  MarketingFigures GetMarketingFigures() const;
  const std::string& GetDeviceName() const { return device_name_; }
  const std::shared_ptr<UserIdentity>& GetUserIdentity() const { return user_identity_; }
  uint64_t GetEventCounter() const;
  const PauseReasons& GetPauseSources() const { return pause_sources_; }
  const PauseReasons& GetStopSources() const { return stop_sources_; }
  const std::shared_ptr<RunContext>& GetRunContext() const override { return run_context_; }
  const std::shared_ptr<DiskIO>& GetDiskIO() const override { return disk_io_; }
  const std::shared_ptr<WorkerPool>& GetWorkerPool() const { return worker_pool_; }
  const std::shared_ptr<DiskIOCache>& GetDiskIOCache() const { return disk_io_cache_; }
  // The memory bound of the chunks of new files waiting to be hashed; null
  // before Start and after the core message thread has stopped.
  const std::shared_ptr<HashingBudget>& GetHashingBudget() const { return hashing_budget_; }
  // The process's one torrent controller, made with the manager; core
  // message thread, under the core lock.
  TorrentController& GetTorrentController() const;
  SessionStatController& GetSessionStats() { return *session_stats_; }
  MasterFolderController& GetMasterFolderController() const { return *master_folder_controller_; }
  // The event notifications, from construction to destruction; core
  // message thread, under the core lock.
  EventNotificationsController& GetEventNotifications() const { return *event_notifications_; }
  // The transfer list and the speeds summed over it by the tick; empty and
  // 0 until the folder registry joins.
  const std::vector<std::shared_ptr<BaseTransfer>>& GetTransfers() const { return transfers_; }
  std::vector<StatFolder> GetFolders() const override { return folder_views_.ListStatFolders(); }
  std::vector<StatFolder> GetSnapshotFolders() const override { return folder_views_.ListSnapshotFolders(); }
  uint32_t GetDownloadSpeed() const override { return download_speed_; }
  uint32_t GetUploadSpeed() const override { return upload_speed_; }
  const SystemResources* GetSystemResources() const override;
  std::optional<uint32_t> GetMyDevicesCount() const override;
  std::optional<uint64_t> GetStatUserId() const override;
  // The entry view, from construction to destruction; idle until a user
  // interface uses it.
  const std::shared_ptr<EntryController>& GetEntryController() const { return entry_controller_; }
  // The event history, from construction to destruction.
  VavoLogController& GetHistory() { return *history_; }
  // The core error registry, from construction to destruction.
  CoreState& GetCoreState() { return *core_state_; }
  // The weekly speed schedule and the global rate limits, from construction
  // to destruction.
  SpeedScheduler& GetSpeedScheduler() { return *speed_scheduler_; }
  // The process-wide usage statistics collector; core message thread,
  // under the core lock.
  Stat& GetUsageEvents() { return GetStat(); }
  // The desktop actions and their notices, from construction to
  // destruction.
  VavoDesktopLogic& GetDesktopLogic() { return *desktop_logic_; }

  // The user interfaces' side, installed and removed (null) under the core
  // lock, where notices are posted; the installer keeps the object alive
  // until it has removed it. Where notices go: none installed,
  // PostNotification drops them. The desktop interface: none installed, the
  // desktop actions' requests to it are dropped.
  void SetNotificationSink(VavoNotificationSink* sink) { notification_sink_.store(sink); }
  VavoNotificationSink* GetNotificationSink() const { return notification_sink_.load(); }
  void PostNotification(std::shared_ptr<VavoNotification> notification);
  void SetDesktopUI(DesktopUISink* ui) { desktop_ui_.store(ui); }
  DesktopUISink* GetDesktopUI() const { return desktop_ui_.load(); }
  // Whether a desktop user interface is shown, with the tick (CachedNow) of
  // the last change; under the core lock.
  void SetUIShown(bool shown);
  bool IsUIShown() const { return ui_shown_; }
  int64_t GetUIShownChangeTime() const { return ui_shown_time_; }

  // The global stop and pause (vavo_manager_suspend.cc). Each source may
  // carry a resume timer in seconds (0: none) that the tick counts down; when
  // it runs out the source is lifted as by StartTransfers or SetResumed.
  // Each takes the core lock. Stop stops every transfer on every call;
  // transfers start again only once the last stop source has gone, and only
  // where the current network allows them. Only the first pause source
  // pauses the transfers (those marked for deletion keep running) and
  // raises OnVavoPaused; only the removal of the last resumes them and
  // raises OnVavoResumed.
  void Stop(SuspendState::Source source, int32_t resume_timer);
  void StartTransfers(SuspendState::Source source);
  void Pause(SuspendState::Source source, int32_t resume_timer);
  void SetResumed(SuspendState::Source source);

  // Work over all transfers for other components (vavo_manager_packets.cc,
  // vavo_manager_folder_totals.cc).
  // Transfer is allowed while no stop source is present. The network
  // thread reads it without the core lock, so it is kept in an atomic that
  // UpdateTransfersAllowed recomputes, under the core lock, after every
  // change of the stop sources.
  bool AreTransfersAllowed() const { return transfers_allowed_.load(std::memory_order_acquire); }
  void UpdateTransfersAllowed();

  // Network changes (vavo_manager_network.cc), on the core message thread.
  // ChangeNetwork drops the connections and network services and stops the
  // transfers (source kNetworkReload); NetworkReloaded, run once the
  // connection pool is empty, brings them back. False, nothing done, while
  // a reload runs. ScheduleNetworkChange retries such a refused change
  // every 10 ms until the running reload has ended.
  void ScheduleNetworkChange(NetworkState::ConnectionType type);
  bool ChangeNetwork(NetworkState::ConnectionType type);
  void NetworkReloaded(NetworkState::ConnectionType type);
  bool IsNetworkReloading() const { return network_reload_in_progress_; }

  // The tick's folder scan scheduler (vavo_manager_indexing.cc): periodic
  // scans of the folders that allow them, one folder at a time unless
  // "parallel_indexing" is on.
  void RunIndexingSchedule();
  // The tick's totals over every transfer and the activity flag
  // (vavo_manager_status.cc). The transferred bytes are the device's
  // lifetime totals.
  void UpdateVavoStatus();
  const TransferCounters& GetTransferTotals() const { return transfer_totals_; }
  // Transfers run and data moves (or moved less than 3 s ago).
  bool IsSyncing() const { return syncing_; }
  // Seconds clock of the last data served to a peer; 0 before the first.
  int64_t GetLastDataActivity() const { return last_data_activity_; }
  void NoteDataActivity(int64_t now) { last_data_activity_ = now; }

  // A datagram read by a discovery socket, on the network thread, with the
  // local address it was sent to. A sync packet is copied, with its kind,
  // into a message for the core message thread (true);
  // any other datagram adds its length to the foreign byte count (false).
  // While transfer is not allowed, and once shutdown has begun, every
  // datagram is dropped uncounted (false).
  bool OnIncomingPacket(std::span<const uint8_t> bytes, const SockAddr& source, const SockAddr& destination);
  // The LAN sockets' datagram listener: the manager's OnIncomingPacket.
  static void OnLanDatagram(std::span<const uint8_t> bytes, const SockAddr& source, const SockAddr& destination);
  // The posted packet, on the core message thread: its dictionary is
  // offered to every registered packet handler with {source, destination,
  // 0, kind}; one that does not parse is ignored.
  void ProcessPacket(std::span<const uint8_t> bytes, const SockAddr& source, const SockAddr& destination,
                     VavoPacketKind kind);
  // The torrent an incoming peer connection names, under the core lock:
  // the first transfer in list order that holds it; finding one is data
  // activity. None while transfer is not allowed.
  std::shared_ptr<BaseTorrentFile> FindTorrentFile(std::span<const uint8_t> hash);
  // The speed schedule's holds (a limit of 0), stored and copied into the
  // state of every transfer that is not a service folder. On the core
  // message thread or under the core lock.
  void SetUploadBlockedBySchedule(bool blocked);
  void SetDownloadBlockedBySchedule(bool blocked);
  bool IsUploadBlockedBySchedule() const { return upload_blocked_by_schedule_; }
  bool IsDownloadBlockedBySchedule() const { return download_blocked_by_schedule_; }
  // The user's own folders: the sync folders that are not service folders,
  // and the size figures summed over the transfers that are not.
  size_t CountUserFolders() const;
  // The sync folders in selective sync.
  size_t CountSelectiveFolders() const;
  FolderSizeStats GetFolderSizeTotal() const;
  // Run by Start: builds the feedback reports' controller (the log and
  // report uploader) with disk_io_ when there is none yet, and shows its
  // active report among the notifications.
  void CreateFeedbackSender();
  // Null before Start and once the manager goes.
  FeedbackController* GetFeedbackController() const { return feedback_controller_.get(); }


 private:
  // See AreTransfersAllowed.
  std::atomic<bool> transfers_allowed_{true};
  int64_t last_data_activity_ = 0;
  bool network_reload_in_progress_ = false;
  TransferCounters transfer_totals_;
  bool syncing_ = false;
  void CreateCoreServices();
  // Takes the HTTP client back from the cloud connections and destroys it
  // here once none holds it (cloud/cloud_http_client.h).
  void ReleaseHttpPool();
  void CreateDiskIOCache();
  // The state read from vavo.dat (with its ".new" fall-back), kept until
  // LoadState; none when the file is missing or unusable.
  void ReadStateFile();
  // Sets a fresh PeerID, keeps it in the "peer_id" setting and logs it.
  void MakeNewPeerId();
  // Writes the settings file and vavo.dat, each with its own safe save, so
  // that a new PeerID is on disk before anything uses it: a run that ends
  // without its later saves (killed, power lost) must not come back as
  // another device. The caller names itself in the failure's log line.
  void SaveNewIdentity(const char* caller);
  // Completes a record holding "d" and the body with "stat" and the closing
  // e, and writes it with the backup-and-rename writer.
  bool WriteStateFile(VavoSerializer* record);
  // The outcome of reading or writing vavo.dat: logged when it failed, and
  // told to the error registry.
  void ReportStateFile(bool succeeded);
  // vavo.dat's "folders": each restores itself through a folder object of
  // its "folder_type", has its leftover temporary files cleaned and is
  // registered when it loaded; the load progress follows.
  void LoadFolders(const BencodedDict& state) ZUZA_REQUIRES(g_core_lock);
  // vavo.dat's "access_requests": requests without a requested permission
  // are dropped at load.
  void LoadAccessRequests(const BencodedDict& state) ZUZA_REQUIRES(g_core_lock);
  void SaveAccessRequests(VavoSerializer* out) const ZUZA_REQUIRES(g_core_lock);
  // Announces the requests as deleted.
  void NotifyDeletedAccessRequests(const std::vector<std::shared_ptr<AccessRequest>>& removed);
  void HandAgentTagsToTransfers() ZUZA_REQUIRES(g_core_lock);
  // Unloads every transfer and torrent and saves vavo.dat; the destructor's
  // middle.
  void DoShutdown();
  // Ticks the torrent controller until its last torrent has gone. The ticks
  // run under the guard's core lock; between rounds it is let go, so that
  // the core message thread completes the work that still holds torrents.
  void WaitForTorrentsUnloaded(CoreLock& lock);
  // Until the usage statistics' requests are done (Stat::IsDone).
  void WaitForUsageStatistics(CoreLock& lock);

  // CoreListenerFanOut: every registered transfer's own list follows the
  // global one.
  void AddToTransfers(const CoreListenerEntry& entry) override ZUZA_REQUIRES(g_core_lock);
  void RemoveFromTransfers(VavoCoreListener* listener) override ZUZA_REQUIRES(g_core_lock);

  std::shared_ptr<VavoConfig> config_;
  // Applies config_; registered with the core for as long as config_ is the
  // current record.
  std::unique_ptr<VavoConfigApplier> config_applier_;
  std::unique_ptr<BencodedDict> loaded_state_;
  std::string device_name_;

  PauseReasons stop_sources_;
  PauseReasons pause_sources_;
  // What folder transfers read of the sources above, installed while the
  // manager lives.
  std::unique_ptr<ManagerTransferHost> transfer_host_;
  // ValidateFolderPath as the rules the folder locations are judged by,
  // handed to the transfers through transfer_host_.
  class PathRules final : public FolderPathRules {
   public:
    explicit PathRules(const VavoManager& manager) : manager_(manager) {}
    bool ValidateFolderPath(std::string_view path, FolderPathPurpose purpose,
                            std::string* leads_to) const override;

   private:
    const VavoManager& manager_;
  };
  const PathRules path_rules_{*this};

  ByteVector last_saved_state_ ZUZA_GUARDED_BY(g_core_lock);
  // Seconds clock; none when ScheduleSaveState asked for the next tick.
  std::optional<int64_t> last_periodic_save_ ZUZA_GUARDED_BY(g_core_lock) = 0;

  ThreadRecord message_thread_record_;
  bool message_thread_started_ = false;

  bool core_ready_notified_ ZUZA_GUARDED_BY(g_core_lock) = false;
  bool state_loaded_ = false;
  // Read by the network thread.
  std::atomic<bool> shutting_down_{false};

  std::string directory_root_ ZUZA_GUARDED_BY(g_core_lock);
  DirectoryRootPolicy directory_root_policy_ ZUZA_GUARDED_BY(g_core_lock) = DirectoryRootPolicy::kAll;
  std::vector<std::string> permitted_locations_ ZUZA_GUARDED_BY(g_core_lock);

  mutable std::mutex webui_processor_mutex_;
  std::shared_ptr<WebuiActionProcessor> webui_processor_;  // guarded by webui_processor_mutex_

  mutable std::mutex event_id_mutex_;
  uint64_t event_counter_ = UINT64_MAX;

  std::shared_ptr<UserIdentity> user_identity_ ZUZA_GUARDED_BY(g_core_lock);
  TagMap agent_tags_;

  std::shared_ptr<DiskIOCache> disk_io_cache_;
  std::shared_ptr<RunContext> run_context_;
  // Made by the constructor and installed in the run context (weakly); its
  // torrents have gone by the end of the shutdown.
  std::shared_ptr<TorrentController> torrent_controller_;
  std::shared_ptr<DiskIO> disk_io_;
  std::shared_ptr<WorkerPool> worker_pool_;
  // The HTTP client pool and the push proxy's poster over it: made with the
  // core services, suspended around network reloads, gone at shutdown
  // before the network thread and the worker pool. Shared with the cloud
  // connections through their leases (cloud/cloud_http_client.h); the
  // manager keeps the last reference and destroys it on its own thread.
  std::shared_ptr<HttpConnectionPool> http_pool_;
  std::unique_ptr<PushProxyHttpPoster> push_proxy_poster_;
  std::shared_ptr<HashingBudget> hashing_budget_;
  // Made by Start; goes once the core message thread, where its jobs
  // complete, has stopped.
  std::shared_ptr<ScriptLauncher> script_launcher_;
  // The history events' source; the layers below reach it through the run
  // context.
  const std::shared_ptr<HistoryReporter> history_reporter_ = std::make_shared<HistoryReporter>();
  // Its events of the core notifications, for the manager's lifetime.
  const std::unique_ptr<HistoryCoreEvents> history_core_events_ =
      std::make_unique<HistoryCoreEvents>(history_reporter_);
  std::vector<std::shared_ptr<BaseTransfer>> transfers_ ZUZA_GUARDED_BY(g_core_lock);
  // Reads transfers_ (and, for the resource monitor, the loaded torrents of
  // torrent_controller_) for the statistics, the history, the resource
  // monitor and the global file storage, all made after it.
  FolderViews folder_views_{transfers_, torrent_controller_};
  std::vector<BaseTransfer*> sync_folders_ ZUZA_GUARDED_BY(g_core_lock);
  std::vector<BaseTransfer*> transfer_jobs_ ZUZA_GUARDED_BY(g_core_lock);
  FolderObjectMaker folder_object_maker_;
  ManagementAgentMaker management_agent_maker_;
  std::shared_ptr<ManagementAgent> managed_client_;
  LoadProgress load_progress_ ZUZA_GUARDED_BY(g_core_lock);
  // Their folder pointers are cleared (or pending ones dropped) by
  // RemoveFolder before the folder goes.
  std::vector<std::shared_ptr<AccessRequest>> access_requests_ ZUZA_GUARDED_BY(g_core_lock);
  // Seconds clock of the last expired-jobs clean-up.
  int64_t last_purge_time_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  // Written by the tick, read by any thread.
  std::atomic<uint32_t> download_speed_{0};
  std::atomic<uint32_t> upload_speed_{0};
  // The manager's answers to the services below it; made first, since the
  // services made next keep them.
  ManagerFeedbackHost feedback_host_{*this};
  ManagerEventNotificationsHost event_notifications_host_{*this};
  ManagerTransferEventsHost transfer_events_host_{*this};
  // Reads the members above through SessionStatHost.
  const std::unique_ptr<SessionStatController> session_stats_;
  const std::unique_ptr<EventNotificationsController> event_notifications_;
  // Made by Start; goes under the core lock before the folders, while the
  // threads its requests and jobs use still run.
  std::unique_ptr<FeedbackController> feedback_controller_;
  // The controller's host reads the manager's state, identity, name and
  // folder list.
  const std::unique_ptr<ManagerMasterFolderHost> master_folder_host_;
  const std::unique_ptr<MasterFolderController> master_folder_controller_;
  // Made with the manager, started by Start, saved and stopped when the
  // manager goes.
  const std::unique_ptr<VavoLogController> history_;
  // Ticked by SecondsTick; its checks read the manager through the sources
  // it owns.
  const std::unique_ptr<CoreState> core_state_;
  // Stopped by the shutdown; its posted refresh holds it weakly.
  const std::shared_ptr<EntryController> entry_controller_;
  // From Start until the core message thread, which completes its jobs, has
  // stopped; it listens to the core until shutdown.
  std::unique_ptr<SystemResources> system_resources_;
  // Made last by Start; stopped as destruction begins, let go of once the
  // core message thread has stopped (its queued jobs may hold it longer).
  std::shared_ptr<GlobalFileStorage> global_file_storage_;

  bool upload_blocked_by_schedule_ = false;
  bool download_blocked_by_schedule_ = false;
  // Acts through the switches above and the pause sources, so it goes
  // before them.
  const std::unique_ptr<SpeedScheduler> speed_scheduler_;
  std::atomic<VavoNotificationSink*> notification_sink_{nullptr};
  std::atomic<DesktopUISink*> desktop_ui_{nullptr};
  bool ui_shown_ = false;
  int64_t ui_shown_time_ = 0;
  // Reads the manager, the sink and the desktop interface; goes first.
  const std::unique_ptr<VavoDesktopLogic> desktop_logic_;
};

// Builds the manager; a second one while one exists is a fatal assertion.
// Main thread, before other threads use the core.
void CreateVavoManager();
// Null before creation and after destruction.
VavoManager* GetVavoManager();
// Destroys the manager, then every listener record left in the global core
// listener list. Main thread, once, at exit.
void DestroyVavoManager();

// For the main loop: vavo.dat has been loaded; the wall-clock second at which
// loading met a stored version other than this one (0 when it did not).
bool IsManagerStateLoaded();
int64_t GetVersionChangeTime();

// "Last used callback is '<name>' 0x<address>" of the core listener called
// last, in a static buffer; "" without a manager or a recorded call. Runs at
// crash time: it allocates nothing.
const char* GetLastCallbackText();

}  // namespace zuza
