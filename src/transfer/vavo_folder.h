#pragma once
// VavoFolder: the transfer that keeps one directory on this device in step
// with the same folder on other devices. It adds to the transfer what
// belongs to a folder on disk: its path and the path shown to the user, its
// kind of files controller, its selective and archive modes, its pending
// deletion, the user interface's flags and the hidden preferences directory
// inside the folder (named by "transfer_job_prefs_folder_name"), which holds
// the folder's mutex file and its archive.
//
// Life: constructed by the manager's folder maker; then made new (Init,
// InitWithKey) or restored (LoadFolderState) once; started, stopped, paused
// as any transfer; removed. A removal that could not delete the folder's
// files leaves it pending deletion: it is saved so and the next start-up
// retries the deletion only when the folder's mutex file proves that the
// directory still belongs to this folder.
//
// Threads: the core message thread, under the core lock (Start takes it
// itself, like NotifyFolderLoaded).

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "transfer/base_transfer.h"

namespace zuza {

class FolderUIData;

class VavoFolder : public BaseTransfer {
 public:
  explicit VavoFolder(const RunContext& creator);
  ~VavoFolder() override;

  TransferType GetTransferType() const override { return TransferType::kFolder; }
  bool IsPendingDelete() const override { return delete_pending_; }
  bool IgnoresGlobalPause() const override { return delete_pending_; }
  // Without a key false; a certificate-managed key: whether its access
  // list holds this device's entry in force; any other key: whether it lets
  // this device write.
  bool IsOwner() const override;
  // The last component of the path.
  std::string GetName() const override;
  // The transfer's text; without one "no peers", "synced" or "syncing".
  std::string GetStatusText() const override;
  // The folder's one-line state: its newest active error's text, else the
  // size and file count of its data on disk, marked while it indexes.
  std::string GetStatusMessage() const;

  // The manager's creation of a folder with a key (the request's key, its
  // mode as files-controller kind, its force flag). The outcome is left in
  // the folder state's last error.
  void InitWithKey(const std::string& canonical_path, const FolderCreateParams& params,
                   bool secret_generated) override;

  // A new folder in the directory at path, with the key already in place:
  // checks or makes the directory, then initialises the transfer and tells
  // the listeners OnVavoFolderAdded. allow_non_empty accepts a directory
  // that holds entries; force skips the look at its entries and is handed
  // to the files controller. False leaves the error in the folder state.
  bool Init(const std::string& path, const std::string& pretty_path,
            std::span<const CoreListenerEntry> listeners, std::shared_ptr<DiskIO> disk_io, bool force,
            uint64_t folder_id, bool allow_non_empty);
  // Init with the key and the kind of files controller given (5 also makes
  // an archive folder).
  bool InitWithKey(const std::string& path, const std::string& pretty_path, std::shared_ptr<FolderKey> key,
                   std::span<const CoreListenerEntry> listeners, std::shared_ptr<DiskIO> disk_io, bool force,
                   int32_t fc_type, bool allow_non_empty, uint64_t folder_id);

  // Restore at start-up from the folder's saved dictionary. False when the
  // folder is not to be kept: no path, a failed transfer restore, a pending
  // deletion that completed or that the mutex file refused.
  bool LoadFolderState(const BencodedDict& saved, std::span<const CoreListenerEntry> listeners,
                       std::shared_ptr<DiskIO> disk_io) override;

  // The transfer's record, then the folder's keys.
  bool SaveState(VavoSerializer& out) const override;

  // Start and Stop are the transfer's; the folder's invites join them
  // (started before, stopped after) once invites exist.
  // Deletes the directory tree with delete_files; when that fails the
  // folder becomes pending deletion (SE_SM_VAVO_FOLDER_DELETE_PENDING in
  // scope 1, mutex file re-created, shut down) and false is answered.
  bool Remove(bool from_all_devices, bool delete_files) override;
  // Archive folders are refused (SE_OPERATION_DENIED) selective sync, and so
  // is a folder that nests or is nested (the host's check; its code). The
  // mode the folder has runs done at once. With a files controller the
  // switch is the controller's, which reports the mode in force through
  // OnSelectiveVavoModeChanged and then runs done; without one the mode is
  // taken at once.
  VAVO_ERROR SetSelectiveVavoMode(bool on, bool manual, std::function<void()> done) override;

  const std::string& GetPrettyPath() const { return pretty_path_; }
  bool IsSelective() const { return selective_; }
  bool UsesSyncTrash() const { return use_sync_trash_; }
  int32_t GetFilesControllerType() const { return fc_type_; }
  int64_t GetLastModified() const { return last_modified_; }
  // The larger of the current value and time.
  void UpdateLastModified(int64_t time);
  // path/<prefs folder>/Archive.
  std::string GetArchivePath() const;
  // Made on first use.
  const std::shared_ptr<FolderUIData>& GetFolderUIData();
  // A new folder's directory: validated with the manager in creation mode
  // and made with its parents (SE_FS_RESTRICTED_AREA or SE_FS_NO_PERMISSIONS
  // in scope 5 when not). A folder pending deletion always passes.
  bool EnsureFolderDirectory();
  // Under the core lock, tells each listener of the list that the folder
  // was restored.
  void NotifyFolderLoaded(std::span<const CoreListenerEntry> listeners);
  // Makes the preferences directory and writes the folder's mutex file for
  // the key's share id and the folder id.
  void RestoreMutexFile();

  // Files-controller events the folder answers beyond the transfer
  // (vavo_folder_events.cc).
  void OnRootFolderEvent() override;
  void OnLocalFileReplaced(VavoFileEntry* entry) override;
  void OnGotNewFilesFromRemote(VavoFileEntry* entry) override;
  void OnRemoteFileRemoved(VavoFileEntry* entry) override;
  void OnFolderEvent() override;
  void OnInvalidatedFileCountChanged(int32_t invalidated_files) override;
  void OnSelectiveVavoModeChanged(bool selective, bool manual) override;

 protected:
  std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag) override;
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& saved) override;
  void OnSettingsLoaded() override;
  // Takes the global "use_synctrash_folder" and gives it to the controller's
  // archive.
  void ApplyDeleteToTrash() override;
  void NotifyAccessChanged() override;
  void NotifyAccessListChanged() override;
  // The folder keeps no invitations yet.
  void RemoveExpiredInvites() override {}
  void StartDiscovery() override;
  // The transfer's tree events, each also moving the folder's last
  // modification time on.
  void OnFileAdded(VavoFileEntry* entry) override;
  void OnFileUpdated(VavoFileEntry* entry) override;
  void OnFileDeleted(VavoFileEntry* entry) override;
  void OnFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) override;
  void OnFileMetadataChanged(VavoFileEntry* entry) override;
  void OnRemoteFileDeleted(VavoFileEntry* entry) override;
  // Deletes the directory tree at the path, never following a link; false
  // when anything stays.
  virtual bool DeleteFolderTree();

 private:
  // The files controller of the folder's kind for its path, archive flag
  // set; null without a key, while pending deletion, or for a kind that has
  // none.
  std::shared_ptr<VavoFilesController> MakeFilesController() const;
  // "transfer_job_prefs_folder_name" of the folder's settings.
  std::string PrefsFolderName() const;
  // What Init and InitWithKey share once the key, kind and id are set.
  bool InitInDirectory(const std::string& path, const std::string& pretty_path,
                       std::span<const CoreListenerEntry> listeners, std::shared_ptr<DiskIO> disk_io, bool force,
                       bool skip_emptiness_check, bool allow_non_empty);
  // A pending deletion retried at start-up. True when the
  // folder stays (pending deletion still).
  bool RetryPendingDeletion();

  std::string pretty_path_;
  bool selective_ = false;
  bool delete_pending_ = false;
  std::shared_ptr<FolderUIData> ui_data_;
  int32_t fc_type_ = 0;
  // The joining invite, the issued invites and path auto-fix come with the
  // invites and the path fixing (FixFolderPath).
  // The folder's copy of "use_synctrash_folder", taken by ApplyDeleteToTrash.
  bool use_sync_trash_ = true;
  int64_t last_modified_ = 0;
};

}  // namespace zuza
