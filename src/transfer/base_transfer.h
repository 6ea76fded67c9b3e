#pragma once
// BaseTransfer: one shared folder or agent transfer job, the owner of what the
// folder's state, errors and warnings read: its key, its own settings under
// the creator's store, its listeners, its files controller, its peer records,
// the table of what the peers hold of its files, and its folder state.
// Folder kinds and transfer jobs derive from it.
//
// Ownership: the transfer owns its run context (a copy of the creator's whose
// settings are the transfer's own store), its listener list, its tasks, its
// availability table and its folder state; the key, access list, files
// controller and peers are shared. The files controller and the peers' links
// go at Shutdown (run by the destructor at the latest); the folder state
// forgets its owner before anything else goes.
// Threads: the core message thread, under the core lock; no lock of its own.
// Start, Stop and DisconnectAll take the core lock themselves; the speed
// meter has its own.
//
// Life: constructed (no key, no files controller), initialised (Init or
// LoadState: key, files controller, pause and stop state), then started,
// stopped or paused (the folder state's stopped flag and pause bits), removed
// (Remove), shut down (Shutdown) and destroyed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "core/scheduled_task.h"
#include "core/tag_callback_registry.h"
#include "core/tag_map.h"
#include "discovery/vavo_discovery_callback.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/torrent_kind.h"
#include "file_jobs/traffic_stat_listener.h"
#include "files/folder_location.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "peer_messaging/concurrent_merge_controller.h"
#include "peer_messaging/peer_message_connection_callback.h"
#include "peers/peer_owner.h"
#include "peers/vavo_peer.h"
#include "platform/path_macros.h"
#include "platform/speed_meter.h"
#include "platform/vavo_error.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_size_stats.h"
#include "transfer/peer_stats.h"
#include "transfer/transfer_counters.h"
#include "transfer_errors/error_reporter.h"

namespace zuza {

class BaseTorrentFile;
class BencodedDict;
class DiscoverySettings;
class DiskIO;
class FolderState;
class FolderUser;
class FolderUsersController;
class UserIdentity;
enum class FolderAccessType : int32_t;
class JobActivityMonitor;
class KnownHosts;
class PeerConnection;
class PeerMessageConnection;
class PeersPolicy;
class TransferEventHandler;
class TunnelledSocketOpener;
class VavoDiscovery;
class VavoDiscoveryStateListener;
class VavoFolderMergeController;
class VavoSerializer;
struct AppliedAvailability;
struct FolderCreateParams;
struct FolderLink;

class BaseTransfer : public ErrorReporter<static_cast<ErrorScope>(0)>,
                     public TransferSettings::CallbackListener,
                     public FolderACLListener,
                     public FilesControllerListener,
                     public VavoDiscoveryCallback,
                     public PeerMessageConnectionCallback,
                     public PeerOwner,
                     public TrafficStatListener {
 public:
  enum class TransferType : int32_t { kFolder = 0, kTransferJob = 1, kAgentJob = 2 };
  // "folder", "transfer", "workflow"; "invalid" for any other value.
  static std::string_view TransferTypeName(TransferType type);

  // key may be empty (a folder still waiting for its key).
  BaseTransfer(const RunContext& creator, std::shared_ptr<FolderKey> key);
  ~BaseTransfer() override;
  BaseTransfer(const BaseTransfer&) = delete;
  BaseTransfer& operator=(const BaseTransfer&) = delete;

  virtual TransferType GetTransferType() const = 0;
  // Every transfer job of the management agent, not folders.
  bool IsTransferJob() const { return GetTransferType() != TransferType::kFolder; }
  // Kept out of the history and the user's lists: service folders, and a
  // folder waiting for its removal.
  virtual bool IsHidden() const { return IsServiceFolder() || IsPendingDelete(); }
  // What the user sees as the transfer's name: a folder's path; a transfer
  // job answers its user-interface name.
  virtual std::string GetDisplayName() const { return GetPath(); }
  // A transfer job's "job_type" (4: a master share-files job); empty for
  // folders.
  virtual std::optional<int32_t> GetJobType() const;
  // Whether the folder waits for its removal; never for a job.
  virtual bool IsPendingDelete() const;
  // A transfer job's TransferJobState (11: EXPIRED); empty for folders.
  virtual std::optional<int32_t> GetJobState() const;

  // The transfer's 64-bit id ("folder_id" of a folder).
  uint64_t GetId() const { return id_; }
  // The events log follows the new id.
  void SetId(uint64_t id);
  // A folder's path as stored; a transfer job's local path, which may be
  // empty.
  const std::string& GetPath() const { return path_; }
  void SetPath(std::string path) {
    ZUZA_DCHECK_CORE_LOCKED();
    path_ = std::move(path);
  }

  const std::shared_ptr<FolderKey>& GetKey() const { return key_; }
  // What "%O" prints for the folder: its key, or the stub without one.
  const StringSerializable& GetLogKey() const;
  const std::shared_ptr<TransferSettings>& GetSettings() const { return run_context_->settings(); }
  const std::shared_ptr<RunContext>& GetRunContext() const { return run_context_; }
  CoreListenerList& GetListeners() { return listeners_; }
  // The own list's registration and removal, under the global list's rules.
  bool AddListener(const CoreListenerEntry& entry) {
    ZUZA_DCHECK_CORE_LOCKED();
    return listeners_.Add(entry);
  }
  bool RemoveListener(VavoCoreListener* listener) {
    ZUZA_DCHECK_CORE_LOCKED();
    return listeners_.Remove(listener);
  }

  // The text the creator gave the folder to show beside it.
  const std::string& GetDisplayText() const { return display_text_; }
  void SetDisplayText(std::string text) ZUZA_REQUIRES(g_core_lock) { display_text_ = std::move(text); }
  // The key's share id; empty without a key.
  const ByteVector& GetShareId() const;
  // Has a key whose share id is the bytes.
  bool HasShareId(std::span<const uint8_t> share_id) const;
  // Orders the manager's lists, highest first.
  int32_t GetPriority() const { return priority_; }
  void SetPriority(int32_t priority) { priority_ = priority; }
  // The kind of folder object the manager made ("folder_type": 0 a sync
  // folder, 1 the my-devices folder, 3 a folder of an agent job).
  int32_t GetFolderType() const { return folder_type_; }
  void SetFolderType(int32_t type) { folder_type_ = type; }
  // A folder derived from an origin folder in this process, under a device
  // id of its own.
  bool IsInProcessCopy() const { return in_process_copy_; }
  bool IsArchive() const { return archive_; }
  void SetArchive(bool archive) { archive_ = archive; }
  // Lies inside another folder, or holds one.
  bool IsNested() const ZUZA_REQUIRES(g_core_lock) { return nested_; }
  void SetNested(bool nested) { nested_ = nested; }
  // The mode the files controller reports (0 read/write, 1 read-only, 2 to
  // 4 special folders); none without a controller.
  std::optional<int32_t> GetFolderMode() const;
  // A share-files job that expired longer ago than its
  // "keep_expired_transfer_days"; never a folder or another job.
  virtual bool IsExpired() const ZUZA_REQUIRES(g_core_lock) { return false; }

  // What the manager's registry asks of a folder object it made; the folder
  // kinds implement them. The three initialisations leave their outcome in
  // the folder state's last error code: a transfer that is no folder reports
  // SE_SM_INVALID_FOLDER_TYPE. A link's folder shows pretty_path.
  virtual void InitWithKey(const FolderLocation& location, const FolderCreateParams& params,
                           bool secret_generated);
  virtual void InitManaged(const FolderLocation& location, const FolderCreateParams& params)
      ZUZA_REQUIRES(g_core_lock);
  virtual void InitFromLink(const FolderLocation& location, const std::string& pretty_path,
                            const FolderLink& link, bool force, bool link_option) ZUZA_REQUIRES(g_core_lock);
  // The dictionary is the complete set of the transfer's own settings: a
  // setting it names is applied, one the transfer holds a value of its own
  // for and it does not name returns to its inherited value. The result ORs
  // the class masks of the settings whose value changed (kConnectionSettingClass
  // for those that govern peer connections).
  static constexpr uint32_t kConnectionSettingClass = 0x02;
  virtual uint32_t ApplySettings(const BencodedDict& settings);
  // The text of a share-files job; nothing for other transfers.
  virtual void UpdateText(std::string_view text) ZUZA_REQUIRES(g_core_lock);
  // Flags the folder as an in-process copy of the origin; folder kinds
  // also keep its transports in the process.
  virtual void MakeInProcessCopy(const BaseTransfer& origin);
  // Refused (SE_OPERATION_DENIED) for archive folders and for transfers
  // that are no sync folder. manual: asked by the user (web UI, API, the
  // management agent) rather than by the program itself. done (may be
  // empty) runs once the folder is in the mode asked for.
  virtual VAVO_ERROR SetSelectiveVavoMode(bool on, bool manual, std::function<void()> done);
  // Tells the own listeners OnTransferRemoved (with from_all_devices) and,
  // with a files controller, unloads the folder's torrents and starts the
  // controller's clean-up of the folder (keeping the files unless
  // delete_files). Answers whether the transfer may go now.
  virtual bool Remove(bool from_all_devices, bool delete_files);

  // The manager's agent tags changed: the tag conditions are evaluated
  // (ApplyTags).
  virtual void OnAgentTagsChanged(const TagMap& tags) { ApplyTags(tags); }

  // Initialisation, once, after construction. Init: a transfer made for the
  // first time with its key (refused without a valid one:
  // SE_SM_INVALID_SECRET on scope 1); InitNew: the same with the key already
  // in place. LoadState: a transfer restored from its saved record. False
  // leaves the transfer to be discarded.
  bool Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
            std::span<const CoreListenerEntry> listeners, bool create_flag);
  bool InitNew(std::shared_ptr<DiskIO> disk_io, std::span<const CoreListenerEntry> listeners,
               bool create_flag);
  bool LoadState(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io);
  // Adds each entry as AddListener does.
  void CopyListeners(std::span<const CoreListenerEntry> listeners);

  // The saved record: SaveState writes its keys into a dictionary the
  // caller opened; Serialize writes the whole dictionary. False when the
  // access list could not be written (the record is then incomplete).
  virtual bool SaveState(VavoSerializer& out) const ZUZA_REQUIRES(g_core_lock);
  bool Serialize(VavoSerializer& out) const;

  // Running state. Start with force always logs; without it only a stopped
  // transfer starts. Stop with keep_state leaves the stopped flag alone.
  virtual void Start(bool force);
  virtual void Stop(bool keep_state);
  // Reasons are FolderState::PauseReason bits; only the change from no
  // reason to some reason (and back) has effects.
  virtual void Pause(uint32_t reasons, std::string_view text);
  virtual void Unpause(uint32_t reasons);
  // Drops the discovery and marks every peer disconnected. Takes the core
  // lock.
  void DisconnectAll();
  // Tells the torrent controller to unload every torrent of the key's share
  // id; nothing without a key or a controller.
  void UnloadAllTorrents() ZUZA_REQUIRES(g_core_lock);
  // DisconnectAll, then discovery again once the files controller is ready.
  void Restart();
  // Releases the files controller and the peers' links; run by the
  // destructor and by folder kinds before they go.
  void Shutdown();

  // VavoDiscoveryCallback: the folder's discovery reports here, on the core
  // message thread. A found device gets its record (kept until it is
  // removed or expires) with its state task; a lost one keeps its record,
  // reset to no address. An incoming stream from a device with a record is
  // told apart by its first bytes: a folder message connection, an
  // ordinary peer-wire connection, or a direct-torrent login.
  void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                   const ByteVector& certificate_name, bool encrypted_peer) override;
  void OnPeerLost(const PeerID& peer) override;
  void OnConnectionError(const PeerID& peer, const SockAddr& address, TRANSPORT transport, VAVO_ERROR code,
                         std::string_view message) override ZUZA_REQUIRES(g_core_lock);
  void OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) override;
  // Null until the discovery starts and after DisconnectAll.
  VavoDiscovery* GetDiscovery() const { return discovery_.get(); }

  // A connection attempt to the peer failed with the code and text.
  virtual void OnPeerConnectError(const PeerID& peer, VAVO_ERROR code, std::string_view text);
  // The folder's access may have been revoked: with no connected, admitted
  // peer left the folder records SE_FS_ACCESS_REVOKED and disconnects.
  void OnAccessRevoked();
  // The shared record of the peer; null when none.
  std::shared_ptr<VavoPeer> FindPeer(const PeerID& id) const override;
  // Drops the record on the user's request; an unknown id does nothing.
  void RemovePeer(const PeerID& id);
  // Once a second: drops every record without an address that has been idle
  // for longer than "peer_expiration_days" (wall clock).
  void ExpirePeers() ZUZA_REQUIRES(g_core_lock);
  // Some device has had a record since the transfer was made.
  bool HavePeersBeenSeen() const { return peers_seen_; }

  // Records the folder's error of the scope (code 0 clears the scope's
  // errors) in the folder state, on the core message thread. Every call is
  // passed on, a repeated one too.
  void ErSetError(ErrorScope scope, VAVO_ERROR code, bool force, std::string text);

  // Whether the transfer still has work.
  virtual bool IsActive() const ZUZA_REQUIRES(g_core_lock) { return true; }
  // Whether the manager's global pause and stop sources pass this transfer
  // by.
  virtual bool IgnoresGlobalPause() const { return false; }
  virtual bool IsOwner() const = 0;
  // Kept by the system for its own use rather than the user's files; the
  // manager's counts and schedule blocks pass such folders by.
  virtual bool IsServiceFolder() const { return false; }
  // The torrent of this transfer that the hash names; null when
  // none. No transfer holds torrents until the torrent controller keeps
  // them per share.
  virtual std::shared_ptr<BaseTorrentFile> FindTorrentFile(std::span<const uint8_t> /*hash*/) const
      ZUZA_REQUIRES(g_core_lock) {
    return nullptr;
  }

  // The once-a-second work (the manager calls it for every transfer).
  virtual void ScheduleStateVavoWithPeers();
  // Speeds, transferred bytes and ETAs from the discovery and the speed
  // meter; listeners hear of changed speeds.
  void UpdateSpeeds();
  // The "indexing" flag; listeners hear of a change.
  void UpdateBusyFlag();
  bool ShouldPrioritizeInitialIndexing() const;
  // Reports the worker jobs the activity monitor finds stuck (scope 8).
  void CheckStuckJobs();
  // True without a files controller; else whether it finished loading.
  bool IsFilesControllerLoaded() const ZUZA_REQUIRES(g_core_lock);
  // A loaded files controller rechecks its locked files at once.
  void RecheckLockedFiles();
  // Removes the files controller's errors (scope 7); whether there was one.
  bool ClearFilesControllerError();
  void ScheduleChangeStrategy(const char* reason) ZUZA_REQUIRES(g_core_lock) {
    change_strategy_task_.Schedule(reason);
  }
  // Evaluates the tag conditions with the device's tags; a watched tag the
  // map lacks counts as empty.
  void ApplyTags(const TagMap& tags);
  // The files controller changed the number of pieces the local copy of
  // the file has; previous is that number before, none when unknown.
  void OnHavePiecesChanged(VavoFileEntry& entry, std::optional<uint32_t> previous);

  // Saved fields.
  const std::string& GetJobIdField() const ZUZA_REQUIRES(g_core_lock) { return job_id_; }
  void SetJobIdField(std::string job_id) {
    ZUZA_DCHECK_CORE_LOCKED();
    job_id_ = std::move(job_id);
  }
  // The management agent's id of the transfer: the stored job id, else the
  // key's share id in lower-case hexadecimal, else empty.
  virtual std::string GetJobId() const;
  // Stores the job id and hands it to the events log.
  virtual void SetJobId(std::string job_id);
  const std::string& GetStatusTextField() const { return status_text_; }
  void SetStatusTextField(std::string text) {
    ZUZA_DCHECK_CORE_LOCKED();
    status_text_ = std::move(text);
  }
  // The status shown to the user: the stored status text when there is
  // one; else "error", "loading", "indexing" or "paused" by the first state
  // that applies; else empty.
  virtual std::string GetStatusText() const;
  // Stores a changed text; listeners hear the status changed.
  void SetStatusText(std::string text);
  // The status code the user interfaces and the API show, from the counters
  // and the peer figures of the last UpdatePeersStat. Never synced while
  // data is known to be missing.
  virtual TransferStatusCode GetTransferStatus() const;
  // The code after the stopped, paused, never-connected and no-peer
  // answers: what the transfer's data is doing with its peers.
  TransferStatusCode GetDetailedTransferStatus() const;
  // Whether data may move now. A transfer job holds it back while its
  // scripts run.
  virtual TransferAllowance IsTransferAllowed() const ZUZA_REQUIRES(g_core_lock) {
    return TransferAllowance{};
  }
  // Percent of the selected data on disk (0 to 100; 100 only while no byte
  // is known to be missing) and percent of the upload done.
  uint32_t GetDownloadProgress() const;
  int32_t GetUploadProgress() const;
  // The user interface's name of the transfer.
  virtual std::string GetName() const { return ui_name_; }
  void SetUiName(std::string name);
  const std::string& GetMetadata() const { return metadata_; }
  void SetMetadata(std::string metadata) {
    ZUZA_DCHECK_CORE_LOCKED();
    metadata_ = std::move(metadata);
  }
  bool IsLocalVavo() const { return local_vavo_; }
  int64_t GetDateAdded() const { return date_added_; }
  int64_t GetStartId() const { return start_id_; }
  // Only a positive id is kept.
  void SetStartId(int64_t start_id) {
    ZUZA_DCHECK_CORE_LOCKED();
    if (start_id > 0) start_id_ = start_id;
  }
  // The path macro values a console folder was made with; its later paths
  // are checked against them.
  const PathMacros& GetPathMacroValues() const ZUZA_REQUIRES(g_core_lock) { return path_macro_values_; }
  void SetPathMacroValues(PathMacros values) ZUZA_REQUIRES(g_core_lock) {
    path_macro_values_ = std::move(values);
  }
  const std::map<std::string, std::string>& GetPathPatterns() const { return path_patterns_; }
  void SetPathPattern(std::string key, std::string path) {
    ZUZA_DCHECK_CORE_LOCKED();
    path_patterns_[std::move(key)] = std::move(path);
  }
  int32_t GetMinAllowedInterface() const ZUZA_REQUIRES(g_core_lock) { return min_allowed_interface_; }
  void SetMinAllowedInterface(int32_t type) { min_allowed_interface_ = type; }
  const std::set<std::string>& GetAllowedSsids() const ZUZA_REQUIRES(g_core_lock) { return allowed_ssids_; }
  // True when the SSID was not allowed before.
  bool AddAllowedSsid(std::string ssid) {
    ZUZA_DCHECK_CORE_LOCKED();
    return allowed_ssids_.insert(std::move(ssid)).second;
  }
  // True when the SSID was allowed.
  bool RemoveAllowedSsid(const std::string& ssid) ZUZA_REQUIRES(g_core_lock) {
    return allowed_ssids_.erase(ssid) != 0;
  }
  void ClearAllowedSsids() ZUZA_REQUIRES(g_core_lock) { allowed_ssids_.clear(); }
  // Whether the transfer may run on a network of the interface type and
  // SSID: a type of at least the minimum interface is; below it, only a
  // network named among the allowed SSIDs (exact text).
  bool IsNetworkAllowed(int32_t type, std::string_view ssid) const;

  const TransferCounters& GetCounters() const { return counters_; }
  TransferCounters& GetCounters() { return counters_; }
  const FolderSizeStats& GetSizeStats() const { return size_; }
  FolderSizeStats& GetSizeStats() { return size_; }
  const FolderSizeStats& GetAccumulatedSizeStats() const { return size_accum_; }
  FolderSizeStats& GetAccumulatedSizeStats() { return size_accum_; }
  SpeedMeter& GetSpeedMeter() { return speed_meter_; }
  bool IsBusy() const { return busy_; }
  // Moving data or holding loaded torrents, as of the last second.
  bool HasActivity() const { return active_; }
  const std::shared_ptr<FolderACL>& GetACL() const { return acl_; }
  const std::shared_ptr<JobActivityMonitor>& GetActivityMonitor() const { return activity_monitor_; }
  TagCallbackRegistry& GetTagConditions() { return tag_conditions_; }
  // Passed to every files controller made from now on.
  void SetFilesControllerFlag(bool flag) { files_controller_flag_ = flag; }
  // The file whose download failed for exceeding the file system's size
  // limit; the first such failure only.
  void SetFileTooLarge(VavoFileEntry* entry, uint64_t size);
  const VavoFileEntryRef& GetFileTooLarge() const { return file_too_large_; }
  // The entry that could not be written for lack of space, and the bytes it
  // needs.
  void SetPendingDiskSpace(VavoFileEntry* entry, uint64_t bytes);
  const VavoFileEntryRef& GetPendingDiskSpace() const { return pending_disk_space_; }

  // Makes the files controller with CreateFilesController and puts it in
  // place of the current one (also when none is made), adopted.
  void RecreateFilesController(bool create_flag);
  // Puts the controller in place of the current one as the transfer's own:
  // the transfer becomes its listener, it takes the files-limit exemption
  // and the access list's files.
  void AdoptFilesController(std::shared_ptr<VavoFilesController> controller) ZUZA_REQUIRES(g_core_lock);
  // Drops the files controller with what refers into it.
  void ReleaseFilesController();

  // TransferSettings::CallbackListener.
  void OnSettingChanged(size_t id, const TransferSettings::BaseVal* value,
                        const TransferSettings::BaseVal* previous) override ZUZA_REQUIRES(g_core_lock);

  // Settings application and local sync mode.
  // Rebuilds the "pause_if" tag condition from the folder's "pause_if" text
  // ("tag=value"; a text without "=" removes the condition and so ends a
  // pause by tag).
  void ProcessPauseIfSetting() ZUZA_REQUIRES(g_core_lock);
  // Forces the folder's transports to "inproc" and its tracker, LAN search
  // and relay off, each read-only in the folder's store; a value already
  // read-only is logged and left.
  void EnableLocalVavoMode();
  // The "priority_peers" reaction: the list rebuilt from the ";"-separated
  // ids (the device's own id and unreadable pieces left out).
  void ApplyReferencePeers(std::string_view text, std::optional<std::string_view> previous);
  const std::vector<PeerID>& GetPriorityPeers() const { return priority_peers_; }
  // The transfer's servers, which the management agent names (their peer
  // records carry the server flag); empty otherwise. The statistics pass
  // tells the listeners OnUploadFinished when the bytes still to upload to
  // the peers flagged as servers fall to 0 while the list is not empty.
  const std::vector<PeerID>& GetServers() const { return servers_; }
  void SetServers(std::vector<PeerID> servers) {
    ZUZA_DCHECK_CORE_LOCKED();
    servers_ = std::move(servers);
  }
  // The level the transfer's event log writes at ("transfer_events_logging_level",
  // anything above 5 raised to 7).
  int32_t GetEventLogLevel() const { return event_log_level_; }
  // The transfer's own events log, made with the transfer and destroyed
  // with it; the manager hands it the history events.
  TransferEventHandler& GetEventHandler() const { return *event_handler_; }
  DiscoverySettings& GetDiscoverySettings() { return *discovery_settings_; }
  KnownHosts& GetKnownHosts() { return *known_hosts_; }
  // Writes the known-hosts list, as changed in place, to the folder's
  // folder_defaults.known_hosts text, which a restart reads it back from.
  // Whether the folder uses its known hosts stays as it was.
  void StoreKnownHosts();
  const std::shared_ptr<PeersPolicy>& GetPeersPolicy() const { return peers_policy_; }
  // FolderACLListener.
  void OnACLChanged() override;
  void OnACLUsersChanged(const ACLUserIds& users) override;
  // The folder's members as its access list stands now; null unless the
  // folder key is certificate-managed. A new snapshot on every call.
  std::shared_ptr<FolderUsersController> CreateUsersController() const;
  // Gives a member of a certificate-managed folder another access type
  // through the folder's users; the folder kind hears of a change. False,
  // nothing changed, when the users refuse it or the folder has none.
  bool SetUserAccessType(FolderUser& user, FolderAccessType type);
  // This device's identity for its own id; else the identity the host
  // knows for the user id of the peer's record; none without either.
  std::shared_ptr<UserIdentity> GetPeerIdentity(const PeerID& peer) const;

  // Schedules peer connections; runs at most once per
  // "connect_more_peers_interval" seconds.
  ScheduledTask& GetConnectMorePeersTask() { return connect_more_peers_task_; }

  // Empty until the folder has made its controller.
  const std::shared_ptr<VavoFilesController>& GetFilesController() const { return files_controller_; }
  // Runs task over the files controller once its tree has loaded: at once
  // when the controller is initialised, else when it reports that it is,
  // before the transfer's listeners hear of it. Without a controller the
  // task is dropped. A restored folder loads its tree in the background:
  // work on the saved entries waits for them here.
  void WhenFilesLoaded(std::function<void(VavoFilesController&)> task);

  // PeerOwner. A folder without its state yet counts as having errors: its
  // files are not offered before it is set up.
  bool IsFreeOfCriticalErrors() const override ZUZA_REQUIRES(g_core_lock);
  std::shared_ptr<VavoFilesController> GetPeerFilesController() const override ZUZA_REQUIRES(g_core_lock) {
    return files_controller_;
  }
  void SetFilesController(std::shared_ptr<VavoFilesController> controller);

  // Highest priority first; equal priorities in no particular order.
  const std::vector<std::shared_ptr<VavoPeer>>& GetPeers() const { return peers_; }
  // Takes a record made elsewhere (restored from the saved record) into
  // the sorted list; its state task is made when discovery reports it.
  void AddPeer(std::shared_ptr<VavoPeer> peer);

  // A peer's report of one file, from the piece engine: have pieces and,
  // when known, their bitfield of (total + 7) / 8 bytes or more. Goes into
  // the controller's availability table (by peer slot and entry serial)
  // with the digest prefix of the bitfield, sets the entry's remote-copy
  // flags from the table and schedules the peer statistics.
  // Nothing before the files controller has completed its initialisation.
  void UpdatePeerFileInfo(const VavoPeer& peer, VavoFileEntry& entry, int32_t have,
                          std::optional<std::span<const uint8_t>> bits) override;

  // State notification and state sync with the peers
  // (base_transfer_state_sync*.cc). Each peer record's state task runs one
  // of the two bodies: the device of a pair with the smaller id notifies,
  // the other syncs. False when the task must run again a second later (a
  // request still pending, the merge limit reached, the files controller
  // busy).
  bool SendStateNotifyToPeer(const std::shared_ptr<VavoPeer>& peer);
  bool VavoStateWithPeer(const std::shared_ptr<VavoPeer>& peer);
  // PeerMessageConnectionCallback: the transfer's notify, sync and bad
  // signature connections, and the incoming ones, report here.
  void OnPeerMessageConnected(PeerMessageConnection* connection) override ZUZA_REQUIRES(g_core_lock);
  void OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) override;
  // Ends whatever exchange the connection carries: reads the merge's
  // results into the peer record, reschedules, and closes the connection.
  void FinishStateVavo(PeerMessageConnection* connection) ZUZA_REQUIRES(g_core_lock);
  // Refreshes the folder's warning about the peer's clock.
  void UpdatePeerTimeDiffWarning(const VavoPeer& peer) ZUZA_REQUIRES(g_core_lock);
  ConcurrentMergeController& GetConcurrentMerges() { return concurrent_merges_; }
  // Where the transfer opens its outgoing message connections: the
  // discovery; null without one.
  virtual TunnelledSocketOpener* GetMessageOpener() const ZUZA_REQUIRES(g_core_lock);

  // Runs UpdatePeersStat at most once per "update_peer_stat_interval"
  // seconds when scheduled.
  ScheduledTask& GetUpdatePeersStatTask() { return update_peers_stat_task_; }
  void ScheduleUpdatePeersStat(const char* reason) {
    ZUZA_DCHECK_CORE_LOCKED();
    update_peers_stat_task_.Schedule(reason);
  }
  // Nothing in flight: no merge running or waiting, the files controller's
  // queue idle, no torrent of the folder's share loaded. True without a
  // files controller.
  bool IsIdle() const;
  // The torrent controller holds torrents of the folder's share; false
  // without a key.
  bool HasLoadedTorrents() const ZUZA_REQUIRES(g_core_lock);

  // Peer statistics, connection limits and peer exchange
  // (base_transfer_peer_stats*.cc).
  // While "choke_peers" is on, once a second: keeps the number of unchoked
  // peers near what their download speeds justify, choking at most one per
  // call, and sizes every valid peer's download queue by its speed.
  void UpdateNumberOfActivePeers();
  // A peer listed other peers holding the file: connects the file to those
  // that are usable now. Nothing before the files controller has loaded.
  virtual void OnPexPeers(const VavoFileEntryRef& entry, const PeerID& sender, std::span<const PeerID> peers)
      ZUZA_REQUIRES(g_core_lock);
  // TrafficStatListener: any thread. Adds to the process's session totals
  // and to the transfer's speed meter.
  void OnBytesSent(uint64_t bytes) override;
  void OnBytesReceived(uint64_t bytes) override;
  // The last pass's record of the peer; null when the pass has not met it.
  const PeerStats* FindPeerStats(const PeerID& id) const {
    ZUZA_DCHECK_CORE_LOCKED();
    return peer_stats_.Find(id);
  }
  const PeerStatsTable& GetPeerStatsTable() const { return peer_stats_; }
  // The download and upload speeds (bytes per second) of the connection
  // the discovery keeps to the peer; none without one.
  struct ConnectionSpeeds {
    uint32_t down = 0;
    uint32_t up = 0;
  };
  virtual std::optional<ConnectionSpeeds> GetConnectionSpeeds(const VavoPeer& peer) const;
  // The same as the peer records of the user interfaces and the API show
  // them: the measured rates of the tunnels that carry file data to and from
  // the peer, 0 and 0 without a connection.
  ConnectionSpeeds GetPeerSpeeds(const VavoPeer& peer) const {
    return GetConnectionSpeeds(peer).value_or(ConnectionSpeeds{});
  }

 private:
  // Unchokes shuffled choked peers that could give data until unchoked
  // peers reach the limit; the new count of unchoked peers.
  uint32_t UnchokePeersUpToLimit(uint32_t unchoked) ZUZA_REQUIRES(g_core_lock);
  PeerStatsTable peer_stats_ ZUZA_GUARDED_BY(g_core_lock);

 public:

  const std::shared_ptr<FolderState>& GetFolderState() const { return folder_state_; }

  // Scheduled work and files-controller events (base_transfer_tasks.cc,
  // base_transfer_events.cc). The three tasks below read their intervals
  // from the settings each time they are armed: "reset_file_error_interval"
  // (both ResetFileError and ExpireFailedDownloads) and
  // "change_strategy_interval".
  ScheduledTask& GetResetFileErrorTask() { return reset_file_error_task_; }
  ScheduledTask& GetExpireFailedDownloadsTask() { return expire_failed_downloads_task_; }
  ScheduledTask& GetChangeStrategyTask() { return change_strategy_task_; }
  // Re-checks a disk-full condition: drive_fits answers whether the drive
  // of the device id can take the bytes (the system-resources monitor's
  // policy). Clears the condition once the space is there or the pending
  // entry has gone.
  void CheckDiskSpace(const std::function<bool(int64_t device_id, uint64_t bytes)>& drive_fits);
  uint64_t GetDiskSpaceNeeded() const { return disk_space_needed_; }
  // A file cannot be downloaded: it exceeds the file system's size limit.
  virtual void OnFileTooBig(VavoFileEntry* entry);

  // FilesControllerListener. The operations the folder kinds give their own
  // meaning have empty bodies here.
  void OnFilesControllerInitialized(VavoFilesController* controller) override ZUZA_REQUIRES(g_core_lock);
  void OnRootFolderEvent() override {}
  void OnLocalFileAdded(VavoFileEntry* entry) override;
  void OnLocalFileReplaced(VavoFileEntry* /*entry*/) override {}
  void OnLocalFileChanged(VavoFileEntry* entry) override;
  void OnLocalFileRemoved(VavoFileEntry* entry) override;
  void OnSelectedFileRemoved(VavoFileEntry* /*entry*/) override ZUZA_REQUIRES(g_core_lock) {}
  void OnLocalFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) override;
  void OnPeerFileEntryInserted(VavoFileEntry* entry) override;
  void OnEntryPiecesChanged(VavoFileEntry* entry, std::optional<uint32_t> previous_have) override
      ZUZA_REQUIRES(g_core_lock);
  void OnFileWantsDownload(VavoFileEntry* entry) override;
  void OnRemoteVersionInserted(VavoFileEntry* entry) override;
  void OnFileDownloaded(VavoFileEntry* entry, bool transferred) override;
  void OnConflictNameAssigned(VavoFileEntry* entry) override;
  void OnEntryPathConflict(VavoFileEntry* entry, std::string_view final_name) override
      ZUZA_REQUIRES(g_core_lock);
  void OnFileArchived(std::string_view path, const ByteVector& hash, uint64_t value) override
      ZUZA_REQUIRES(g_core_lock);
  void OnArchiveFileRemoved(const ByteVector& hash) override ZUZA_REQUIRES(g_core_lock);
  void OnPeriodicScanStarted(bool initial) override ZUZA_REQUIRES(g_core_lock);
  void OnPeriodicScanFinished() override ZUZA_REQUIRES(g_core_lock);
  void OnRemoteFileAdded(VavoFileEntry* entry) override;
  void OnRemoteFileChanged(VavoFileEntry* entry) override;
  void OnRemoteFileRemoved(VavoFileEntry* entry) override;
  void OnGotNewFilesFromRemote(VavoFileEntry* entry) override;
  void OnFolderEvent() override {}
  void OnRemoteIndexingFinished() override;
  void OnPathRemoved(std::string_view /*path*/, bool /*from_all*/) override ZUZA_REQUIRES(g_core_lock) {}
  void OnEntryLockStateChanged(VavoFileEntry* entry, uint8_t previous_flags) override;
  void OnEntryInvalidated(VavoFileEntry* entry) override;
  void OnInvalidatedEntryCleared(VavoFileEntry* entry) override;
  void OnInvalidatedFileCountChanged(int32_t /*invalidated_files*/) override {}
  void OnPeerConnectionChanged(VavoFileEntryRef entry, const PeerID& peer,
                               const PeerConnectionChange& change) override;
  void OnPeersListReceived(VavoFileEntryRef entry, const PeerID& sender,
                           std::span<const PeerID> peers) override;
  // Answered by IgnoresGlobalPause: a folder waiting for its removal, and
  // the service folders, get no disk-worker pool of their drive and no
  // traffic counting.
  bool IsDeletePending() const override ZUZA_REQUIRES(g_core_lock) { return IgnoresGlobalPause(); }
  void OnSelectiveVavoModeChanged(bool /*selective*/, bool /*manual*/) override {}
  void OnFileOperationFailed(std::string_view /*path*/, int32_t /*error_code*/,
                             std::string_view /*message*/) override {}
  void OnTorrentUnloaded(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) override;
  void OnTorrentError(BaseTorrentFile* torrent, const std::shared_ptr<BaseFileEntryError>& error) override;
  void OnNotEnoughDiskSpace(VavoFileEntry* entry, uint64_t unwritten) override;
  void OnBadFileSignature(const std::shared_ptr<VavoPeer>& peer, const VavoFileEntry& entry) override;
  uint32_t GetPriorityIndex() const override ZUZA_REQUIRES(g_core_lock) {
    return static_cast<uint32_t>(priority_);
  }
  // Folder kinds: the restore of a folder object from its record in the
  // manager's saved state, telling the listeners it loaded; false when the
  // object is not to be kept (always for a transfer that is no folder).
  virtual bool LoadFolderState(const BencodedDict& /*saved*/, std::span<const CoreListenerEntry> /*listeners*/,
                               std::shared_ptr<DiskIO> /*disk_io*/) {
    return false;
  }
  // Folder kinds: the disk I/O service the transfer was initialised with.
  const std::shared_ptr<DiskIO>& GetDiskIO() const { return disk_io_; }
  // A restored folder whose record lacks the date takes its directory's.
  void SetDateAdded(int64_t date_added) { date_added_ = date_added; }

 protected:
  // What a peer's availability record asks of this side, once it has been
  // read into the table: the files it would count as held without a content
  // hash are indexed in full, and with ignore_modified_files the entries
  // whose change on disk it ignores are marked so. Needs the files
  // controller.
  void ApplyAvailabilityRequests(const VavoPeer& peer, const AppliedAvailability& applied);

  // State sync hooks of the folder kinds. Entries a merge collected: by
  // default handed to the files controller.
  virtual void OnFilesFromRemote(std::vector<VavoFileEntry> entries, const std::shared_ptr<VavoPeer>& peer)
      ZUZA_REQUIRES(g_core_lock);
  // Fills the "extra" dictionary of an outgoing "root" or "get_root".
  virtual void OnSendPeerHandshake(const std::shared_ptr<VavoPeer>& /*peer*/, BencodedDict& /*extra*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // Reads a received "extra"; true asks to abort the sync.
  virtual bool OnRecvPeerHandshake(const std::shared_ptr<VavoPeer>& /*peer*/, const BencodedDict& /*extra*/)
      ZUZA_REQUIRES(g_core_lock) {
    return false;
  }
  // The peer's last sync error changed.
  virtual void OnPeerError(const std::shared_ptr<VavoPeer>& peer) ZUZA_REQUIRES(g_core_lock);
  // The tree's root hash; zeros of the key's hash length without one.
  ByteVector CurrentRootHash() const;
  // Takes the access list for the key and becomes its listener.
  void AdoptACL(std::shared_ptr<FolderACL> acl);
  // The "id" message of this device.
  void SendIdMessage(PeerMessageConnection& connection) ZUZA_REQUIRES(g_core_lock);
  std::unique_ptr<VavoFolderMergeController> CreateMergeController(PeerMessageConnection& connection,
                                                                   bool initiator);

  // A folder takes its key when it is initialised.
  void SetKey(std::shared_ptr<FolderKey> key) {
    ZUZA_DCHECK_CORE_LOCKED();
    key_ = std::move(key);
  }
  // The peer statistics pass.
  void UpdatePeersStat();
  // Between two passes: a wanted file that lacks data here raises the
  // missing bytes, and when a peer holds some of what is missing the
  // remaining bytes, to at least its own missing bytes, and that peer's
  // download potential. The next pass counts them exactly; until then the
  // status and the progress cannot read "synced" while the folder knows of
  // data it lacks.
  void CountMissingData(const VavoFileEntry& entry) ZUZA_REQUIRES(g_core_lock);
  // Connects the peers the folder needs.
  void ConnectMorePeers() ZUZA_REQUIRES(g_core_lock);

  // The folder kinds' files controller: for a new transfer, and from the
  // saved record.
  virtual std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag)
      ZUZA_REQUIRES(g_core_lock) = 0;
  virtual std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& saved)
      ZUZA_REQUIRES(g_core_lock) = 0;
  // Known hosts and discovery switches from the saved record.
  virtual void LoadDiscovery(const BencodedDict& saved) ZUZA_REQUIRES(g_core_lock);
  // Right after the settings are applied in InitNew and LoadState.
  virtual void OnSettingsLoaded() {}
  // At the end of a successful InitNew.
  virtual void ApplyDeleteToTrash() ZUZA_REQUIRES(g_core_lock) {}
  // SetUserAccessType changed a member's access type.
  virtual void OnUserAccessTypeChanged(const std::shared_ptr<UserIdentity>& /*identity*/,
                                       FolderAccessType /*before*/, FolderAccessType /*after*/) {}
  // The folder's access was just revoked.
  virtual void NotifyAccessChanged() ZUZA_REQUIRES(g_core_lock) = 0;
  // This device's own entries in the folder's access list changed and still
  // grant it access.
  virtual void NotifyAccessListChanged() ZUZA_REQUIRES(g_core_lock) = 0;
  // The access list changed: invitations it no longer backs go.
  virtual void RemoveExpiredInvites() = 0;
  // Under the core lock: starts the folder's discovery.
  virtual void StartDiscovery();

  // Scheduled work and files-controller events: the task bodies; true when
  // done, false to run again a second later.
  bool ChangeStrategy() ZUZA_REQUIRES(g_core_lock);
  void ResetFileError() ZUZA_REQUIRES(g_core_lock);
  bool ExpireFailedDownloads();
  // The common step of the tree-change events.
  void OnLocalTreeChanged() ZUZA_REQUIRES(g_core_lock);
  // The folder kinds' reaction to a changed tree; run by OnLocalTreeChanged.
  virtual void OnTreeChanged() ZUZA_REQUIRES(g_core_lock) {}
  // The folder's files cannot be written for lack of space; folders tell
  // their listeners, transfer jobs leave it.
  virtual void NotifyDiskFull() ZUZA_REQUIRES(g_core_lock);
  // The tree events in the transfer's terms; folder kinds extend them.
  virtual void OnFileAdded(VavoFileEntry* entry) ZUZA_REQUIRES(g_core_lock);
  virtual void OnFileUpdated(VavoFileEntry* entry) ZUZA_REQUIRES(g_core_lock);
  virtual void OnFileDeleted(VavoFileEntry* entry) ZUZA_REQUIRES(g_core_lock);
  virtual void OnFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) ZUZA_REQUIRES(g_core_lock);
  virtual void OnFileMetadataChanged(VavoFileEntry* entry) ZUZA_REQUIRES(g_core_lock);
  virtual void OnConflictFileCreated(VavoFileEntry* entry) ZUZA_REQUIRES(g_core_lock);
  virtual void OnRemoteFileDeleted(VavoFileEntry* entry) ZUZA_REQUIRES(g_core_lock);
  virtual void OnJobEvent() ZUZA_REQUIRES(g_core_lock);

 private:
  // One entry's local change, in this order: the tree changed; then, with an
  // entry, its listener callback, the folder's size when the change added
  // the entry to it, and the modification-time check.
  enum class SizeCount { kUnchanged, kAddEntry };
  void NotifyLocalChange(void (VavoCoreListener::*callback)(const VavoFileEntry&, BaseTransfer*),
                         VavoFileEntry* entry, SizeCount counts_size = SizeCount::kUnchanged)
      ZUZA_REQUIRES(g_core_lock);
  // The outcome of an initialisation asked of a transfer that is no folder.
  void ReportNotAFolder() ZUZA_REQUIRES(g_core_lock);
  // The folder id, drawn when still 0.
  void EnsureFolderId() ZUZA_REQUIRES(g_core_lock);
  // The folder state's pause and stop flags from the global sources, the
  // network and (for stop) extra_running_condition.
  void InitRunState(bool extra_running_condition) ZUZA_REQUIRES(g_core_lock);
  void LoadPeers(const BencodedDict& saved) ZUZA_REQUIRES(g_core_lock);
  // Peer records (base_transfer_peers.cc).
  void SortPeers() ZUZA_REQUIRES(g_core_lock);
  // One more than the largest index in use; 0 for the first record.
  int32_t NextPeerIndex() const ZUZA_REQUIRES(g_core_lock);
  // Made once per record, with it: "StateNotify" when the device's id is
  // greater than this device's, else "VavoState".
  void CreateStateTask(const std::shared_ptr<VavoPeer>& peer) ZUZA_REQUIRES(g_core_lock);
  // Forgets what the folder keeps of the record and releases its task; the
  // caller erases it from the list.
  void ForgetPeer(VavoPeer& peer);
  // The connected and synced counts from the records; listeners hear when
  // the folder gains its first or loses its last connected device.
  void UpdateConnectedPeerCount() ZUZA_REQUIRES(g_core_lock);
  // Incoming streams (base_transfer_incoming.cc).
  void AcceptDirectTorrentLogin(const PeerID& carrier, const std::shared_ptr<TunnelledSocket>& socket)
      ZUZA_REQUIRES(g_core_lock);
  void AcceptPeerWire(const std::shared_ptr<VavoPeer>& peer, std::shared_ptr<TunnelledSocket> socket)
      ZUZA_REQUIRES(g_core_lock);
  // Lets go of the accepted peer-wire connections that closed or that their
  // torrent took.
  void PruneIncomingPeerWire() ZUZA_REQUIRES(g_core_lock);
  void LoadCounters(const BencodedDict& saved) ZUZA_REQUIRES(g_core_lock);
  void SaveCounters(VavoSerializer& out) const ZUZA_REQUIRES(g_core_lock);

  std::shared_ptr<RunContext> run_context_;
  // The listener of the settings store while it is registered.
  bool settings_listener_registered_ ZUZA_GUARDED_BY(g_core_lock) = false;
  bool local_vavo_ = false;
  TransferCounters counters_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<FolderKey> key_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<FolderACL> acl_ ZUZA_GUARDED_BY(g_core_lock);
  FolderSizeStats size_ ZUZA_GUARDED_BY(g_core_lock);
  FolderSizeStats size_accum_ ZUZA_GUARDED_BY(g_core_lock);
  std::string status_text_ ZUZA_GUARDED_BY(g_core_lock);
  std::string job_id_ ZUZA_GUARDED_BY(g_core_lock);
  std::string ui_name_;
  std::string metadata_ ZUZA_GUARDED_BY(g_core_lock);
  VAVO_ERROR last_reported_error_ ZUZA_GUARDED_BY(g_core_lock) = VAVO_ERROR::SE_NO_ERROR;
  SpeedMeter speed_meter_{true};
  VavoFileEntryRef pending_disk_space_ ZUZA_GUARDED_BY(g_core_lock);
  uint64_t disk_space_needed_ = 0;
  VavoFileEntryRef file_too_large_ ZUZA_GUARDED_BY(g_core_lock);
  uint64_t file_too_large_size_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  bool active_ = false;
  bool busy_ = false;
  bool files_controller_flag_ = false;
  int64_t date_added_ = 0;
  std::shared_ptr<DiskIO> disk_io_ ZUZA_GUARDED_BY(g_core_lock);
  std::map<std::string, std::string> path_patterns_ ZUZA_GUARDED_BY(g_core_lock);
  int32_t min_allowed_interface_ = 0;
  std::set<std::string> allowed_ssids_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<JobActivityMonitor> activity_monitor_ ZUZA_GUARDED_BY(g_core_lock);
  TagCallbackRegistry tag_conditions_ ZUZA_GUARDED_BY(g_core_lock);
  int64_t start_id_ = 0;
  uint64_t id_ = 0;
  std::string path_ ZUZA_GUARDED_BY(g_core_lock);
  std::string display_text_ ZUZA_GUARDED_BY(g_core_lock);
  int32_t priority_ = 0;
  int32_t folder_type_ = 0;
  bool in_process_copy_ = false;
  bool archive_ = false;
  bool nested_ = false;
  CoreListenerList listeners_ ZUZA_GUARDED_BY(g_core_lock);
  ScheduledTask update_peers_stat_task_ ZUZA_GUARDED_BY(g_core_lock);
  ScheduledTask connect_more_peers_task_ ZUZA_GUARDED_BY(g_core_lock);
  std::vector<std::shared_ptr<VavoPeer>> peers_ ZUZA_GUARDED_BY(g_core_lock);
  bool peers_seen_ = false;
  // Peer-wire connections accepted on incoming streams, held until their
  // torrent takes them or they close: while they wait for the peer's login
  // nothing else owns them.
  std::vector<std::shared_ptr<PeerConnection>> incoming_peer_wire_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<VavoFilesController> files_controller_ ZUZA_GUARDED_BY(g_core_lock);
  // WhenFilesLoaded's tasks waiting for the controller's initialisation.
  std::vector<std::function<void(VavoFilesController&)>> files_loaded_tasks_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<FolderState> folder_state_ ZUZA_GUARDED_BY(g_core_lock);
  // Settings application and local sync mode. Made before the transfer
  // registers as its settings' listener: the registration's replay already
  // reaches them. The peers policy starts empty (everyone admitted); it is
  // shared with the discovery settings and rebuilt from
  // "folder_defaults.limit_peers_to".
  std::shared_ptr<PeersPolicy> peers_policy_ ZUZA_GUARDED_BY(g_core_lock);
  PathMacros path_macro_values_ ZUZA_GUARDED_BY(g_core_lock);
  std::unique_ptr<DiscoverySettings> discovery_settings_;
  std::unique_ptr<KnownHosts> known_hosts_;
  // Tells the transfer's listeners of the discovery's tracker replies; the
  // discovery holds it weakly, so it goes after the discovery.
  std::shared_ptr<VavoDiscoveryStateListener> discovery_state_ ZUZA_GUARDED_BY(g_core_lock);
  // Made by StartDiscovery; its callback is cleared before it goes.
  std::unique_ptr<VavoDiscovery> discovery_;
  std::vector<PeerID> priority_peers_ ZUZA_GUARDED_BY(g_core_lock);
  std::vector<PeerID> servers_ ZUZA_GUARDED_BY(g_core_lock);
  // What the last statistics pass found still to upload to the servers.
  uint64_t server_upload_remaining_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  int32_t event_log_level_ = 0;
  std::unique_ptr<TransferEventHandler> event_handler_;
  // Scheduled work and files-controller events.
  ScheduledTask reset_file_error_task_ ZUZA_GUARDED_BY(g_core_lock);
  ScheduledTask expire_failed_downloads_task_ ZUZA_GUARDED_BY(g_core_lock);
  ScheduledTask change_strategy_task_ ZUZA_GUARDED_BY(g_core_lock);
  // State sync. Whether the files controller still applies the entries of
  // an earlier merge.
  bool IsApplyingMerge() const ZUZA_REQUIRES(g_core_lock);
  // Only a secret of the encrypted-folder kind can hold an encrypted tree.
  bool CanHoldEncryptedTree() const ZUZA_REQUIRES(g_core_lock);
  // Handles a message that is no "id", "state_notify", "bad_signature" or
  // "peers": the merge's.
  void OnMergeMessage(PeerMessageConnection* connection, const BencodedDict& message, const std::string& name)
      ZUZA_REQUIRES(g_core_lock);
  void OnIdMessage(PeerMessageConnection* connection, const BencodedDict& message) ZUZA_REQUIRES(g_core_lock);
  void OnStateNotifyMessage(PeerMessageConnection* connection, const BencodedDict& message)
      ZUZA_REQUIRES(g_core_lock);
  // Reads the peer's availability into the files controller's table;
  // whether every entry was read.
  bool ParsePeerAvailability(VavoPeer& peer, const VavoFolderMergeController& merge)
      ZUZA_REQUIRES(g_core_lock);
  // The folder's running and waiting merges. Cleared (their
  // connections closed) by Shutdown.
  ConcurrentMergeController concurrent_merges_ ZUZA_GUARDED_BY(g_core_lock);

  // Download scheduling and priorities (base_transfer_scheduling*.cc).
 public:
  // The folder's transfer priority: the order in which a peer's queued files
  // are fetched.
  enum class PriorityType : int32_t {
    kQueueOrder = 0,     // the last file queued first
    kSmallestFirst = 1,
    kLargestFirst = 2,
    kOldestFirst = 3,    // by modification time
    kNewestFirst = 4,
  };
  // Orders a peer's download queue ascending; the queue is consumed from its
  // end, so the file the type puts last goes first. A reference that no
  // longer resolves compares false either way.
  class PriorityComparator {
   public:
    explicit PriorityComparator(PriorityType type) { SetPriority(type); }
    // A value outside 1..4 leaves the type as it was.
    void SetPriority(PriorityType type);
    PriorityType GetPriority() const { return type_; }
    bool operator()(const VavoFileEntryRef& a, const VavoFileEntryRef& b) const;

   private:
    PriorityType type_ = PriorityType::kSmallestFirst;
  };
  // 0 drops the comparator, 1..4 set it; the value is stored in
  // "folder_defaults.transfer_priority" and the peers' queues are rebuilt.
  void SetTransferPriority(PriorityType priority);
  // Null for transfer priority 0.
  const PriorityComparator* GetPriorityComparator() const { return priority_comparator_.get(); }
  // Connects queued files of the peer; false when the last connection
  // attempt was refused (the caller then schedules ConnectMorePeers).
  bool ConnectFilesToPeer(const std::shared_ptr<VavoPeer>& peer) ZUZA_REQUIRES(g_core_lock);
  // Appends the file to the queues of the candidates that can give pieces of
  // it; answers the candidates left for the rest of the run.
  std::vector<std::shared_ptr<VavoPeer>> QueueFileOnPeers(std::vector<std::shared_ptr<VavoPeer>> candidates,
                                                          VavoFileEntry& entry) ZUZA_REQUIRES(g_core_lock);
  // With a comparator: unloads the peer's downloads that sort before best
  // (direct torrents stay) and answers them, to go back into the queue.
  std::vector<VavoFileEntryRef> PreemptLowerPriority(VavoPeer& peer, const VavoFileEntryRef& best)
      ZUZA_REQUIRES(g_core_lock);
  // The kind of torrent a download of the entry from the peer loads.
  TorrentKind ChooseTorrentKind(const VavoFileEntry& entry, const VavoPeer& peer) const;
  // The most files connected to one peer per call: 10, or a tenth of
  // "peer_max_active_downloads" from 100 on.
  static size_t ConnectBatchLimit(SettingsView settings);
  // The piece engine could not download the torrent's file.
  virtual void OnDownloadError(BaseTorrentFile* torrent, const std::shared_ptr<BaseFileEntryError>& error)
      ZUZA_REQUIRES(g_core_lock);
  // Set by a run of ConnectMorePeers that found nothing to do for its peers;
  // any change to the tree or a queued file clears it.
  bool IsNothingToConnect() const { return nothing_to_connect_; }

 private:
  // The peers a run of ConnectMorePeers may queue files on, shuffled.
  // Whether another registered folder lies above or below this one, so that
  // both may hold the same disk files.
  bool SharesPathWithAnotherFolder() const ZUZA_REQUIRES(g_core_lock);
  std::vector<std::shared_ptr<VavoPeer>> UsablePeersShuffled() ZUZA_REQUIRES(g_core_lock);
  // Whether the peer has pieces of the file the local copy lacks, and how
  // many (complete availability records only).
  uint32_t PeerPiecesWanted(const VavoPeer& peer, const VavoFileEntry& entry) const
      ZUZA_REQUIRES(g_core_lock);
  // The share of the file's size the peer is expected to send.
  uint64_t QueuedBytesOf(const VavoPeer& peer, const VavoFileEntry& entry) const ZUZA_REQUIRES(g_core_lock);
  // The comparator for a stored transfer priority; quiet, nothing scheduled.
  void ApplyTransferPriority(int32_t value) ZUZA_REQUIRES(g_core_lock);

  std::unique_ptr<PriorityComparator> priority_comparator_;
  bool nothing_to_connect_ = false;
  // Peers seen holding a blocked file: ExpireFailedDownloads runs until their
  // records have expired.
  std::vector<PeerID> peers_with_failures_ ZUZA_GUARDED_BY(g_core_lock);
};

}  // namespace zuza
