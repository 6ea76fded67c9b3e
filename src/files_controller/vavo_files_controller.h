#pragma once
// VavoFilesController: the per-folder object that keeps one synchronised
// folder on disk and its entry trees in step. It owns the folder's trees and
// its job queue; its disk work runs as entry jobs (base_entry_job.h) on the
// worker pool and the folder's disk-I/O workers, and what its owner must
// learn goes through one listener, never null (the stub when no owner is
// attached).
//
// The queue: four lists by queue class (3 served first); only the oldest job
// of the most urgent non-empty list is ever considered, and it starts only
// while no running job holds its path, an ancestor or a path below it (the
// job tree); a job on the folder root runs alone. At most ten times the
// folder setting disk_worker_pool_size jobs run at once. Jobs queued from
// another thread, too deeply nested or deferred travel to the core thread in
// a QueueJobMessage.
//
// Lifecycle: Create -> InitNew or InitFromDict, whose initialisation job
// opens the databases and loads the entry tree (at once for a new folder,
// else at once or queued) -> initialised, running -> Stop (no job is
// accepted any more, waiting ones are deleted) -> destroyed.
//
// Ownership: always held by a shared_ptr; started jobs and queue messages
// keep it alive. Threads: the core message thread under the core lock,
// unless a function says otherwise; QueueEntryJob may be called from any
// thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_tree.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/queue_options.h"
#include "file_jobs/scan_record.h"
#include "file_jobs/torrent_kind.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "folder_scanner/fs_event_subscriber.h"
#include "fs_probes/fs_probes_controller.h"
#include "identity/acl_file_entries.h"
#include "jobs/worker_job.h"
#include "pattern_lists/stream_white_list.h"
#include "pattern_lists/vavo_ignore_list.h"
#include "permissions/fs_acl_base.h"
#include "platform/freed_heap_release.h"
#include "platform/vavo_error.h"
#include "settings/transfer_settings.h"

namespace zuza {

class BaseEntryJob;
class BaseTorrentFile;
class DiskIO;
class FileLocation;
class BaseFileEntryError;
class ErrorHandler;
class FilesControllerListener;
class FilesControllerStrategy;
class FolderKey;
class FSBridgeImplBase;
class InitFilesControllerJob;
class JobActivityMonitor;
class PartialPieceStore;
class RunContext;
class SaveFilesJob;
class ScheduledJob;
class ScheduledTask;
class SharedScanState;
struct NewEntryResult;
class StringSerializable;
class SyncedFilesDB;
struct SyncedFileRecord;
class TransferSettings;
class VavoDb;
class VavoEncryptedFileTree;
class VavoPeer;
struct SockAddr;
class VavoSerializer;
class VavoTrashFolder;
class FinishedDownload;
struct PathCheckRequest;
struct ScanOptions;
struct ACLIdOrder;
struct LoginRequisites;

// A running job's place in the controller's job tree; destroying it lowers
// the controller's running count.
struct JobHolder {
  JobHolder(int32_t* counter, BaseEntryJob* job) : counter(counter), job(job) {}
  ~JobHolder() { --*counter; }
  JobHolder(const JobHolder&) = delete;
  JobHolder& operator=(const JobHolder&) = delete;

  int32_t* counter;
  BaseEntryJob* job;
};

class VavoFilesController : public PatternListCallback,
                            public FsEventSubscriber,
                            public std::enable_shared_from_this<VavoFilesController>,
                            public FilesControllerAccess,
                            public ACLFileEntries,
                            public TransferSettings::CallbackListener {
 public:
  using JobHolder = zuza::JobHolder;

  // The controller for a folder kind: 0 read-write, 1 read-only, 5 archive
  // get a controller; 2 and 3 (share files) the virtual kind
  // (VavoFilesControllerVirtual); 4 (mobile backup) and any other value none.
  static std::shared_ptr<VavoFilesController> Create(std::shared_ptr<RunContext> run_context,
                                                     int32_t fc_type);
  // Whether Create gives the virtual kind for fc_type.
  static bool IsVirtualType(int32_t fc_type) { return fc_type == 2 || fc_type == 3; }

  explicit VavoFilesController(std::shared_ptr<RunContext> run_context);
  virtual ~VavoFilesController();
  VavoFilesController(const VavoFilesController&) = delete;
  VavoFilesController& operator=(const VavoFilesController&) = delete;

  // A folder without saved state, initialised before the call returns; one
  // in cloud storage is initialised through the job queue instead, on its
  // drive. listener may be null (the stub). mutex_id_suffix, when not 0, is
  // appended to the share id in the mutex file; mutex_flag lets the mutex
  // file replace another share's. error_handler receives the database and
  // mutex-file errors.
  void InitNew(const std::string& root_path, std::shared_ptr<FolderKey> key, uint64_t mutex_id_suffix,
               bool mutex_flag, bool selective, FilesControllerListener* listener,
               std::shared_ptr<DiskIO> disk_io, const std::shared_ptr<ErrorHandler>& error_handler,
               std::weak_ptr<JobActivityMonitor> activity_monitor);
  // A folder restored from its saved state: the "fc" dictionary of the
  // folder's record, or the record itself when it has none. run_async
  // queues the initialisation job instead of running it at once.
  virtual void InitFromDict(const std::string& root_path, std::shared_ptr<FolderKey> key,
                            uint64_t mutex_id_suffix, const BencodedDict& saved, bool selective,
                            FilesControllerListener* listener, std::shared_ptr<DiskIO> disk_io,
                            const std::shared_ptr<ErrorHandler>& error_handler,
                            std::weak_ptr<JobActivityMonitor> activity_monitor, bool run_async);
  // The steps of InitNew and InitFromDict before the initialisation job:
  // the controller is left initialising, with empty trees, having read or
  // written nothing on disk (what tests of a controller in that state take).
  void SetUpNew(const std::string& root_path, std::shared_ptr<FolderKey> key, bool selective,
                FilesControllerListener* listener, std::shared_ptr<DiskIO> disk_io,
                std::weak_ptr<JobActivityMonitor> activity_monitor);
  void SetUpFromDict(const std::string& root_path, std::shared_ptr<FolderKey> key, const BencodedDict& saved,
                     bool selective, FilesControllerListener* listener, std::shared_ptr<DiskIO> disk_io,
                     std::weak_ptr<JobActivityMonitor> activity_monitor);
  // The share-files kinds' controller answers true.
  bool IsVirtual() const override { return false; }

  // Sets the owner; null puts the stub back.
  void SetListener(FilesControllerListener* listener);
  FilesControllerListener* GetListener() const override { return listener_; }
  std::shared_ptr<FilesControllerAccess> GetSharedAccess() override { return shared_from_this(); }
  std::weak_ptr<FilesControllerAccess> GetWeakAccess() override { return weak_from_this(); }
  // The controller behind the interface, for the jobs and messages that only
  // the controller itself queues: they reach its state beyond the interface.
  static VavoFilesController& Of(FilesControllerAccess* access) { return *static_cast<VavoFilesController*>(access); }

  // No further jobs; waiting ones are deleted, the listener becomes the stub.
  void Stop();
  // Stop, once.
  void Shutdown();
  bool IsStopped() const override { return stopped_.load(std::memory_order_relaxed); }
  // The folder is being removed. An initialised controller takes its ID
  // file away (unless that is in error), marks its database, and with
  // with_synced_files the synced-files database, to be deleted when closed,
  // and stops; one still loading does that when its loading completes.
  // cleanup asks for the folder's placeholder content to be removed too.
  void StartCleanupVavoFolder(bool cleanup, bool with_synced_files);
  bool IsBeingRemoved() const { return being_removed_; }

  // Root, trees and look-ups.
  void SetRootPath(const std::string& path);
  virtual void SetPathForDiskIO(const std::string& path);
  virtual void SetPathSeparator(const std::string& path);
  std::string GetRootPath() const override { return root_path_; }
  std::string GetVavoPath() const override { return root_path_; }
  std::string GetDiskPath() const override { return root_path_; }
  // The part of an absolute path below the root; "" for the root itself.
  std::string GetRelativePath(const std::string& absolute_path) const override;
  std::string GetAbsolutePath(const std::string& relative_path) const override;
  VavoFileEntry* GetEntryByAbsolutePath(const std::string& path) const override;
  VavoFileEntry* GetEntryByPath(std::string_view relative_path) const override;
  // The entry of an already split path; null for a missing node or one
  // without an entry (the root).
  VavoFileEntry* GetNodeEntry(const PathVector& path) const override;
  // Index of the child named so, or the child count when there is none.
  static uint32_t FindChildIndex(const VavoNode& node, std::string_view name);
  void CreateTrees();
  virtual void UpdateRootInfo(const std::string& path);
  // The root's device, from its file information (a local folder's).
  virtual void SetRootInfo(const VavoFileInfo& info);
  virtual void UpdateDiskIOKey();
  virtual void ApplyFileSystemCapabilities();
  // A folder whose key only stores its encrypted data keeps no extended
  // attributes.
  void ApplyAccessRestrictions();
  // Makes the root access-list marker ("root_acl_entry" in the preferences
  // folder) an empty file; false when it cannot be written.
  bool ResetRootAclEntry();
  // Whether a job's location is out of date: its entry is gone or changed,
  // or, without one, the tree now holds an entry at its path. With
  // follow_names_on_disk the names on disk must still match the path.
  bool IsLocationStale(const VavoFileEntryRef& entry, const PathVector& path,
                       bool follow_names_on_disk) const override;
  // Every entry of the tree, in tree order, as the access list sees it when
  // it revokes a write grant.
  void ForEachFileEntry(const std::function<void(const SignedEntry&)>& visit) const override;
  // Entries by the identity of their file on disk.
  std::map<VavoFileInfo::FileID, VavoFileEntry*>& GetFileIdIndex() { return file_id_index_; }
  // Drops the entry's record from the index (logged) and its file id (a
  // stream keeps its file's).
  void ForgetFileId(VavoFileEntry* entry) override;
  // Up to n entries, in tree order, that carry file-system error bits.
  void ListEntries(std::vector<VavoFileEntry*>& out, size_t n) const;

  // The entry at a path of synchronised names, and the one also matching
  // names in their decomposed Unicode form and names on disk (paths that
  // warnings record). Names are compared bytewise, child by child; a name
  // outside the children's range is refused without a search.
  VavoFileEntry* FindEntry(std::string_view path) const override;
  VavoFileEntry* LookupEntry(std::string_view path) const;

  // The ignore list and the stream white list. A new folder's lists start
  // from their defaults, a restored folder's from "file_ignore_list" and
  // "stream_white_list"; the file feeds read "IgnoreList" and "StreamsList"
  // in the preferences folder.
  virtual void InitIgnoreList();
  virtual void LoadIgnoreList(const BencodedDict& config);
  void SetupIgnoreListFeed();
  virtual void InitStreamWhiteList();
  virtual void LoadStreamWhiteList(const BencodedDict& config);
  void SetupStreamWhiteListFeed();
  // A feed of one of the lists changed: the list is re-applied to every
  // entry through the job queue.
  void OnPatternListChanged(PatternList* list) override;
  // The re-applications: newly ignored entries are flagged and reported,
  // entries no longer ignored lose the flag silently.
  void OnIgnoreListChanged();
  void OnStreamWhiteListChanged();
  void DumpPatternList(PatternList& list);
  // Whether a path below the root is ignored; the root never is.
  bool IsPathIgnored(const std::string& absolute_path) override;
  // Whether an entry (known: the tree's entry at its path, if any) is
  // ignored: flagged, matched, or a placeholder file.
  bool IsEntryIgnored(const VavoFileEntry* known, const VavoFileEntry* entry) override;
  // The management console's ignore patterns, installed on the core thread
  // when they differ from those installed.
  void UpdateIgnoreListMC(const std::string& patterns);
  // A newly ignored file or stream no longer holds pieces; the owner hears
  // of a changed count.
  void NotifyEntryUpdated(VavoFileEntry* entry) override;
  // The entry's file (a stream's owning file) is checked on disk again, as
  // if the folder's watcher had reported it changed.
  void MarkEntryChangedOnDisk(VavoFileEntry* entry);
  VavoIgnoreList& GetIgnoreList() override { return ignore_list_; }
  StreamWhiteList& GetStreamWhiteList() { return stream_white_list_; }
  // A change asked for a full rescan, which the next periodic scan does.
  bool IsRescanRequested() const { return rescan_requested_; }

  // The job queue.
  // Takes the job; a null job only runs a dispatch pass. Any thread.
  void QueueEntryJob(Worker::Job::Activity activity, EntryJobPtr job, QueueOptions options);
  // With the generic activity that a running job may replace.
  void QueueJobNormal(EntryJobPtr job, QueueOptions options = {}) override;
  // perform runs on the folder's disk-I/O worker while the job holds the
  // folder root; complete (when set) on the core thread.
  void QueueJob(std::function<void()> perform, std::function<void()> complete, int32_t priority);
  // function runs on the core thread once no job runs.
  void QueueMessage(std::function<void()> function, int32_t priority);
  // Posts a dispatch pass to the core thread.
  void PostQueuePump();
  // Called by a started job's destructor: releases its hold. Any thread.
  void UnregisterJob(BaseEntryJob* job) override;
  // Waiting jobs of a queue class (0 to 3).
  size_t GetCounter(int32_t queue_class) const override;
  bool IsQueueIdle() const;
  int32_t GetRunningJobCount() const { return job_counter_; }
  size_t GetIndependentJobCount() const { return independent_jobs_.size(); }
  // Keeps a job that must wait for the transfer's next iteration (an
  // addition by absolute path that found the files limit reached); Stop
  // deletes the jobs kept. They are not part of the queue: it may be idle
  // while jobs are kept. The virtual controller's StartNewIteration queues
  // them again, in the order they were kept.
  void PostponeJob(EntryJobPtr job) override;
  size_t GetPostponedJobCount() const { return add_file_jobs_.size(); }
  // The monitor that the folder's jobs report their activity to; null
  // without one.
  std::shared_ptr<JobActivityMonitor> GetActivityMonitor() const override { return activity_monitor_.lock(); }
  // The chunks of unfinished pieces of this folder's unloaded torrents.
  const std::shared_ptr<PartialPieceStore>& GetPartialPieceStore() const { return partial_piece_store_; }

  // Entry attributes on disk (vavo_files_controller_attributes.cc), called
  // by the jobs that apply entries and finish downloads on their worker or
  // disk thread, with the job's own copy of the entry (which records what
  // the disk holds). Each answers 0 or the fs_error_type bits of the
  // failure.
  // With fs_write_file_attributes on, WriteEntryAttributes; off, nothing is
  // written and the file's times are taken into the entry's rmtime/rctime.
  uint8_t ApplyEntryAttributes(const std::string& path, VavoFileEntry& entry) const override;
  // The file times (not for a symbolic link), then, when they were written,
  // the access-control lists, watched by the activity monitor as a
  // FileAttributesActivityScope. A stream's attributes go to the file that
  // owns it: path minus its last component.
  uint8_t WriteEntryAttributes(const std::string& path, VavoFileEntry& entry) const override;
  // Records a folder error (scope kFileDownload, SE_FILE_ENTRY) with the text
  // on the core thread; any thread may call.
  void ReportFileOperationFailed(const std::string& text) const override;
  // Records the folder error of one tree entry whose disk operation failed
  // (EntryOperationError: it does not stop the folder and goes once the
  // entry's disk operation succeeds), and has the periodic fix try the entry
  // again. Core thread.
  void ReportEntryOperationFailed(VavoFileEntry& entry, int32_t code) override;
  // A passing failure (file_jobs/passing_failure.h): logged, and the
  // periodic fix runs within kPassingFailureRetrySeconds; no folder error
  // until the shortage has lasted kPassingFailureReportAfterSeconds (a gap
  // of several retries without one begins a new count). Core thread.
  void RetryEntryOperationSoon(VavoFileEntry& entry, int32_t code) override;

  // Accessors.
  const std::shared_ptr<RunContext>& GetRunContext() const override { return run_context_; }
  const std::shared_ptr<TransferSettings>& settings() const override;
  const std::shared_ptr<FolderKey>& GetFolderKey() const override { return folder_key_; }
  // What "FC[%O]" prints: the key, or its stand-in.
  const StringSerializable* GetLogKey() const override;
  char GetPathSeparator() const override { return path_separator_; }
  VavoFileEntryTree& GetTree() override { return *entry_tree_; }
  const VavoFileEntryTree& GetTree() const override { return *entry_tree_; }
  VavoFileEntryTree* GetLocalFilesTree() const override { return local_files_tree_.get(); }
  VavoEncryptedFileTree* GetEncryptedTree() const { return encrypted_tree_.get(); }
  const std::shared_ptr<FSBridgeImplBase>& GetFSBridge() const override { return fs_bridge_; }
  FSProbesController& GetFSProbes() override { return fs_probes_; }
  int64_t GetDiskIoKey() const override { return disk_io_key_; }
  const std::shared_ptr<DiskIO>& GetDiskIO() const { return disk_io_; }
  const std::string& GetCloudLocation() const { return cloud_location_; }
  const std::string& GetPrefsFolderName() const override { return prefs_folder_name_; }
  int32_t GetFcType() const override { return fc_type_; }
  // Whether initialisation has completed; peers' reports count only then.
  bool IsInitialized() const { return initialised_; }
  void SetInitialized() { initialised_ = true; }
  // The kind's last step of its start-up, on the core thread once the
  // start-up's disk work is over, before the listener hears of it.
  virtual void OnInitComplete() {}
  // The device number of the folder root; -1 until known.
  int64_t GetDriveId() const { return root_device_id_; }
  void SetDriveId(int64_t drive_id) { root_device_id_ = drive_id; }
  // Whether the folder's archive keeps the old versions of files.
  bool IsArchiveEnabled() const override;
  void SetArchiveEnabled(bool enabled);
  // The folder's mode, numbered as in a folder request: 0 read/write, 1
  // read-only, 2 to 4 special folders.
  int32_t GetFolderMode() const { return folder_mode_; }
  void SetFolderMode(int32_t mode) { folder_mode_ = mode; }

  // The folder's archive of deleted and replaced files, which the strategy
  // makes.
  VavoTrashFolder* GetArchive() const override { return archive_.get(); }

  // The saved state: the "fc" dictionary, appended to a dictionary the
  // caller has opened. While loading, the dictionary given to InitFromDict,
  // unchanged.
  virtual void SaveConfig(VavoSerializer& out);
  // The preferences folder's name: the saved one, else the folder setting;
  // ".vavo" when it is neither ".vavo" nor ".vavo." followed by a name. The
  // setting takes the result.
  virtual void LoadPrefsFolderName(const BencodedDict& saved);
  // The folder's access-list mode (windows_fs_acl_mode); a non-zero mode
  // rescans the root's access list. The value set already changes nothing.
  void SetWindowsAclMode(int32_t mode);
  // The folder's POSIX ACL mode (posix_fs_acl_mode, unless that setting is
  // read-only); a non-zero mode rescans the root's access list, also when it
  // was the mode already.
  void SetAclMode(int32_t mode);
  // The folder's ID file, for folders with transfer_job_mutex_lock set: a
  // new folder's is written, a restored folder's checked.
  virtual void InitMutexFile(bool force, const std::shared_ptr<ErrorHandler>& handler);
  virtual void LoadMutexFile(const BencodedDict& saved, const std::shared_ptr<ErrorHandler>& handler);
  VavoMutexFile& GetMutexFile() override { return mutex_file_; }
  void SetMutexIdSuffix(uint64_t suffix) { mutex_id_suffix_ = suffix; }
  const VavoFileInfo::FileID& GetRootFileId() const { return root_file_id_; }
  void SetRootFileId(const VavoFileInfo::FileID& id) { root_file_id_ = id; }

  // File-system notifications of the folder: started once the ID file is in
  // order and while the controller runs; stopped while it is not.
  void StartNotifications() override;
  void StopNotifications() override;
  bool AreNotificationsStarted() const { return notifications_started_; }
  // Registering with the run context's folder scanner (when the folder
  // takes notifications) and leaving it.
  virtual void StartWatching();
  virtual void StopWatching();
  bool IsWatching() const { return watching_.load(std::memory_order_relaxed); }
  // Has the notifier watch a directory a scan lists, while the folder is
  // watched and the directory lies below a watched one. From disk threads.
  void WatchDirectory(const std::string& path) const override;
  // Whether the folder is rescanned periodically: the global rescan
  // interval is set, and neither the saved state nor the folder setting
  // turned it off. A folder without it gets recursive notifications.
  virtual bool IsPeriodicScanEnabled() const;

  // The saved state kept from InitFromDict.
  const BencodedDict& GetSavedConfig() const { return saved_config_; }
  // The saved flags.
  bool IsContinuousFileTransfer() const override { return continuous_file_transfer_; }
  bool IsIterativeFileTransfer() const override { return iterative_file_transfer_; }
  bool HasFsNotifications() const { return fs_notifications_; }
  // Set by the owner before initialisation; saved with the state.
  void SetFsNotifications(bool on) { fs_notifications_ = on; }
  bool IsInitialPeriodic() const override { return initial_periodic_; }
  bool IsScanEverStarted() const { return scan_ever_started_; }
  bool IsPeriodicEnabled() const { return periodic_enabled_; }


  // New-entry indexing (vavo_files_controller_indexing.cc, new_entry_job.h).
  // A NewEntryJob's result goes to the strategy; the entry that now stands
  // for the item, or null when nothing was taken in.
  VavoFileEntry* OnNewEntry(NewEntryResult& result) override;
  // After a scan listed a folder (null: the root) and found these names on
  // disk: conflict names that may be fixed now are queued, and the children
  // not found are checked as removals; unless verified, the first missing
  // one has the drive verified first (VerifyFilesRemovedJob), which calls
  // this again with verified set.
  void ReconcileScannedFolder(VavoFileEntry* folder, const std::set<std::string>& found, bool verified) override;

  // Controllers alive in the process.
  static int32_t GetLiveCount();

  // Conflict names and archiving moves (vavo_files_controller_conflicts.cc,
  // vavo_files_controller_archiving.cc; fix_conflict_name_job.h and
  // notify_conflict_name_message.h). An entry is stored on disk under a name
  // other than its own (its name on disk) when the file system cannot hold
  // its name, or when another entry holds that name on disk; only while the
  // folder setting fix_conflicting_paths is on.

  // Conflict name number index of a name or path: "report.Conflict.txt" (0),
  // "report.Conflict2.txt"; in the share-files kinds "report (1).txt"; in an
  // archive folder "report.2.txt", or with a negative index the time:
  // "report.d<seconds>.txt". With fit, the head is cut (at a character
  // boundary) so that the result fits the storage's name length, keeping the
  // suffix and extension. Any thread.
  std::string MakeConflictName(std::string_view name, int32_t index, bool fit) const override;
  // Any thread, for an entry the caller alone uses or under the core lock.
  FsName MakeFsName(const VavoFileEntry& entry) const override;
  // Gives entry (a job's working copy, placed on disk next) and tree_entry
  // (the same item in the tree; may be null) the name on disk they need:
  // the name the storage can hold, under a conflict name while another entry
  // or file holds it. The owner hears of a new conflict name through a
  // NotifyConflictNameMessage. False when no free name was found among
  // kMaxConflictCandidates: nothing was changed, and the caller's disk
  // operation fails. From jobs' work on any thread; takes the core lock to
  // touch the tree.
  bool SetConflictName(VavoFileEntry* entry, VavoFileEntry* tree_entry, TreeDiskName tree_name) override;
  // entry's name on disk changes or goes away: a sibling kept under a
  // conflict name because of it is queued a FixConflictNameJob (the first
  // one found). Whether one was queued.
  bool TryFixConflictNames(VavoFileEntry* entry) override;
  // Whether the name (at path, the whole candidate path on disk) is taken on
  // disk or by another entry beside entry; other is the entry being placed.
  // force compares with the siblings also on a case-sensitive file system.
  // Any thread; takes the core lock to walk the tree.
  virtual bool CheckFsDuplicates(const VavoFileEntry& entry, const VavoFileEntry& other,
                                 const std::string& path, const std::string& name, bool force);
  // Local changes: what a file-system event or a check asked by the
  // controller turns into (vavo_files_controller_events.cc, the rename of a
  // subtree in vavo_files_controller_rename.cc; check_file_on_fs_event_job.h
  // and verify_rename_job.h examine paths on disk). Events are refused while
  // a database or the ID file is in error.

  // An event of the folder scanner for an absolute path; event_flags are
  // the scanner's (1: from the notifier). Always examined through a job.
  bool ProcessFsEvent(const std::string& path, uint8_t event_flags) override;
  // False when the event is refused: a database or the ID file in error,
  // the root access-list marker, an ignored entry. A location without file
  // information, or a request for a full or forced check, goes to a disk
  // check; otherwise it is decided at once.
  bool QueueFsCheck(const FileLocation& location, const PathCheckRequest& request) override;
  // Whether the event may be handled now: not ignored (the list files
  // reload their feeds), not a stale placeholder, no conflicting sibling,
  // and a parent the tree knows (an unknown one is checked first, and with
  // self_repost the path again after it).
  bool PreCheckFsEvent(const FileLocation& location, const ScanOptions& context, bool self_repost) override;
  // The path has been read (location.fileInfo); other is what a second
  // path of a suspected rename holds, or empty. Decides between a new or
  // changed path, a removal, a rename, a locked path or nothing.
  void OnFsEvent(const FileLocation& location, const VavoFileInfo& other, bool detect_renames,
                         const ScanOptions& context) override;
  // The path exists: indexed when the strategy wants it, else its streams
  // read again.
  void ProcessPath(const FileLocation& location, const ScanOptions& context);
  // The path went from disk; refused for an entry a flat store cannot list.
  void ProcessRemoval(const FileLocation& location);
  // Whether the event of an entry must be processed further; a changed
  // identity of a present file moves its index record on the way.
  bool CheckEntryAgainstInfo(VavoFileEntry* entry, const VavoFileInfo& info);
  // Moves the entry at source and its subtree to destination (both relative
  // to the root) after the files moved on disk: the new entries are this
  // device's created versions keeping the old identities, the old ones are
  // deleted. The new entry of source; null when source or the destination's
  // parent is unknown (both paths are checked again then).
  VavoFileEntry* RenameEntry(const std::string& source, const std::string& destination,
                             const ScanOptions& context) override;
  // The named streams the file's information lists become its stream
  // entries (new ones only where the stream white list takes them); the
  // strategy hears of present streams no longer listed, unless their data
  // is kept in the folder's streams store.
  void ProcessStreams(VavoFileEntry* file, const VavoFileInfo& info, const ScanOptions& context) override;
  // Checks an absolute path again later, through the folder scanner while
  // the folder is watched, else at once; nothing without notifications.
  void CheckPathOnDisk(const std::string& path, uint8_t flags) override;
  // Folder scans (scan_folder_job.h), queued with the default options. A
  // scan of an absolute path: its children with known file information are
  // handled at once unless the pass asks for full checks.
  virtual void QueueScanFolder(const std::string& path, const ScanOptions& options);
  // A scan of an entry's folder at a path: every child is checked afresh.
  virtual void QueueScanFolderEntry(VavoFileEntry* entry, const std::string& path,
                                    const ScanOptions& options);
  // A scan of a folder found on disk: its children are checked afresh only
  // when the pass asks for full checks.
  virtual void QueueScanFileInfo(VavoFileEntry* entry, const VavoFileInfo& info, const ScanOptions& options);
  // The one place that builds a scan job; tree null: the main tree.
  void ScanFolder(VavoFileEntry* entry, const std::string& path, bool force_check, const ScanOptions& options,
                  VavoFileEntryTree* tree = nullptr) override;
  // Indexes the location's item (hashing a file).
  virtual void QueueNewEntry(const FileLocation& location, EntryType type, const ScanOptions& context);
  // Reads the named streams of the location's file again, where the folder
  // synchronises them.
  virtual void QueueReadStreams(const FileLocation& location, const ScanOptions& context);
  // The root, or a folder above it, was moved or renamed.
  void OnRootFolderEvent() override;

  // Moves a file of the folder (an absolute path) into the archive, or
  // deletes it when the archive is off. With a known archived path, a
  // non-empty hash and a value other than all ones (the file's size, which
  // the archive records), the owner hears OnFileArchived on the core thread.
  // False when the file is still there. From jobs' work on any thread.
  bool ArchiveFile(const std::string& path, const ByteVector& hash, uint64_t value,
                           bool delete_source_after_copy) override;

 private:
  class QueueJobMessage;
  using JobNode = VavoNodeBase<JobHolder>;

  // The start of a job taken from a list or started independently: bind,
  // test, set up, hand on.
  void StartJob(EntryJobPtr job);
  // Starts the head of the most urgent list when it may run now.
  void DispatchPass();
  bool CanStart(const PathVector& path) const;
  JobNode* InsertJob(const PathVector& path, BaseEntryJob* job);
  std::string QueueSizes() const;
  void DeleteWaitingJobs();
  VavoNode* LookupNode(const PathVector& path) const;
  std::unique_ptr<VavoFileEntryTree> MakeTree(uint64_t page_size) const;

  std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<FolderKey> folder_key_;
  std::unique_ptr<VavoFileEntryTree> entry_tree_;
  std::unique_ptr<VavoEncryptedFileTree> encrypted_tree_;
  std::unique_ptr<VavoFileEntryTree> local_files_tree_;
  std::string root_path_;
  std::string prefs_folder_name_ = ".vavo";
  // Set by the initialisation job on a disk worker while the core thread's
  // tick and the transfers read it.
  std::atomic<int64_t> root_device_id_ = -1;
  FSProbesController fs_probes_;
  std::shared_ptr<FSBridgeImplBase> fs_bridge_;
  char path_separator_ = '/';
  std::weak_ptr<JobActivityMonitor> activity_monitor_;
  std::shared_ptr<PartialPieceStore> partial_piece_store_;
  // Receives the folder errors the controller reports; the folder owns it.
  std::weak_ptr<ErrorHandler> error_handler_;
  bool db_in_prefs_folder_ = false;
  int32_t fc_type_ = 0;
  bool selective_vavo_ = false;
  // Also read by the database loader on its own thread.
  std::atomic<bool> stopped_{false};
  bool initialised_ = false;
  bool being_removed_ = false;
  std::string cloud_location_;
  std::map<VavoFileInfo::FileID, VavoFileEntry*> file_id_index_;
  FilesControllerListener* listener_;
  int64_t disk_io_key_ = -1;
  std::shared_ptr<DiskIO> disk_io_;
  VavoTree<JobHolder> job_tree_{'/'};
  int32_t job_counter_ = 0;
  std::set<BaseEntryJob*> independent_jobs_;
  std::atomic<int32_t> queue_busy_{0};
  std::vector<std::list<EntryJobPtr>> job_queues_;
  std::list<EntryJobPtr> add_file_jobs_;
  bool continuous_file_transfer_ = true;
  bool iterative_file_transfer_ = false;
  std::vector<std::string> uncounted_records_;
  bool fs_notifications_ = true;
  bool initial_periodic_ = false;
  bool scan_ever_started_ = false;
  bool periodic_enabled_ = true;
  BencodedDict saved_config_;
  VavoIgnoreList ignore_list_;
  StreamWhiteList stream_white_list_;
  bool rescan_requested_ = false;
  // Shared with the worker jobs, which the controller outlives.
  std::unique_ptr<VavoTrashFolder> archive_;
  bool notifications_started_ = false;
  // Registered with the folder scanner.
  // Read by scans on disk threads.
  std::atomic<bool> watching_{false};
  bool remote_files_seen_ = false;
  int32_t folder_mode_ = 0;

  // The folder's strategy and what the strategies ask of the controller
  // (vavo_files_controller_strategy.cc; files_controller_strategy.h).
 public:
  // Made by the set-up of InitNew and InitFromDict, which then has it make
  // the archive; null when the folder's kind has no strategy available, and
  // the controller is stopped then.
  const std::shared_ptr<FilesControllerStrategy>& GetStrategy() const override { return strategy_; }
  // Puts the strategy in place of the current one; on the core thread while
  // no job runs (a strategy change).
  void InstallStrategy(std::shared_ptr<FilesControllerStrategy> strategy) { strategy_ = std::move(strategy); }
  bool IsSelectiveVavo() const override { return selective_vavo_; }
  // No controller of the mobile-backup kind exists.
  bool IsMobileBackup() const override { return false; }
  // Written by each strategy when it is made: the kind of folder it serves.
  void SetFcType(int32_t fc_type) override { fc_type_ = fc_type; }
  // Replaces the archive, the old one going first.
  void SetArchive(std::unique_ptr<VavoTrashFolder> archive) override;
  // Signs the entry with the folder key; touch first stamps the manager's
  // next event id as the entry's otime. False when the key may not sign.
  bool SignEntry(VavoFileEntry* entry, bool touch) override;
  // The invalidated entries at and below path restored by the strategy;
  // how many (0 without such a path).
  uint32_t RecheckPath(const PathVector& path);
  // The entry's disk operation, and the repair of a file-system error on
  // it: the entry is marked changed with a pending disk operation, which is
  // what those jobs look for. discard_temp_files has the job delete what a
  // download of the entry left behind (its temporary download file), also
  // when the entry needs nothing else on disk.
  void QueueFileEntryJob(VavoFileEntry* entry, bool discard_temp_files = false) override;
  void QueueFixJob(VavoFileEntry* entry) override;

  // What the share-files transfers ask of their folder; only the virtual
  // controller (VavoFilesControllerVirtual, below) serves them. The base
  // class: AddFile is a programmer error (asserted, nothing done, false),
  // SelectFileForDownload hands the entry to the strategy's
  // SelectForDownload (disk_path unused), StartNewIteration does nothing.
  // AddFile answers whether the path was taken.
  virtual bool AddFile(const std::string& disk_path, const std::string& tree_path);
  virtual bool SelectFileForDownload(VavoFileEntry* entry, const std::string& disk_path);
  virtual void StartNewIteration(const std::shared_ptr<ErrorHandler>& error_handler);

 private:
  // It replaces the database, the scheduled mutex check and the parked
  // jobs' list, which no other class touches.
  friend class VavoFilesControllerVirtual;

  // Makes the strategy and has it make the archive; stops the controller
  // when there is none.
  void SetUpStrategy(const BencodedDict* saved);
  // Queues the scan of the root's access lists, with empty options and path.
  void QueueScanRootAcl();

  std::shared_ptr<FilesControllerStrategy> strategy_;

  // What the read-only strategies keep in the controller
  // (read_only_strategy.h). Core thread.
 public:
  // Invalidated entries selected for download, as the owner last heard
  // (OnInvalidatedFileCountChanged); never below 0.
  int32_t GetInvalidatedFiles() const override { return invalidated_files_; }
  void SetInvalidatedFiles(int32_t count) override { invalidated_files_ = count < 0 ? 0 : count; }
  // The next periodic scan is due at once and scans everything.
  void RequestRescan() override { rescan_requested_ = true; }

 private:
  int32_t invalidated_files_ = 0;

  // Replacing the strategy when the folder's kind changes
  // (vavo_files_controller_strategy_change.cc).
 public:
  // The quiet condition: no job in the job tree, no independent job, no
  // indexing job alive, and initialised. The owner's scheduled strategy
  // check asks it before ChangeStrategy and tries again later while false.
  bool IsReadyForStrategyChange() const;
  // Replaces the strategy by the one the folder's kind now calls for (a
  // writable folder's current strategy first turns overwrite mode on) and
  // logs the new class. Only while the job tree holds no job: jobs reach the
  // strategy through the controller.
  void ChangeStrategy();
  // ChangeStrategy now when quiet; otherwise the core thread checks again,
  // at most every kStrategyRecheckMs, for as long as the controller lives,
  // and changes it once quiet and not stopped.
  void MaybeQueueChangeStrategy();
  static constexpr uint32_t kStrategyRecheckMs = 100;

  // Run-time switches, each taking effect on the core thread in turn with
  // the folder's jobs (a message through the job queue), except where said.
  // The folder's settings store reports its changes here (registered from
  // set-up to StopTasks): overwrite_changes goes to ChangeOverwriteMode,
  // fs_read_only to OnFsReadOnlyChanged, a changed file-age window asks for
  // a rescan. previous is null for the replay at registration.
  void OnSettingChanged(size_t id, const TransferSettings::BaseVal* value,
                        const TransferSettings::BaseVal* previous) override;
  // fs_read_only: turned on, the strategy is changed (deferred while
  // busy); turned off, logged and refused (that takes a restart). The same
  // value, or a controller without a strategy yet, changes nothing.
  void OnFsReadOnlyChanged(bool value, std::optional<bool> previous);
  // overwrite_changes: queued to the strategy, unless it is the value it
  // was, or the controller has no entry tree or no strategy yet.
  void ChangeOverwriteMode(bool value, std::optional<bool> previous);
  // The folder switches selective sync: a mode other than the one in force
  // replaces the strategy, tells the listener (manual passed through), asks
  // for a rescan and then calls done (which may be empty). The mode in
  // force changes nothing and done is not called.
  void ChangeSelectiveVavoMode(bool selective, bool manual, std::function<void()> done);
  // The folder's root moved: watching stops, the root path, list feeds, ID
  // file, root device and archive follow the new path, and watching starts
  // again unless the ID file there is in error or the controller stopped.
  void ChangeRootFolder(const std::string& path);
  // Marks a folder entry whose children are selected for download as they
  // arrive; false, nothing queued, for an entry that is no folder. An entry
  // gone by the time the mark runs is left alone.
  bool SetAutoSelectChildrenForDownload(VavoFileEntry* entry, bool value);

 private:
  class ChangeStrategyMessage;
  class ChangeSelectiveVavoModeMessage;
  class ChangeOverwriteModeMessage;
  class ChangeRootFolderMessage;

  // ChangeRootFolder's work, when its message runs.
  void MoveRoot(const std::string& path);

  // The folder's databases, its initialisation, the entry tree's loading and
  // saving, the availability file and the mutex file's set-up
  // (vavo_files_controller_db.cc, _load.cc, _save.cc, _availability.cc;
  // init_files_controller_job.h, save_files_job.h).
 public:
  // The entries one parse task of the loader takes.
  static constexpr size_t kLoadBatchSize = 10000;

  // Runs the initialisation job at once under the core lock, or queues it
  // (run_async). config is empty for a new folder.
  void QueueInitJob(const BencodedDict& config, const std::shared_ptr<ErrorHandler>& error_handler,
                    bool mutex_flag, bool run_async);
  // The databases of a new folder: "<share id>.<event id>.db" (or the name
  // of the database open already) in the database folder, and a new
  // synced-files database beside it. On the initialisation's thread.
  virtual void OpenDatabase(const std::shared_ptr<ErrorHandler>& error_handler);
  // The databases the saved state names ("db_name", "db_path", "db_sf_name",
  // "db_locate_in_prefs_folder"). On the initialisation's thread.
  virtual void LoadDatabase(const BencodedDict& config, const std::shared_ptr<ErrorHandler>& error_handler);
  // Loads every stored entry into tree (and encrypted, the index of an
  // encrypted folder, when given), parsed on the worker pool in batches and
  // inserted in table order, then the archive's records; appends the
  // entries that carry a file-system error to error_entries. Sets db_loaded
  // unless stopped meanwhile. On the initialisation's thread, while neither
  // tree is the controller's.
  void ReadDB(VavoFileEntryTree& tree, VavoEncryptedFileTree* encrypted,
              std::vector<VavoFileEntry*>& error_entries);
  // Reads the availability file written at shutdown into
  // peer_availability and deletes it; a file refused is kept.
  void LoadAvailability();
  // Writes the availability file whole (a folder being removed writes
  // none). Run by the destructor, on the core thread under the core lock.
  void SaveAvailability();
  // Writes the changed entries, the archive's records, the metadata and the
  // synced-files records when a threshold is reached (or force): async
  // through a SaveFilesJob, at most one at a time, else at once.
  void SaveFiles(bool force, bool async) override;
  void MarkChangedAndSave() override;
  // A SaveFilesJob ended; changes: what it left marked.
  void OnSaveFilesDone(int32_t changes);
  // Whether the synced-files database knows a file the first indexing found.
  // Any thread.
  bool WasFileSynced(const VavoFileInfo& file) override;
  // The synced-files record of an item found on disk: its path below the
  // root (the whole path when there is no root) hashed with the folder key,
  // and its type, size and modification time. Any thread.
  SyncedFileRecord MakeSyncedFileRecord(const VavoFileInfo& file) const override;
  // Queues the entry's synced-files record for the next save. Any thread.
  void RecordSyncedFile(VavoFileEntry* entry) override;
  // The synced-files record kept for the entry's path, queued ones included;
  // none when there is none or the database is in error (its error state is
  // reported by the periodic recheck). Any thread.
  std::optional<SyncedFileRecord> FindSyncedRecord(const VavoFileEntry& entry) override;
  // Creates "Streams" in the preferences folder, once it succeeded. Any
  // thread.
  void InitStreamsStorage() override;
  // The databases report their error state again; then a due save.
  void RecheckDatabaseErrors();

  // The folder that holds the databases and the availability file.
  std::string GetDatabaseFolder() const;
  std::string GetAvailabilityPath() const;
  // The last components of the databases' paths, saved in the state; empty
  // without a database.
  std::string GetDatabaseFileName() const;
  std::string GetSyncedFilesDbFileName() const;
  VavoDb* GetDatabase() const override { return database_.get(); }
  const std::shared_ptr<SyncedFilesDB>& GetSyncedFilesDb() const override { return synced_files_db_; }
  // Set by the owner before initialisation: the synced-files database of
  // the folder's previous controller, which opening the databases keeps.
  void AdoptSyncedFilesDb(std::shared_ptr<SyncedFilesDB> db) { synced_files_db_ = std::move(db); }
  bool IsDbInPrefsFolder() const { return db_in_prefs_folder_; }
  bool IsDbLoaded() const { return db_loaded_; }
  bool IsSyncedFilesLookupDone() const { return synced_files_lookup_done_.load(std::memory_order_relaxed); }
  bool IsStreamsStorageReady() const { return streams_storage_ready_; }
  int32_t GetUnsavedChanges() const { return unsaved_changes_; }
  bool IsSaveInFlight() const { return save_in_flight_; }
  int32_t GetLockedEntries() const { return locked_entries_; }
  bool HasFsErrorsPending() const { return fs_errors_pending_; }
  int64_t GetMaxOwnOtime() const { return max_own_otime_; }
  FilesAvailability& GetPeerAvailability() override { return peer_availability_; }

  // Entry helpers: the entries' error and lock flags, look-ups, counts and
  // folder state, entry insertion and identities, the check of an entry
  // against its file on disk, and the folder settings as the folder's
  // storage allows them (vavo_files_controller_flags.cc, _lookups.cc,
  // _folder_state.cc, _entries.cc, _disk_state.cc, _settings.cc; the path
  // look-ups and the preferences folder in _paths.cc).
 public:
  // Files and their bytes.
  struct FileCount {
    uint32_t count = 0;
    uint64_t bytes = 0;
  };

  // The one writer of an entry's fs_error_type bits. An entry gaining its
  // first bit counts as locked, one losing its last no longer; the owner
  // hears of every change with the bits before it. The access-list bits
  // alone are refused while the folder does not synchronise ACLs.
  void UpdateEntryErrorFlags(VavoFileEntry* entry, uint8_t bits, bool set) override;
  // A torrent read the entry's file: whatever held it locked or unreadable
  // is gone. Nothing when the entry no longer resolves.
  void ClearEntryLock(const VavoFileEntryRef& entry_ref);
  // The bits a system error stands for; an error that stands for none
  // clears the locked and access-denied bits when clear is set.
  void SetEntryErrorFromSystem(VavoFileEntry* entry, int32_t error, bool clear) override;

  // Look-ups; none makes a node. FindEntry's, on components already split.
  VavoFileEntry* FindEntryByComponents(const PathVector& path) const override;
  // The first entry in tree order whose hash has these bytes; null for none.
  VavoFileEntry* FindEntryByInfoHash(const ByteVector& hash) const;
  VavoFileEntry* FindEntryByFileHash(const ByteVector& hash) const;
  // The folder key's id, into out's storage.
  void GetKeyIdBytes(ByteVector* out) const;
  // The files (and streams) of the tree that hold data, and the sum of
  // their sizes.
  void CountFiles(uint64_t* count, uint64_t* bytes) const;

  // Counts for status displays; linear in the tree. Files held whole here,
  // and files of the folder this device wants but does not hold.
  FileCount CountLocalFiles() const;
  FileCount CountMissingFiles() const;
  // The archive's files from its last scan; none without an archive.
  FileCount GetArchiveStats() const;
  // SE_NO_ERROR before initialisation; SE_FS_DATABASE_ERROR while a
  // database holds an error (unless skip_databases); else the ID file's
  // state.
  VAVO_ERROR GetAccessError(bool skip_databases) const override;
  // The transfer-job file limit (transfer_job_files_limit) applies while
  // the controller is not exempt from it.
  bool IsFilesLimitReached() const override;
  void SetFilesLimitExempt(bool exempt);
  // Symbolic links at the top of the tree with these names are the owner's
  // own records, kept beside the files it moves: the files limit does not
  // count them.
  void SetUncountedRecords(std::vector<std::string> names) { uncounted_records_ = std::move(names); }
  // Set by the owner before initialisation.
  void SetArchiveFolder(bool archive) { archive_folder_ = archive; }
  bool IsArchiveFolder() const override;
  // The newest of the key's signing time and the tree's version times.
  int64_t GetLatestTime() const;
  // Storage that stages uploads takes a file in pieces only when each piece
  // can be a part of its own.
  bool IsPieceTransferAllowed(const VavoFileEntry* entry) const;
  // Records that the folder saw indexing activity now.
  void NoteActivity() override;
  int64_t GetScanStartTime() const { return scan_start_time_; }

  // Copies a free-standing entry into the tree at its stored path and
  // returns the tree's entry; null when its parent is not in the tree. The
  // synced-files database and the encrypted index learn of it too.
  VavoFileEntry* InsertEntry(const VavoFileEntry& entry) override;
  // Places a tree entry in the encrypted index, when the folder has one.
  void IndexInSecondTree(VavoFileEntry* entry) override;
  // The entry takes the identity, and the identity index names the entry.
  // An empty identity changes nothing; streams take none (their file's
  // counts).
  void AssignFileID(VavoFileEntry* entry, const VavoFileInfo::FileID& id) override;
  // Diagnostic: the first disagreement between the identity index and the
  // entries' identities, logged and reported as a failed assertion; true
  // when there is none.
  bool CheckFileIdIndex() const;

  // Whether the file on disk differs from what the entry expects. A missing
  // path of an entry that cannot be listed (flat object stores) is no
  // change. Also called by jobs on their threads.
  bool IsEntryChangedOnDisk(const VavoFileEntry* entry, const VavoFileInfo& info) const override;
  // Whether a missing path may be believed: on a flat object store a folder
  // exists only while a file below it is present. Takes the core lock.
  bool IsEntryListable(const VavoFileEntry* entry) const;
  // A file found on disk against its entry: while fix_conflicting_paths is
  // off, a created entry whose file carries its path in another spelling
  // gets kFsErrorPathConflict and the owner hears of it (true); otherwise
  // the bit is cleared (false).
  bool CheckFileAgainstEntry(VavoFileEntry* entry, const VavoFileInfo& info) override;
  // The file information of a path, read with what the folder's settings
  // ask for besides flags.
  VavoFileInfo GetFileInfo(const std::string& path, uint32_t flags) const override;
  // Carries the local facts of one version of an item over to another
  // version of it (a peer's, a job's copy).
  void ApplyEntryMetadata(const VavoFileEntry& from, VavoFileEntry* to) override;

  // What the folder's torrents hand back (vavo_files_controller_torrents.cc).
  // A torrent of the entry (null when the entry has left the tree) was
  // unloaded with its last error: the owner hears of it, and the entry's
  // error flags follow error_code, the error's system code (passed beside
  // the error, whose type lives above this library).
  void OnTorrentUnloaded(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error,
                         int32_t error_code);
  // A torrent of the entry completed its file; kind is the torrent's (its
  // type lives above this library). The data is moved into place from here.
  void OnTorrentFinished(VavoFileEntry* entry, FinishedDownload* torrent, TorrentKind kind);
  // The post-download work of the entry ended: on success the entry counts
  // as downloaded and is checked on disk again; on failure the owner hears
  // that it still wants a download.
  void OnPostDownloadFinished(VavoFileEntry* entry, bool succeeded) override;
  // Queues a file's metadata for the next save under its content hash; an
  // empty hash or metadata is refused.
  void StoreMetadata(const ByteVector& file_hash, const ByteVector& metadata);
  // Under the entry's file hash, which it must have.
  void StoreEntryMetadata(const VavoFileEntry& entry, const ByteVector& metadata);
  // The piece hashes found so far for a file without a content hash, for
  // this version of the entry (its path and signature); written with the
  // next database save.
  void SavePartialMeta(const VavoFileEntry& entry, const ByteVector& blob);

  // The preferences folder under the root; empty without a root.
  std::string GetPrefsFolderPath() const override;

  // Folder settings, read through the parent chain; any thread.
  // posix_fs_acl_mode; kOff when the storage keeps no permissions.
  PosixAclMode GetPosixAclMode() const override;
  // fs_mtime_resolution in seconds; when -1, what the folder's probe
  // measured, else 0.
  int64_t GetMtimeResolution() const override;
  // How strictly the modification and creation times of a file on disk
  // must match its entry: transfer_job_exact_timestamps and
  // transfer_job_exact_ctime_timestamps; when -1, the storage decides.
  PVTimeMode GetExactTimestampsMode() const;
  PVTimeMode GetExactCtimeMode() const;
  // The three together, as comparisons with the disk take them.
  PVTolerances GetDiskTolerances() const override;
  // Storage without folder objects whose folder entries exist only through
  // the files below them (fs_flat_filesystem).
  bool IsFlatFileSystem() const override;
  // Which path fixes a disk job may make: kPathFixCase when
  // fix_conflicting_paths is on, kPathFixAcl while ACLs are synchronised.
  // The caller's kPathFixFileId is kept while the folder uses file
  // identities.
  uint32_t GetPathFixFlags(uint32_t flags) const override;
  // Whether the folder follows its files by their identity on disk: never
  // where the storage has none; always with placeholders; with a key that
  // cannot write only when selective; else fs_query_file_id.
  bool ShouldQueryFileId() const override;
  // Where the folder syncs extended attributes and its file system was
  // found to keep them.
  bool ChecksReadStreams() override;
  bool IsLazyIndexing() const override;
  // A file with data whose hash this device, owning it, is to compute.
  bool ShouldOwnerHashFile(const VavoFileEntry* entry) const override;
  // async_io, where the folder's file system was found to support it.
  bool UseAsyncIo() const override;
  // The disk-worker key while the databases live in the preferences folder
  // (on the folder's drive), else -2.
  int64_t GetDiskDriveId() const;
  void SetOverwriteChanges(bool overwrite) override;
  // Whether the scanner indexes what it found: no links while
  // ignore_symlinks is on, and regular files within the file-age window.
  bool ShouldIndexFile(const VavoFileInfo& info) const override;
  // The age (now - mtime) against scanner_min_file_age and
  // scanner_max_file_age (seconds; a maximum of 0 is none). A time in the
  // future is accepted.
  bool IsFileAgeAccepted(int64_t mtime) const;

 private:
  // The storage's default for an exact-timestamp setting of -1.
  PVTimeMode ExactTimeMode(size_t setting) const;
  // The first entry in tree order that matches.
  VavoFileEntry* FindFirstEntry(const std::function<bool(const VavoFileEntry&)>& match) const;
  FileCount CountEntries(const std::function<bool(const VavoFileEntry&)>& counted) const;

  bool archive_folder_ = false;
  // Monotonic seconds of the last indexing activity.
  int64_t scan_start_time_ = 0;

 private:
  friend class InitFilesControllerJob;
  friend class SaveFilesJob;
  // ReadDB's reading, parsing and insertion (vavo_files_controller_load.cc).
  class DatabaseLoader;

  // The index of an encrypted folder, empty, for the root.
  std::unique_ptr<VavoEncryptedFileTree> MakeEncryptedTree(uint64_t page_size) const;
  // The save at once, on the calling thread; false when a write failed.
  bool SaveFilesNow();
  // The path of the database file of the saved state.
  std::string SavedDatabasePath(const BencodedDict& config);

  std::unique_ptr<VavoDb> database_;
  std::shared_ptr<SyncedFilesDB> synced_files_db_;
  // Read by indexing jobs on their threads.
  std::atomic<bool> synced_files_lookup_done_{false};
  // Set by the initialisation job on its disk worker, read by the folder's
  // record on the core thread while the database still loads.
  std::atomic<bool> db_loaded_{false};
  // Set by the stream jobs on their disk workers; creating the folder twice
  // is harmless.
  std::atomic<bool> streams_storage_ready_{false};
  int32_t unsaved_changes_ = 0;
  int64_t last_save_time_;
  bool save_in_flight_ = false;
  // Written by the loader's parse tasks under its lock, while the
  // controller is initialising.
  int32_t locked_entries_ = 0;
  bool fs_errors_pending_ = false;
  int64_t max_own_otime_ = 0;
  FilesAvailability peer_availability_;
  VavoMutexFile mutex_file_;
  uint64_t mutex_id_suffix_ = 0;
  VavoFileInfo::FileID root_file_id_;

  // Rechecks of groups of entries and the removal of an entry from this
  // device's trees (vavo_files_controller_rechecks.cc;
  // recheck_locked_files_job.h, recheck_files_for_users_job.h).
 public:
  // The users (their 32-byte keys) whose rights the folder's access list
  // changed: every entry one of them wrote that the list no longer allows
  // leaves this device. Any thread; takes the core lock.
  void QueueRecheckFilesForUsers(const std::set<ByteVector, ACLIdOrder>& users);
  // The entry's path is examined again as a changed one (its file's path
  // for a stream).
  void NotifyEntryChanged(VavoFileEntry* entry) override;
  // Removes the entry and everything below it from the main tree and the
  // encrypted index; the file-id index and the count of locked entries let
  // go of them first. Nothing on disk changes.
  void DropEntry(VavoFileEntry* entry) override;

  // Recurring maintenance, full scans of the folder and their history, and
  // the switches that make skipped files be indexed
  // (vavo_files_controller_tasks.cc, _periodic_scan.cc, _scan_history.cc,
  // _force_indexing.cc; force_full_indexing_message.h). The tasks run on the
  // core thread; none runs before somebody schedules it.
 public:
  // Handed along one forced-indexing walk.
  struct ForceIndexCounter {
    // Entries handled so far.
    uint32_t count = 0;
    // The rest of the walk went to a ForceFullIndexingMessage.
    bool stop = false;
    // Entries already marked force_update are passed over.
    bool skip_marked = false;
  };
  // A forced-indexing walk rechecks this many entries itself, or 5 % of the
  // tree when that is more, and hands the rest to a new slice.
  static constexpr uint32_t kForceIndexSliceEntries = 10000;

  // Makes the four tasks ("CheckMutex", "RecheckLockedFiles", "FixFSErrors",
  // "CleanupLocalFiles"), replacing those made before; schedules none.
  virtual void InitTasks();
  // Drops the tasks (the controller's end).
  void StopTasks();
  // Makes the tasks again; under the core lock.
  void RestartTasks();
  ScheduledJob* GetCheckMutexTask() const { return check_mutex_task_.get(); }
  ScheduledJob* GetRecheckLockedFilesTask() const { return recheck_locked_files_task_.get(); }
  ScheduledJob* GetFixFSErrorsTask() const { return fix_fs_errors_task_.get(); }
  const std::shared_ptr<ScheduledTask>& GetCleanupLocalFilesTask() const { return cleanup_local_files_task_; }
  // Arms a task with a reason; nothing before InitTasks.
  void ScheduleCheckMutex(const char* reason);
  void ScheduleRecheckLockedFiles(const char* reason);
  void ScheduleFixFSErrors(const char* reason) override;
  // The "CleanupLocalFiles" task: the local-files tree loses its leaves that
  // the entry tree has; false (try again in a second) while any job is
  // queued or running.
  bool OnCleanupLocalFiles();
  // An entry from a peer at a leaf of the local-files tree has that leaf
  // cleaned up soon.
  void NoteEntryFromRemote(VavoFileEntry* entry) override;
  // The leftover temporary download files are removed (once per folder
  // after the daemon loaded it).
  void QueueCleanTempFiles();
  // Runs the "RecheckLockedFiles" task at once.
  void RecheckLockedFilesNow();
  // Queues the clearing of the downloaded files of a selective folder (the
  // web UI's and the HTTP API's action); true. Any thread.
  bool QueueCleanDownloadedFiles();
  // Whether the user may clear the folder's downloaded contents: fixed at
  // initialisation, on for a selective folder.
  bool IsClearContentsEnabled() const override { return selective_vavo_; }

  // A full scan of the folder from the root, queued as a message; user
  // marks it forced. Another periodic scan running: with user it is
  // cancelled, without it nothing happens.
  virtual void StartPeriodicScan(bool user);
  // A scan start is queued and has not run yet (nor been dropped unrun).
  bool IsScanRequestPending() const { return !scan_request_.expired(); }
  // A forced scan of a path relative to the root; empty: the whole folder.
  virtual void ForceScan(const std::string& path);
  // The completion of every full scan: the pass goes into the history; a
  // periodic pass that was still running closes the periodic cycle.
  void OnPeriodicScanFinished(SharedScanState& state);
  // The archive's expiry pass, after a periodic scan; nothing once stopped.
  void StartTrashScan();
  // start: monotonic seconds at which the trash scan started.
  void OnTrashScanFinished(int64_t start) override;
  // Periodic scanning off for good (saved).
  void DisablePeriodicScan() override;
  // loaded: the controller comes from its saved state. Whether periodic
  // scanning is on.
  virtual bool InitPeriodicScan(bool loaded);
  // Monotonic seconds at which the next periodic scan is due: 0 at once, -1
  // never (scanning off, or a periodic scan running).
  int64_t GetNextPeriodicScanTime() const;
  // Monotonic end of the newest recorded scan; 0 without one.
  int64_t GetLastScanEndTime() const;
  virtual bool IsPeriodicScanRunning() const;
  bool IsUserScanRunning() const;
  bool IsTrashScanRunning() const { return trash_scan_running_; }
  bool IsPeriodicActive() const { return periodic_active_; }
  // The "scan_history" list of the saved state, appended to the history.
  virtual void LoadScanHistory(const BencodedDict& saved);
  // The finished scans, newest first, then the scans in flight.
  std::vector<ScanRecord> GetScanHistory() const;
  // The scans in flight.
  std::vector<std::shared_ptr<SharedScanState>> GetLiveScans() const;

  // The folder setting lazy_indexing; switching it off has every skipped
  // file indexed.
  void SetLazyIndexing(bool on);
  // Every present file without a hash is marked force_update and checked
  // on disk, so it is hashed; only with a key that may write.
  void IndexSkippedFiles();
  // Marks a present file without a hash for indexing and rechecks it, or,
  // once the counter passes a slice, hands the walk to a deferred
  // ForceFullIndexingMessage (counter.stop set).
  void ForceIndexFile(VavoFileEntry* entry, ForceIndexCounter& counter);
  int32_t GetForceIndexingPending() const { return force_indexing_pending_; }
  // The entry's path on disk (a stream's file) is checked as an event.
  virtual void CheckEntryOnDisk(VavoFileEntry* entry);
  virtual void RecheckEntry(VavoFileEntry* entry);

 private:
  friend class ForceFullIndexingMessage;

  // The record of a new scan, in scan_states_, whose end reaches
  // OnPeriodicScanFinished while the controller lives.
  std::shared_ptr<SharedScanState> NewScanState(const std::string& root, bool periodic, bool user)
      ZUZA_REQUIRES(g_core_lock);
  // The body of StartPeriodicScan, on the core thread.
  void RunPeriodicScan(bool user) ZUZA_REQUIRES(g_core_lock);
  // The "FixFSErrors" task's work.
  void MakeFixFSErrorJobs() ZUZA_REQUIRES(g_core_lock);
  // Appends the "scan_history" list of the saved state.
  void SaveScanHistory(VavoSerializer& out) const;

  std::unique_ptr<ScheduledJob> check_mutex_task_;
  std::unique_ptr<ScheduledJob> recheck_locked_files_task_;
  std::unique_ptr<ScheduledJob> fix_fs_errors_task_;
  std::shared_ptr<ScheduledTask> cleanup_local_files_task_;
  // The current run of passing failures (seconds clock): when its first
  // and its latest came; 0 before any.
  int64_t passing_failures_since_ = 0;
  int64_t last_passing_failure_ = 0;
  // Newest first, at most transfer_job_rescan_history_limit once a scan
  // ends.
  std::list<ScanRecord> scan_history_;
  // Weak: a scan ends when its last job lets go.
  std::vector<std::weak_ptr<SharedScanState>> scan_states_;
  bool periodic_active_ = false;
  // Held by the newest queued scan start until it runs or is dropped.
  std::weak_ptr<const bool> scan_request_;
  bool trash_scan_running_ = false;
  // ForceFullIndexingMessages queued and not yet destroyed.
  int32_t force_indexing_pending_ = 0;

  // Entries that peers send in a tree merge (vavo_files_controller_remote_files.cc,
  // verify_file_signature_message.h). A batch's signatures are checked on a
  // worker; the batches are applied strictly in the order they arrived, each
  // entry through its file-entry job, and only while fewer than
  // kMaxFileEntryJobs such jobs live (every job that ends drains again). An
  // entry with a bad signature is refused; the rest of its batch applies.
  // Core thread, under the core lock, unless said otherwise.
 public:

  // Takes a batch of entries from a peer (address: where it was received
  // from, for the log); only once initialised.
  virtual void OnRemoteFiles(std::vector<VavoFileEntry> entries, std::shared_ptr<VavoPeer> peer,
                             const SockAddr& address);
  // Applies the checked batches at the head of the list.
  void DrainRemoteBatches() override;
  // Every file-entry job reports its end here (its destructor). Takes the
  // core lock.
  void OnFileEntryJobFinished() override;
  // The folder transfer ended a state sync with a peer.
  virtual void OnStateVavoFinished();
  // A peer says an entry of ours carries a bad signature: one that is ours
  // and really fails is signed again, or dropped when it is created but not
  // present here.
  void OnBadSignatureReport(const std::shared_ptr<VavoPeer>& peer, std::string_view path);
  // A torrent tried to load the entry's metadata (entry: the tree's entry,
  // null when it is gone; has_metadata: the torrent holds metadata bytes;
  // applied: the torrent took them). Whether the torrent goes on; broken
  // metadata is hashed again (a file present here) or dropped from the
  // database to be fetched again, and a present file without metadata is
  // hashed again.
  bool OnEntryMetadataLoaded(VavoFileEntry* entry, bool has_metadata, bool applied);

  // Torrents for the folder's entries (vavo_files_controller_torrent_loads.cc).
  // Whether a torrent may be loaded for the entry (loaded: the one loaded
  // already, or null); every refusal is logged.
  bool CanLoadTorrent(VavoFileEntry* entry, BaseTorrentFile* loaded);
  // Makes, starts and hands to the torrent controller a torrent of the kind
  // for the entry; null when refused or when the kind cannot be made.
  BaseTorrentFile* LoadTorrent(VavoFileEntry* entry, TorrentKind kind, uint32_t option_flags);
  // The torrent a peer asking for the entry with its login requisites is
  // given, loading one when none is; null when refused.
  BaseTorrentFile* GetTorrentForPeer(VavoFileEntry* entry, const LoginRequisites& requisites, TorrentKind kind,
                                     uint32_t option_flags);
  BaseTorrentFile* GetTorrentForPeerByHash(const LoginRequisites& requisites, TorrentKind kind);
  // in_encrypted_tree: the path names a node of the encrypted tree.
  BaseTorrentFile* GetTorrentForPeerByPath(std::string_view path, const LoginRequisites& requisites,
                                           TorrentKind kind, bool in_encrypted_tree, uint32_t option_flags);
  // A batch arrived since the last state sync ended (or notifications
  // started): the folder transfer loads no torrents meanwhile.
  bool IsRemoteFilesSeen() const { return remote_files_seen_; }
  // Entries of peers may still be waiting to be applied.
  bool IsRemoteIndexing() const { return remote_indexing_; }
  const std::list<std::shared_ptr<VerifyFilesInfo>>& GetRemoteBatches() const { return remote_batches_; }

 private:
  // No job and no batch left: remote_indexing cleared and the listener told.
  void FinishRemoteIndexing() ZUZA_REQUIRES(g_core_lock);

  // Oldest first.
  std::list<std::shared_ptr<VerifyFilesInfo>> remote_batches_ ZUZA_GUARDED_BY(g_core_lock);
  // A drain is queuing a batch's jobs.
  bool drain_running_ ZUZA_GUARDED_BY(g_core_lock) = false;
  bool remote_indexing_ = true;
  // The last job ended while a drain was queuing: the drain reports the end.
  bool remote_indexing_end_pending_ ZUZA_GUARDED_BY(g_core_lock) = false;
  // Entries taken in from peers: once they are all applied, the heap the
  // batches and their jobs held goes back after a big state sync.
  FreedHeapRelease taken_in_{10000};
  // File-entry jobs ended: a big state sync's jobs end by the hundred
  // thousand while the tree they fill takes memory of its own from its pool,
  // so the heap they leave goes back as they go, not only after the last.
  FreedHeapRelease ended_entry_jobs_{kMaxFileEntryJobs / 10};
};

// The controller of the share-files kinds (fc_type 2 and 3), the folder of a
// share-files transfer. Its content is not a directory that is watched and
// scanned: the sending transfer adds files one by one by their absolute
// location (AddFile), each becoming an entry whose name on disk is that
// location; the receiving transfer binds selected entries to locations of
// its own (SelectFileForDownload). Work goes in iterations: once the files
// limit (transfer_job_files_limit) is reached, additions park in the
// controller until StartNewIteration empties the database and the tree of
// files and queues them again.
//
// No notifications, scans, periodic scans, ID file, preferences folder,
// list files or named streams: those operations do nothing here.
// first_added_path, the location of the first file added, is the folder's
// disk-I/O path (GetDiskPath) and is saved as "first_added_path" beside
// "fc". Threads as the base class: the core thread under the core lock.
class VavoFilesControllerVirtual : public VavoFilesController {
 public:
  using VavoFilesController::VavoFilesController;
  bool IsVirtual() const override { return true; }

  void CheckEntryOnDisk(VavoFileEntry* entry) override;
  // Nothing: the folder's files are not watched, and a file that failed to
  // be indexed is added again by its transfer.
  void CheckPathOnDisk(const std::string& path, uint8_t flags) override;
  void StartWatching() override;
  void StopWatching() override;
  void LoadPrefsFolderName(const BencodedDict& saved) override;
  void InitMutexFile(bool force, const std::shared_ptr<ErrorHandler>& handler) override;
  void LoadMutexFile(const BencodedDict& saved, const std::shared_ptr<ErrorHandler>& handler) override;
  // The default and saved patterns, without the preferences-folder file.
  void InitIgnoreList() override;
  void LoadIgnoreList(const BencodedDict& config) override;
  void InitStreamWhiteList() override;
  void LoadStreamWhiteList(const BencodedDict& config) override;
  // Never scanned periodically: false, with the scan marks cleared.
  bool InitPeriodicScan(bool loaded) override;
  void QueueScanFolder(const std::string& path, const ScanOptions& options) override;
  void QueueScanFolderEntry(VavoFileEntry* entry, const std::string& path,
                            const ScanOptions& options) override;
  // A folder found on disk is added by its absolute path
  // (AddFileWithAbsolutePathJob), ahead of the other jobs of its class.
  void QueueScanFileInfo(VavoFileEntry* entry, const VavoFileInfo& info, const ScanOptions& options) override;
  void QueueReadStreams(const FileLocation& location, const ScanOptions& context) override;
  // The entry's file is read again at its absolute location.
  void RecheckEntry(VavoFileEntry* entry) override;
  // The base tasks, with the mutex check a stub ("CheckMutexStub") that
  // is due at once and makes no job.
  void InitTasks() override;
  // The base restore; the saved "first_added_path" of the enclosing record
  // becomes the disk-I/O path once the start-up is over (its disk work
  // reads the disk path on a disk thread).
  void InitFromDict(const std::string& root_path, std::shared_ptr<FolderKey> key, uint64_t mutex_id_suffix,
                    const BencodedDict& saved, bool selective, FilesControllerListener* listener,
                    std::shared_ptr<DiskIO> disk_io, const std::shared_ptr<ErrorHandler>& error_handler,
                    std::weak_ptr<JobActivityMonitor> activity_monitor, bool run_async) override;
  // "first_added_path", then the base's "fc".
  void SaveConfig(VavoSerializer& out) override;
  // An absolute path (local or cloud) names the first entry, in tree order,
  // bound to exactly that location; other paths as the base.
  VavoFileEntry* GetEntryByAbsolutePath(const std::string& path) const override;
  // first_added_path; the root until a file was added (the receiving side
  // adds none), so that the folder's disk jobs have a drive to run on.
  std::string GetDiskPath() const override {
    return first_added_path_.empty() ? GetRootPath() : first_added_path_;
  }
  // A non-empty path becomes first_added_path with its bridge, separator,
  // root information and disk-I/O key; probes not yet run are queued for it.
  void SetPathForDiskIO(const std::string& path) override;
  bool IsPeriodicScanEnabled() const override { return false; }
  void StartPeriodicScan(bool user) override;
  void ForceScan(const std::string& path) override;
  // The location's file against the entry bound to it: a changed file
  // leaves the synchronisation (loses its selection, its binding and its
  // local record). The other arguments are unused.
  void OnFsEvent(const FileLocation& location, const VavoFileInfo& other, bool detect_renames,
                 const ScanOptions& context) override;

  // disk_path becomes tree_path (NFC with normalize_unicode_paths). An
  // ignored tree path is refused through the listener (2, "path is
  // ignored"), and a stopped controller takes nothing: false then. An empty
  // disk_path creates a folder at tree_path, whose parent must be in the
  // tree by the time the queued creation runs (a missing one is refused and
  // logged then).
  bool AddFile(const std::string& disk_path, const std::string& tree_path) override;
  // Queues the binding of the entry and every created entry below it to
  // disk_path joined with their paths below the entry, each selected for
  // download and given its entry job. False only for a null entry.
  bool SelectFileForDownload(VavoFileEntry* entry, const std::string& disk_path) override;
  // Only while the queue is idle. A new, empty database; the tree keeps
  // only its folders (minus those marked added with absolute path); parked
  // additions are queued again in order. Refused, logged and nothing
  // changed when the queue is busy or, in a transfer kept to a files
  // limit, when the tree would still hold that many nodes.
  void StartNewIteration(const std::shared_ptr<ErrorHandler>& error_handler) override;

  const std::string& GetFirstAddedPath() const { return first_added_path_; }

 private:
  // The queued creation of a folder entry at tree_path.
  void CreateFolderEntry(const std::string& tree_path);
  // The queued selection of SelectFileForDownload.
  void SelectIntoDiskPath(const VavoFileEntryRef& selected, const std::string& disk_path);

  void OnInitComplete() override;

  std::string first_added_path_;
  // The saved disk-I/O path, until the start-up is over.
  std::string pending_disk_path_;
};

}  // namespace zuza
