#pragma once
// FilesControllerAccess: what a folder's jobs, the messages they post and the
// folder's strategy may ask of the files controller that runs them. The files
// controller (VavoFilesController, in the library above) implements it; jobs
// and strategies hold this interface, never the controller, so that they
// build without it.
//
// The interface stays narrow by handing out the controller's sub-objects
// (the entry tree, the folder settings, the file-system bridge and probes,
// the databases, the archive, the listener, the strategy) instead of
// forwarding each of their operations; what remains are the decisions and
// the bookkeeping that only the controller can make.
//
// Ownership: always held by a shared pointer; a started job keeps its
// controller alive. Threads: as each function of VavoFilesController says;
// the core message thread under the core lock unless said otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entries/vavo_file_entry_tree.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/queue_options.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_probes_controller.h"
#include "jobs/worker_job.h"
#include "pattern_lists/vavo_ignore_list.h"
#include "permissions/fs_acl_base.h"
#include "platform/vavo_error.h"
#include "settings/transfer_settings.h"

namespace zuza {

class BaseEntryJob;
class FileLocation;
class FilesControllerListener;
class FilesControllerStrategy;
class FolderKey;
class FSBridgeImplBase;
class JobActivityMonitor;
class RunContext;
class StringSerializable;
class SyncedFilesDB;
class VavoDb;
class VavoNode;
class VavoPeer;
class VavoTrashFolder;
struct NewEntryResult;
struct PathCheckRequest;
struct ScanOptions;
struct SyncedFileRecord;

class FilesControllerAccess {
 public:
  using EntryJobPtr = std::unique_ptr<BaseEntryJob, Worker::JobDeleter>;

  virtual ~FilesControllerAccess();

  // The same controller, shared; the weak form is empty for a controller no
  // shared pointer holds.
  virtual std::shared_ptr<FilesControllerAccess> GetSharedAccess() = 0;
  virtual std::weak_ptr<FilesControllerAccess> GetWeakAccess() = 0;

  // The sub-objects, asked directly.
  virtual const std::shared_ptr<RunContext>& GetRunContext() const = 0;
  virtual const std::shared_ptr<TransferSettings>& settings() const = 0;
  virtual const std::shared_ptr<FolderKey>& GetFolderKey() const = 0;
  // What "FC[%O]" prints: the key, or its stand-in.
  virtual const StringSerializable* GetLogKey() const = 0;
  virtual FilesControllerListener* GetListener() const = 0;
  virtual const std::shared_ptr<FilesControllerStrategy>& GetStrategy() const = 0;
  virtual VavoFileEntryTree& GetTree() = 0;
  virtual const VavoFileEntryTree& GetTree() const = 0;
  virtual VavoFileEntryTree* GetLocalFilesTree() const = 0;
  virtual const std::shared_ptr<FSBridgeImplBase>& GetFSBridge() const = 0;
  virtual FSProbesController& GetFSProbes() = 0;
  virtual VavoDb* GetDatabase() const = 0;
  virtual const std::shared_ptr<SyncedFilesDB>& GetSyncedFilesDb() const = 0;
  virtual VavoMutexFile& GetMutexFile() = 0;
  virtual FilesAvailability& GetPeerAvailability() = 0;
  virtual VavoIgnoreList& GetIgnoreList() = 0;
  virtual VavoTrashFolder* GetArchive() const = 0;
  // Replaces the archive, the old one going first.
  virtual void SetArchive(std::unique_ptr<VavoTrashFolder> archive) = 0;
  // Null without one.
  virtual std::shared_ptr<JobActivityMonitor> GetActivityMonitor() const = 0;

  // The folder's state and kind.
  virtual bool IsStopped() const = 0;
  virtual bool IsVirtual() const = 0;
  virtual bool IsMobileBackup() const = 0;
  virtual int32_t GetFcType() const = 0;
  // Written by each strategy when it is made.
  virtual void SetFcType(int32_t fc_type) = 0;
  virtual bool IsSelectiveVavo() const = 0;
  virtual bool IsArchiveEnabled() const = 0;
  virtual bool IsArchiveFolder() const = 0;
  virtual bool IsClearContentsEnabled() const = 0;
  virtual bool IsContinuousFileTransfer() const = 0;
  virtual bool IsIterativeFileTransfer() const = 0;
  virtual bool IsInitialPeriodic() const = 0;
  virtual bool IsFilesLimitReached() const = 0;
  virtual VAVO_ERROR GetAccessError(bool skip_databases) const = 0;
  virtual int32_t GetInvalidatedFiles() const = 0;
  virtual void SetInvalidatedFiles(int32_t count) = 0;
  virtual void RequestRescan() = 0;
  virtual void DisablePeriodicScan() = 0;
  virtual void SetOverwriteChanges(bool overwrite) = 0;

  // Paths.
  virtual std::string GetRootPath() const = 0;
  virtual std::string GetDiskPath() const = 0;
  virtual std::string GetVavoPath() const = 0;
  virtual std::string GetRelativePath(const std::string& absolute_path) const = 0;
  virtual std::string GetAbsolutePath(const std::string& relative_path) const = 0;
  virtual const std::string& GetPrefsFolderName() const = 0;
  virtual std::string GetPrefsFolderPath() const = 0;
  virtual char GetPathSeparator() const = 0;
  char separator() const { return GetPathSeparator(); }
  virtual int64_t GetDiskIoKey() const = 0;
  static std::string JoinPath(std::string_view a, std::string_view b);

  // Look-ups in the entry tree.
  virtual VavoFileEntry* GetEntryByAbsolutePath(const std::string& path) const = 0;
  virtual VavoFileEntry* GetEntryByPath(std::string_view relative_path) const = 0;
  virtual VavoFileEntry* GetNodeEntry(const PathVector& path) const = 0;
  virtual VavoFileEntry* FindEntry(std::string_view path) const = 0;
  virtual VavoFileEntry* FindEntryByComponents(const PathVector& path) const = 0;
  // The node of any of the controller's trees at the path, by exact names;
  // null when a component is missing.
  static VavoNode* FindNode(const VavoFileEntryTree& tree, const PathVector& path);
  virtual bool IsLocationStale(const VavoFileEntryRef& entry, const PathVector& path,
                               bool follow_names_on_disk) const = 0;
  virtual bool IsPathIgnored(const std::string& absolute_path) = 0;
  virtual bool IsEntryIgnored(const VavoFileEntry* known, const VavoFileEntry* entry) = 0;

  // Changes to entries.
  virtual VavoFileEntry* InsertEntry(const VavoFileEntry& entry) = 0;
  virtual void IndexInSecondTree(VavoFileEntry* entry) = 0;
  virtual void DropEntry(VavoFileEntry* entry) = 0;
  virtual VavoFileEntry* RenameEntry(const std::string& source, const std::string& destination,
                                     const ScanOptions& context) = 0;
  virtual void AssignFileID(VavoFileEntry* entry, const VavoFileInfo::FileID& id) = 0;
  virtual void ForgetFileId(VavoFileEntry* entry) = 0;
  virtual void ApplyEntryMetadata(const VavoFileEntry& from, VavoFileEntry* to) = 0;
  virtual bool SignEntry(VavoFileEntry* entry, bool touch) = 0;
  static constexpr uint8_t kAllEntryErrorFlags = 0xFF;
  virtual void UpdateEntryErrorFlags(VavoFileEntry* entry, uint8_t bits, bool set) = 0;
  void SetEntryErrorFlags(VavoFileEntry* entry, uint8_t bits) { UpdateEntryErrorFlags(entry, bits, true); }
  void ClearEntryErrorFlags(VavoFileEntry* entry, uint8_t bits) { UpdateEntryErrorFlags(entry, bits, false); }
  virtual void SetEntryErrorFromSystem(VavoFileEntry* entry, int32_t error, bool clear) = 0;
  virtual void NotifyEntryChanged(VavoFileEntry* entry) = 0;
  virtual void NotifyEntryUpdated(VavoFileEntry* entry) = 0;
  virtual void NoteEntryFromRemote(VavoFileEntry* entry) = 0;
  // The entry's disk operation failed for good (code: the errno, 0 when
  // none is known): a folder error names it until it is applied.
  virtual void ReportEntryOperationFailed(VavoFileEntry& entry, int32_t code) = 0;
  // The entry's disk operation failed for a passing reason (code: the
  // errno, file_jobs/passing_failure.h): it is tried again within seconds.
  virtual void RetryEntryOperationSoon(VavoFileEntry& entry, int32_t code) = 0;
  // The periodic fix of entries left pending, at its own pace.
  virtual void ScheduleFixFSErrors(const char* reason) = 0;
  virtual void ReportFileOperationFailed(const std::string& text) const = 0;
  virtual void MarkChangedAndSave() = 0;
  virtual void SaveFiles(bool force, bool async) = 0;

  // The disk as the folder's settings and storage read it.
  virtual VavoFileInfo GetFileInfo(const std::string& path, uint32_t flags) const = 0;
  virtual bool IsEntryChangedOnDisk(const VavoFileEntry* entry, const VavoFileInfo& info) const = 0;
  virtual bool CheckFileAgainstEntry(VavoFileEntry* entry, const VavoFileInfo& info) = 0;
  virtual PosixAclMode GetPosixAclMode() const = 0;
  bool IsPosixAclEnabled() const { return GetPosixAclMode() != PosixAclMode::kOff; }
  virtual int64_t GetMtimeResolution() const = 0;
  virtual PVTolerances GetDiskTolerances() const = 0;
  virtual bool IsFlatFileSystem() const = 0;
  // Which path fixes a disk job may make (kPathFix* bits).
  static constexpr uint32_t kPathFixCase = 1;
  static constexpr uint32_t kPathFixAcl = 2;
  static constexpr uint32_t kPathFixFileId = 4;
  static constexpr uint32_t kPathFixAll = 0xFF;
  virtual uint32_t GetPathFixFlags(uint32_t flags) const = 0;
  virtual bool ShouldQueryFileId() const = 0;
  // Whether a check of a present file also reads its named streams.
  virtual bool ChecksReadStreams() = 0;
  virtual bool IsLazyIndexing() const = 0;
  virtual bool ShouldIndexFile(const VavoFileInfo& info) const = 0;
  virtual bool ShouldOwnerHashFile(const VavoFileEntry* entry) const = 0;
  virtual bool UseAsyncIo() const = 0;
  virtual uint8_t ApplyEntryAttributes(const std::string& path, VavoFileEntry& entry) const = 0;
  virtual uint8_t WriteEntryAttributes(const std::string& path, VavoFileEntry& entry) const = 0;
  virtual bool ArchiveFile(const std::string& path, const ByteVector& hash, uint64_t value,
                           bool delete_source_after_copy) = 0;
  virtual void WatchDirectory(const std::string& path) const = 0;
  virtual void InitStreamsStorage() = 0;
  virtual void NoteActivity() = 0;

  // Names on disk. The name an entry can have on this folder's file system:
  // for an entry bound to an absolute location, that whole path. too_long:
  // the name, or the whole path on disk it makes, is longer than the storage
  // allows.
  struct FsName {
    std::string name;
    bool too_long = false;
  };
  // Conflict names looked at before SetConflictName gives up.
  static constexpr int32_t kMaxConflictCandidates = 1000;
  virtual std::string MakeConflictName(std::string_view name, int32_t index, bool fit) const = 0;
  virtual FsName MakeFsName(const VavoFileEntry& entry) const = 0;
  // What the caller of SetConflictName knows of the tree entry's own name on
  // disk.
  enum class TreeDiskName {
    // Nothing: a name it holds goes, under the core lock, when the working
    // copy keeps its own name.
    kMayHaveOne,
    // It had none when a job holding its path took the working copy from it
    // under the core lock: a name given since counts as given after this
    // call, so there is nothing to reset, and a disk worker does not wait a
    // whole pass of the core thread to find that out.
    kHadNoneAtCopy,
  };
  virtual bool SetConflictName(VavoFileEntry* entry, VavoFileEntry* tree_entry, TreeDiskName tree_name) = 0;
  virtual bool TryFixConflictNames(VavoFileEntry* entry) = 0;

  // The synced-files records.
  virtual bool WasFileSynced(const VavoFileInfo& file) = 0;
  virtual SyncedFileRecord MakeSyncedFileRecord(const VavoFileInfo& file) const = 0;
  virtual void RecordSyncedFile(VavoFileEntry* entry) = 0;
  virtual std::optional<SyncedFileRecord> FindSyncedRecord(const VavoFileEntry& entry) = 0;

  // The job queue and what jobs hand back.
  virtual void QueueJobNormal(EntryJobPtr job, QueueOptions options = {}) = 0;
  virtual void QueueFileEntryJob(VavoFileEntry* entry, bool discard_temp_files = false) = 0;
  virtual void QueueFixJob(VavoFileEntry* entry) = 0;
  virtual void PostponeJob(EntryJobPtr job) = 0;
  virtual void UnregisterJob(BaseEntryJob* job) = 0;
  virtual size_t GetCounter(int32_t queue_class) const = 0;
  virtual void ScanFolder(VavoFileEntry* entry, const std::string& path, bool force_check,
                          const ScanOptions& options, VavoFileEntryTree* tree = nullptr) = 0;
  virtual bool QueueFsCheck(const FileLocation& location, const PathCheckRequest& request) = 0;
  virtual bool PreCheckFsEvent(const FileLocation& location, const ScanOptions& context, bool self_repost) = 0;
  virtual void OnFsEvent(const FileLocation& location, const VavoFileInfo& other, bool detect_renames,
                         const ScanOptions& context) = 0;
  virtual void CheckPathOnDisk(const std::string& path, uint8_t flags) = 0;
  virtual void ProcessStreams(VavoFileEntry* file, const VavoFileInfo& info, const ScanOptions& context) = 0;
  virtual VavoFileEntry* OnNewEntry(NewEntryResult& result) = 0;
  virtual void ReconcileScannedFolder(VavoFileEntry* folder, const std::set<std::string>& found,
                                      bool verified) = 0;
  virtual void OnPostDownloadFinished(VavoFileEntry* entry, bool succeeded) = 0;
  virtual void OnTrashScanFinished(int64_t start) = 0;
  virtual void OnFileEntryJobFinished() = 0;
  virtual void DrainRemoteBatches() = 0;
  virtual void StartNotifications() = 0;
  virtual void StopNotifications() = 0;

  // One batch of a peer's entries; shared by the controller's batch list and
  // its verification message. The worker writes signature_ok while done is
  // clear; the controller reads it only once done is set on the core thread.
  struct VerifyFilesInfo {
    bool done = false;
    std::shared_ptr<VavoPeer> peer;
    // In the order received.
    std::vector<VavoFileEntry> entries;
    // Empty until a check fails; then one flag per entry, false for a failed one.
    std::vector<bool> signature_ok;
  };
  // The live file-entry jobs at which no further batch is applied.
  static constexpr int32_t kMaxFileEntryJobs = 100000;

  // Live jobs of two kinds, counted by their bases (indexing_job.h,
  // base_file_entry_job.h); plain integers of the core thread.
  // new_entry_jobs are the indexing jobs that take new items in.
  int32_t indexing_jobs = 0;
  int32_t new_entry_jobs = 0;
  int32_t file_entry_jobs = 0;
  // A new file that cannot be indexed still gets an entry, carrying its
  // error bits, so that the failure shows and the file is retried.
  bool record_new_entry_errors = true;
  // Streams downloading into temporary files, by file hash in hexadecimal,
  // that the next archive scan keeps in its pass over "Streams".
  std::set<std::string> kept_stream_names;

 protected:
  FilesControllerAccess() = default;
  FilesControllerAccess(const FilesControllerAccess&) = delete;
  FilesControllerAccess& operator=(const FilesControllerAccess&) = delete;
};

}  // namespace zuza
