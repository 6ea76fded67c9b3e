#pragma once
// VavoFolder: the transfer that keeps one directory on this device in step
// with the same folder on other devices. It adds to the transfer what
// belongs to a folder on disk: its path and the path shown to the user, its
// kind of files controller, its selective and archive modes, its pending
// deletion, the user interface's flags and the hidden preferences directory
// inside the folder (named by "transfer_job_prefs_folder_name"), which holds
// the folder's mutex file and its archive.
//
// The user may point the folder at another directory, and the folder
// follows its directory when it is renamed in place (SetPath,
// FixFolderPath).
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
#include <vector>

#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "invites/invite_callbacks.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/transfer_host.h"

namespace zuza {

class FolderUIData;
class MasterInvite;
class SlaveInvite;
struct FolderLink;

class VavoFolder : public BaseTransfer, public SlaveInviteCallback, public MasterInviteCallback {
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
  // kJoining while the folder waits for its key through an invite.
  TransferStatusCode GetTransferStatus() const override;
  // The folder's one-line state: its newest active error's text, else the
  // size and file count of its data on disk, marked while it indexes.
  std::string GetStatusMessage() const;

  // The manager's creation of a folder with a key (the request's key, its
  // mode as files-controller kind, its force flag). The outcome is left in
  // the folder state's last error.
  void InitWithKey(const FolderLocation& location, const FolderCreateParams& params,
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
  bool SaveState(VavoSerializer& out) const override ZUZA_REQUIRES(g_core_lock);

  // Start starts the joining invite and the issued invites, then the
  // transfer; Stop stops the transfer, then the invites. Start takes the
  // core lock.
  void Start(bool force) override;
  void Stop(bool keep_state) override;
  // The transfer's second, then the invites' (vavo_folder_invites.cc);
  // while the folder's path error is SE_FS_NO_FOLDER, FixFolderPath(false).
  void ScheduleStateVavoWithPeers() override;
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
  // The folder's own choice, given to the files controller's archive when
  // there is one (the web UI's "deletetotrash").
  void SetUsesSyncTrash(bool on);
  int32_t GetFilesControllerType() const ZUZA_REQUIRES(g_core_lock) { return fc_type_; }
  int64_t GetLastModified() const { return last_modified_; }
  // The larger of the current value and time.
  void UpdateLastModified(int64_t time);
  // path/<prefs folder>/Archive.
  std::string GetArchivePath() const;
  // Made on first use.
  const std::shared_ptr<FolderUIData>& GetFolderUIData();
  // A new folder's directory, the one its location leads to: made with its
  // parents when the rules let the folder make it there
  // (SE_FS_RESTRICTED_AREA or SE_FS_NO_PERMISSIONS in scope 5 when not). A
  // folder pending deletion always passes.
  bool EnsureFolderDirectory(const FolderLocation& location);
  // A setup of the folder's directory that failed: the code in scope 5,
  // counted by the usage statistics through the host. Always false.
  bool FailSetup(VAVO_ERROR code) ZUZA_REQUIRES(g_core_lock);
  // The folder's directory changes (vavo_folder_path.cc).
  //
  // Points the folder at another directory: relocation first, then, with
  // allow_reset, a reset into it; both act on where the location leads and
  // keep the text as asked as the pretty path. SE_FS_MALFORMED_CLOUD_PATH for a cloud path
  // that does not parse (nothing tried); else the last attempt's code. On
  // success the listeners hear OnVavoFolderPathChanged when the pretty path
  // changed.
  VAVO_ERROR SetPath(const FolderLocation& location, bool allow_reset);
  // The one-argument SetPath stores the path as it is.
  using BaseTransfer::SetPath;
  // The directory the location leads to holds this folder's data already (it was moved
  // there): its preferences directory and mutex file prove it, the
  // manager's rules allow it. The torrents are unloaded and the files
  // controller follows the folder. Local folders with a files controller
  // whose databases lie outside the preferences directory only.
  VAVO_ERROR Relocate(const FolderLocation& location) ZUZA_REQUIRES(g_core_lock);
  // The folder starts afresh where the location leads, made when missing: the old files
  // controller cleans its folder up and goes, the peers are disconnected, a
  // new controller indexes the new directory. A failure of the new
  // controller leaves the folder with it, at its old path (the directory
  // this call made is deleted again).
  VAVO_ERROR ResetPath(FolderLocation location) ZUZA_REQUIRES(g_core_lock);
  // The folder's directory went: looks beside it for a directory of the
  // same file identity holding the folder's mutex file and, when the
  // manager allows it there, follows it (OnVavoFolderMoved, state saved
  // soon). check_first looks only when the controller's mutex-file check
  // finds the folder missing. Any finding that looking again would not
  // change turns path auto-fix off; until a relocation or a fix turns it on
  // again, nothing is looked for.
  void FixFolderPath(bool check_first);
  bool IsPathAutoFix() const { return path_auto_fix_; }
  // Under the core lock, tells each listener of the list that the folder
  // was restored.
  void NotifyFolderLoaded(std::span<const CoreListenerEntry> listeners);
  // Makes the preferences directory and writes the folder's mutex file for
  // the key's share id and the folder id.
  void RestoreMutexFile();

  // Share links and invites (vavo_folder_invites.cc).
  //
  // An invite link for the folder with a new issued invite granting the
  // permission (2 read-only, 3 read-write, 4 owner, 5 encrypted, 6
  // archive) for expiry seconds (0: no limit) and use_limit approvals (0:
  // unlimited), under the approval mode (0 at once, 1 known devices at
  // once through the my-devices folder, 2 ask). Link kind 1 gives the
  // application link ("vandric://"), any other the web link under
  // "share_link_server". The name is the folder's unless one is given.
  // Empty when the invite cannot be made. Takes the core lock.
  std::string CreateLink(int32_t access_permissions, int64_t expiry, int32_t use_limit, int32_t approval_mode,
                         int32_t link_kind, bool use_mobile_proxy, const std::string& name);
  // Keeps and (unless the folder is stopped) starts an issued invite; false
  // for one that was not made, or when a certificate-managed folder holds
  // no access certificate of this device. Takes the core lock.
  bool AddInvite(std::shared_ptr<MasterInvite> invite);
  // Drops the issued invites past their validity or used up; all of them
  // when a certificate-managed folder holds no access certificate of this
  // device.
  void RemoveExpiredInvites() override;
  // A new folder joined through an invite link: the directory is checked
  // (or made), the key stays pending and a joining invite asks the
  // inviting device for the folder's key. False leaves the error in the
  // folder state.
  bool InitFromInvite(FolderLocation location, const std::string& pretty_path, const std::string& invite_text,
                      const FolderLink& link, std::shared_ptr<DiskIO> disk_io, bool force,
                      std::span<const CoreListenerEntry> listeners, bool use_mobile_proxy, bool archive);
  // Invite links (types 1 and 2) become folders joined through their
  // invite; other links are no folder this object makes.
  void InitFromLink(const FolderLocation& location, const std::string& pretty_path, const FolderLink& link,
                    bool force, bool link_option) override;
  // The joining invite's outcomes and an issued invite's approval.
  void OnKeyReceived(const std::shared_ptr<FolderKey>& key);
  void OnAccessRejected() ZUZA_REQUIRES(g_core_lock);
  void OnInviteExpired() ZUZA_REQUIRES(g_core_lock);
  void OnInviteUsed(MasterInvite& invite, const std::shared_ptr<UserIdentity>& identity, int32_t permissions);
  const std::shared_ptr<SlaveInvite>& GetJoiningInvite() const { return joining_invite_; }
  const std::vector<std::shared_ptr<MasterInvite>>& GetIssuedInvites() const { return issued_invites_; }
  // The size a link shows: "0", "1E3" below 1024, else the first two
  // significant digits (cut, never rounded up) and the power of ten ("15E2"
  // for 1536).
  static std::string FormatCompactSize(uint64_t bytes);

  // SlaveInviteCallback and MasterInviteCallback.
  void OnAccessGranted(SlaveInvite& invite, const std::shared_ptr<FolderKey>& key) override
      ZUZA_REQUIRES(g_core_lock);
  void OnAccessRejected(SlaveInvite& invite) override ZUZA_REQUIRES(g_core_lock);
  void OnExpired(SlaveInvite& invite) override ZUZA_REQUIRES(g_core_lock);
  void OnAccessGranted(MasterInvite& invite, const std::shared_ptr<UserIdentity>& identity,
                       int32_t permissions) override ZUZA_REQUIRES(g_core_lock);
  std::shared_ptr<FolderKey> GetInviteFolderKey() const override ZUZA_REQUIRES(g_core_lock) {
    return GetKey();
  }
  std::shared_ptr<FolderUsersController> CreateInviteUsersController() const override
      ZUZA_REQUIRES(g_core_lock) {
    return CreateUsersController();
  }

  // Files-controller events the folder answers beyond the transfer
  // (vavo_folder_events.cc).
  void OnRootFolderEvent() override;
  void OnLocalFileReplaced(VavoFileEntry* entry) override;
  void OnGotNewFilesFromRemote(VavoFileEntry* entry) override;
  void OnRemoteFileChanged(VavoFileEntry* entry) override;
  void OnRemoteFileRemoved(VavoFileEntry* entry) override;
  // A file downloaded into the folder in selective-sync mode is counted by
  // the usage statistics. While "notify_file_edit_conflict_time_diff" is
  // not 0, a downloaded version of another device that replaced a different
  // one this device made within that many seconds of it is told to the
  // listeners as an edit conflict.
  void OnFileDownloaded(VavoFileEntry* entry, bool transferred) override;
  void OnFolderEvent() override;
  void OnInvalidatedFileCountChanged(int32_t invalidated_files) override;
  void OnSelectiveVavoModeChanged(bool selective, bool manual) override;

 protected:
  std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag) override
      ZUZA_REQUIRES(g_core_lock);
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& saved) override
      ZUZA_REQUIRES(g_core_lock);
  void OnSettingsLoaded() override;
  // Counted in the usage statistics.
  void OnUserAccessTypeChanged(const std::shared_ptr<UserIdentity>& identity, FolderAccessType before,
                               FolderAccessType after) override;
  // Takes the global "use_synctrash_folder" and gives it to the controller's
  // archive.
  void ApplyDeleteToTrash() override ZUZA_REQUIRES(g_core_lock);
  void NotifyAccessChanged() override ZUZA_REQUIRES(g_core_lock);
  void NotifyAccessListChanged() override ZUZA_REQUIRES(g_core_lock);
  void StartDiscovery() override;
  // The transfer's tree events, each also moving the folder's last
  // modification time on.
  void OnFileAdded(VavoFileEntry* entry) override ZUZA_REQUIRES(g_core_lock);
  void OnFileUpdated(VavoFileEntry* entry) override ZUZA_REQUIRES(g_core_lock);
  void OnFileDeleted(VavoFileEntry* entry) override ZUZA_REQUIRES(g_core_lock);
  void OnFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) override ZUZA_REQUIRES(g_core_lock);
  void OnFileMetadataChanged(VavoFileEntry* entry) override ZUZA_REQUIRES(g_core_lock);
  void OnRemoteFileDeleted(VavoFileEntry* entry) override ZUZA_REQUIRES(g_core_lock);
  // Deletes the directory tree at the path, never following a link; false
  // when anything stays.
  virtual bool DeleteFolderTree() ZUZA_REQUIRES(g_core_lock);

 private:
  void CheckEditConflict(const VavoFileEntry& entry) ZUZA_REQUIRES(g_core_lock);

  // The files controller of the folder's kind for its path, archive flag
  // set; null without a key, while pending deletion, or for a kind that has
  // none.
  std::shared_ptr<VavoFilesController> MakeFilesController() const ZUZA_REQUIRES(g_core_lock);
  // Where the files controller is rooted: the folder's path, or none for
  // the virtual kinds, whose files are the absolute locations added to
  // them (the folder's path may be one of those files).
  std::string FilesRootPath() const ZUZA_REQUIRES(g_core_lock);
  // "transfer_job_prefs_folder_name" of the folder's settings.
  std::string PrefsFolderName() const ZUZA_REQUIRES(g_core_lock);
  // The state of the mutex file at the folder path when it is checked for
  // the folder's share id: SE_NO_ERROR when it names this folder's share.
  VAVO_ERROR MutexFileStateAt(const std::string& folder_path) const ZUZA_REQUIRES(g_core_lock);
  // InitWithKey at a location made already.
  bool InitWithKeyAt(FolderLocation location, const std::string& pretty_path, std::shared_ptr<FolderKey> key,
                     std::span<const CoreListenerEntry> listeners, std::shared_ptr<DiskIO> disk_io,
                     bool force, int32_t fc_type, bool allow_non_empty, uint64_t folder_id)
      ZUZA_REQUIRES(g_core_lock);
  // What Init and InitWithKey share once the key, kind and id are set.
  bool InitInDirectory(FolderLocation location, const std::string& pretty_path,
                       std::span<const CoreListenerEntry> listeners, std::shared_ptr<DiskIO> disk_io,
                       bool force, bool skip_emptiness_check, bool allow_non_empty)
      ZUZA_REQUIRES(g_core_lock);
  // Every member of the folder's access list joins the device's identity
  // database.
  void ImportAccessListIdentities() ZUZA_REQUIRES(g_core_lock);
  // A pending deletion retried at start-up. True when the
  // folder stays (pending deletion still).
  bool RetryPendingDeletion() ZUZA_REQUIRES(g_core_lock);

  std::string pretty_path_ ZUZA_GUARDED_BY(g_core_lock);
  bool selective_ = false;
  bool delete_pending_ = false;
  std::shared_ptr<FolderUIData> ui_data_ ZUZA_GUARDED_BY(g_core_lock);
  int32_t fc_type_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  // The invite through which this device is joining the folder; null
  // when none.
  std::shared_ptr<SlaveInvite> joining_invite_ ZUZA_GUARDED_BY(g_core_lock);
  // The invites this device issued, in the order they were added.
  std::vector<std::shared_ptr<MasterInvite>> issued_invites_ ZUZA_GUARDED_BY(g_core_lock);
  bool path_auto_fix_ = true;
  // The folder's copy of "use_synctrash_folder", taken by ApplyDeleteToTrash.
  bool use_sync_trash_ = true;
  int64_t last_modified_ = 0;
};

}  // namespace zuza
