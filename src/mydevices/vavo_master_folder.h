#pragma once
// VavoMasterFolder: the owner's my-devices folder, a service folder whose
// files carry the owner's identity, device list, folder list and shared
// stores to every device of the owner. The transfer engine syncs its files
// like any folder's; the folder reads what peers changed and writes what
// this device changed, one kind of record at a time, in the directories of
// mydevices/md_serializable.h's kinds.
//
// The records, each in a header of its own:
//   FolderInfo (mydevices/md_folder_info.h): one folder of the folder list;
//   InviteInfo, RequestInfo (mydevices/md_invite_info.h): a folder's
//     invites and access requests;
//   DeviceInfo, FolderMode (mydevices/md_device_info.h): one of the
//     owner's devices and the mode of each folder on it;
//   MdSharedNotification (mydevices/md_shared_notification.h): a
//     notification the owner sees once on any device.
//
// Life: made by the manager's folder maker as folder kind 1; then joined
// (InitWithKey: from a secret, waiting for the owner's identity) or
// restored (LoadFolderState); both end in Init. CompleteInit runs once the
// manager's state is loaded. The controller (master_folder_controller.h)
// holds it, calls Disconnect when the user leaves and Shutdown before it is
// dropped.
//
// The once-a-second tick saves what is dirty while its countdown is 0; a
// file a peer changed marks its kind changed and restarts the countdown at
// 1, and the folder then waits up to 10 ticks for its download to finish
// before the changed kinds are read (the folder and device lists through a
// posted ReloadMyDevicesMessage, which finds the folder again before it
// touches it). Nothing is saved while the countdown runs.
//
// Threads: the core message thread, under the core lock (Init and Shutdown
// take it themselves).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "core/vavo_core_listener.h"
#include "identity/peer_id.h"
#include "mydevices/identity_db.h"
#include "mydevices/md_kind_state.h"
#include "mydevices/md_shared_notification.h"
#include "mydevices/md_shared_storage.h"
#include "transfer/service_folder.h"

namespace zuza {

class AccessRequest;
class MasterFolderHost;
class MasterInvite;
class VavoFolder;

class VavoMasterFolder : public ServiceFolder, public VavoCoreListener {
 public:
  class FolderInfo;
  class InviteInfo;
  class RequestInfo;
  class DeviceInfo;
  class FolderMode;

  // The folder kind the manager's folder maker makes it for.
  static constexpr int32_t kFolderType = 1;
  // The countdown's last tick that still waits for the download.
  static constexpr int32_t kCountdownWaitTicks = 10;
  // The join states (connect_state), advanced by the controller.
  enum ConnectState : int32_t {
    kWaitingForPeer = 0,
    kReceiving = 1,
    kIdentityPresent = 2,
    kNoPeers = 3,
    kStalled = 4,
  };

  // The host outlives the folder.
  VavoMasterFolder(const RunContext& creator, MasterFolderHost* host);
  ~VavoMasterFolder() override;

  // A folder joined from a secret: it waits for the owner's identity and
  // its first download. The outcome is the folder state's last error.
  void InitWithKey(const FolderLocation& location, const FolderCreateParams& params,
                   bool secret_generated) override;
  // Restore: the base's, then the four flags of SaveState; the identity
  // counts as present.
  bool LoadFolderState(const BencodedDict& saved, std::span<const CoreListenerEntry> listeners,
                       std::shared_ptr<DiskIO> disk_io) override;
  // The base's keys, then "waiting_identity", "disconnected",
  // "alreadyConnected" and "isVostrelModeInitialized" (0 or 1).
  bool SaveState(VavoSerializer& out) const override ZUZA_REQUIRES(g_core_lock);

  // Registers the listeners (none once disconnected) and runs CompleteInit
  // when the manager's state is loaded. Always true.
  bool Init();
  // The lists rebuilt from the device's own folders; announces the folder
  // ready (OnMasterFolderInitialized) and starts the countdown at 1.
  void CompleteInit() ZUZA_REQUIRES(g_core_lock);
  // Once a second.
  void MasterSecondsTick();
  // Saves every dirty kind.
  void SaveAll();

  // The folder and device lists as held (not loaded first).
  const std::vector<std::unique_ptr<FolderInfo>>& GetFolderList() const { return folders_; }
  const std::vector<std::unique_ptr<DeviceInfo>>& GetDeviceList() const { return devices_; }
  // The listed device of that peer id; null when there is none. Valid until
  // the device list changes.
  DeviceInfo* FindDevice(const PeerID& peer_id);
  // The record of this device (the local peer id); null when there is none.
  DeviceInfo* FindOwnDevice();

  // Both lists rebuilt from this device alone. The folder list: a clean
  // record of each of the host's folders that the owner's devices can
  // share (the user's own, with a key that reads the data, not kept only
  // between paths of this device), in the host's order; the folder listens
  // to each. The device list: a new own record (dirty) named, addressed and
  // versioned as this device is now, left when the folder is, with type 2,
  // and one added mode per listed folder: 1 selective, else 2.
  void InitWithCurrentFolders();
  // Reads the device list from "devices" and merges it into the one held:
  // new devices are added (announced with OnMyDevicesDeviceAdded; a device
  // that left is not), a listed device that left or was not seen for
  // "md_device_expiration_time" seconds is dropped (this device and a
  // device never seen are kept), another device's record replaces the
  // listed one (keeping a rename not saved yet), and this device's own
  // record takes the name another device gave it. Folder modes of folders
  // the folder list holds are merged, modes changed here and not saved yet
  // winning. Without its own record on disk this device's is made anew.
  // While a listed device needs a newer program than this one the flag
  // HasIncompatibleDevice is set (OnMyDevicesIncompatibleDevice, then
  // OnMyDevicesIncompatibleDeviceGone once none is listed) and nothing is
  // saved; otherwise what the load found out of date is saved. Every
  // completed load ends with OnMyDevicesDevicesLoaded, raised with the
  // others on the folder's own listeners. False, logged, nothing read,
  // when disconnected, before the manager's state is loaded, without the
  // owner's identity, during a load or during the initial download.
  bool LoadDevices();
  // Writes the records and folder modes that are dirty: all of them, or
  // only the own record once the folder is disconnected. Refused (false,
  // logged) without the owner's identity, with an incompatible device
  // listed, or while the devices load.
  bool SaveDevices();
  // Writes one device: the own record into its "info.dat" (only when its
  // content changed), another device's name into its "info_diff.dat" (its
  // "info.dat" is that device's alone), then the dirty folder modes. The
  // flags are cleared; false when a write failed.
  bool SaveDevice(DeviceInfo& device);
  // The own record's storage figures: the user's folders' bytes, and the
  // capacity and free bytes of the drive of the folders storage path (its
  // nearest existing ancestor, else the storage directory). False when
  // disconnected, while the drives are unknown, or without an own record.
  bool UpdateSelfDeviceSpace();
  // The default sync level of folders other devices add: -1 until a level
  // was chosen for this folder (vostrelModeInitialized), then 0 not added,
  // 1 added with selective sync, 2 added in full, from the settings
  // "md_auto_add_folders" and "is_aod".
  int32_t GetDefaultVavoLevel() const;
  // The own record's default mode follows the level; a change marks the
  // record and all its folder modes dirty, so the save pass reconsiders
  // them.
  void UpdateDefaultMode();
  // "is_aod" changed: the own record's default mode follows.
  void SetAod(bool aod) ZUZA_REQUIRES(g_core_lock);
  // A level was chosen (or forgotten): the own record's default mode
  // follows, and once chosen the folder list is applied, so the folders
  // that waited for a level get it.
  void SetVostrelModeInitialized(bool initialized);
  // Deletes the files of the own record's folder modes (the modes in memory
  // stay): a device that leaves, or takes another owner's identity, keeps
  // no say over how the owner's devices hold their folders.
  void CleanSelfFolderModes() ZUZA_REQUIRES(g_core_lock);
  // Renames a listed device; nothing for an unknown peer or the same name.
  void RenameDevice(const PeerID& peer_id, const std::string& name);
  // The own record's address and hardware address, each marking it dirty
  // when it changes.
  void OnNetworkChanged() override;
  // The own record takes the device's new name (when the folder is
  // connected, the manager's state loaded and the own record listed).
  void OnDeviceNameChanged(std::string_view name) override;
  // A folder's selective sync switched: the own record's mode of that
  // folder follows (1 selective, 2 all files), marked for the next save.
  // Nothing for a service folder or a folder the own record has no mode
  // of, or once the folder is disconnected.
  void OnVavoFolderSelectiveVavoModeChanged(BaseTransfer* transfer, bool selective) override;

  // Adding and removing folders across the owner's devices
  // (vavo_master_folder_add.cc). A device holds a listed folder as its
  // folder mode says (1 selective, 2 all files); a mode of 0 keeps the
  // folder off it, and a record of status 1 (removed from all devices) is
  // never added anywhere again.
  //
  // The listed record of a folder id, of a key's share id; null when there
  // is none. Valid until the folder list changes.
  FolderInfo* FindFolderInfo(uint64_t folder_id);
  const FolderInfo* FindFolderInfo(uint64_t folder_id) const;
  FolderInfo* FindFolderInfoByShareId(std::span<const uint8_t> share_id);
  // Makes the listed folder on this device under the record's id: at the
  // path, or when it is empty in the folders storage path under the
  // record's name (" (1)", " (2)" and so on while that directory exists).
  // Null, with *error (when given) set: SE_UNKNOWN_ERROR for a record that
  // is not valid or was removed from all devices, SE_SM_DUPLICATE_FOLDER
  // when a folder of that id exists here, or the host's refusal. A key of
  // the encrypted-folder kind is never held selectively.
  VavoFolder* AddFolderToCurrentDevice(const FolderInfo& info, bool selective, VAVO_ERROR* error,
                                       const std::string& path, bool force, bool archive);
  // The same for a listed folder id; null, *error untouched, for an id the
  // list does not hold.
  VavoFolder* AddFolder(uint64_t folder_id, bool selective, VAVO_ERROR* error, const std::string& path,
                        bool force, bool archive);
  // Records the mode of the folder on another device (which acts on it when
  // it applies the folder list), or, on this device, adds the folder as the
  // mode (-1: the default sync level) says. False for an unknown folder or
  // device and for a record that is not valid or was removed.
  bool AddFolderToDevice(uint64_t folder_id, const PeerID& peer_id, int32_t mode);
  bool AddFolderRecordToDevice(const FolderInfo& info, const DeviceInfo& device, int32_t mode);
  // A folder made on this device joins the folder list (unless its id is
  // listed) and the own record's modes at its current level; every device
  // gets its default mode for folders it has none of.
  void AddNewFolder(VavoFolder* folder);
  // This device lets the folder go: its local copy removed, the own mode
  // withdrawn; with from_all_devices the record first takes status 1, so
  // every device drops it.
  void RemoveFolder(uint64_t folder_id, bool from_all_devices);
  // Through the local folder's removal when there is one (which comes back
  // here by OnTransferRemoved), else directly. delete_files goes to that
  // removal unchanged.
  void RemoveFolderFromAllDevices(uint64_t folder_id, bool delete_files);
  // Another device: its mode withdrawn. This device: its local copy
  // removed, the files kept. Both kinds are then saved by the next tick.
  void RemoveFolderFromDevice(uint64_t folder_id, const PeerID& peer_id);
  // The device's mode of the folder: erased with its file for a folder
  // removed from all devices, else only no longer added. Nothing for a
  // device without a folder-modes directory.
  void RemoveFolderIdFromDevice(uint64_t folder_id, const PeerID& peer_id);
  // VavoCoreListener: a folder made here is listed (a user's folder whose
  // key reads its data and that is not kept only between paths of this
  // device); one removed here leaves this device's modes.
  void OnVavoFolderAdded(BaseTransfer* transfer) override;
  void OnTransferRemoved(BaseTransfer* transfer, bool from_all_devices) override;

  // Invites and access requests across the owner's devices
  // (vavo_master_folder_invites.cc). An invite of unlimited use issued here
  // is recorded with its folder's record, and every other device holding
  // the folder issues the same invite for its copy, so any of them answers
  // the invitee. A decision on a request is recorded too (by requester and
  // invite), and the other devices give it to the same request when it
  // reaches them. Nothing of an invite's key is logged.
  //
  // VavoCoreListener: an invite made here; a request that reached this
  // device; a decision taken here; this device's request for a folder
  // approved (the folder joins the list). Each is logged and does nothing
  // once the folder is disconnected.
  void OnVavoFolderInviteGenerated(BaseTransfer* transfer,
                                   const std::shared_ptr<MasterInvite>& invite) override;
  void OnNewAccessRequest(const std::shared_ptr<AccessRequest>& request) override;
  void OnRequestStateChanged(const std::shared_ptr<AccessRequest>& request) override;
  void OnRequestApproved(BaseTransfer* transfer) override;
  // The valid records of the "invites" and "requests" directories below
  // the folder's record directory (relative, "folders/<id>"), in listing
  // order; files that do not load or hold no valid record are passed over.
  void LoadInvitesAndRequests(const std::string& folder_directory, std::vector<InviteInfo>* invites,
                              std::vector<RequestInfo>* requests) const ZUZA_REQUIRES(g_core_lock);
  // The held record takes what another device recorded: new invites (each
  // issued for this device's copy of the folder, when it has one and does
  // not issue it yet), requests of listed invites (a recorded decision
  // reaching a pending request of the same requester and invite here),
  // decisions that replace a rejection, and the loss of requests whose
  // invite is gone.
  void ApplyInvitesAndRequests(FolderInfo& record, const std::vector<InviteInfo>& invites,
                               const std::vector<RequestInfo>& requests) ZUZA_REQUIRES(g_core_lock);

  // Saves what is dirty and leaves the core listeners.
  void Shutdown();
  // Leaves my devices: the own record marked disconnected and saved, its
  // mode files removed (a folder still waiting for the owner's identity
  // has written no record). False, still connected, when the own record is
  // missing. True at once when already disconnected.
  bool Disconnect();
  // The base's removal, keeping the files, then the whole root directory:
  // the owner's identity and records leave the disk with the folder. False,
  // nothing deleted, when the base refuses.
  bool RemoveMasterFolder(bool from_all_devices) ZUZA_REQUIRES(g_core_lock);
  // The manager's removal of the folder ends here: the files are never kept.
  bool Remove(bool from_all_devices, bool /*delete_files*/) override {
    ZUZA_DCHECK_CORE_LOCKED();
    return RemoveMasterFolder(from_all_devices);
  }
  // The guard of every load, save and apply step of a kind: false, with the
  // first reason logged, while disconnected, before the manager's state is
  // loaded, without the owner's identity, with an incompatible device
  // listed, or during the initial download.
  bool CanRunTask(std::string_view task) const;
  // Logs starting, then asks CanRunTask; when the task may not run, logs
  // failed too. Both texts are log formats of the folder's log key alone.
  bool TaskMayRun(const char* starting, std::string_view task, const char* failed) const;

  // A file of the folder at the relative path ("/"-separated) was
  // downloaded from a peer, was removed on a peer's behalf; the folder
  // finished processing files from remote. The service folder's hooks
  // reach them with the entry's path. The bases' entry-taking forms stay
  // visible beside them.
  using ServiceFolder::OnRemoteFileRemoved;
  using VavoCoreListener::OnFileDownloadCompleted;
  using VavoCoreListener::OnRemoteFileRemoved;
  void OnFileDownloadCompleted(std::string_view relative_path);
  void OnRemoteFileRemoved(std::string_view relative_path);
  void OnFinishedProcessingFilesFromRemote() override;
  // The kinds a peer changed are read: folders and devices, then applied.
  // Virtual so that a test can see the posted reload arrive.
  virtual void ReloadDevicesAndFolders();

  // The folder list's files: "folders/<id>/info.dat" for each record, with
  // its invites in "folders/<id>/invites/<key>.dat" and its access requests
  // in "folders/<id>/requests/<invite><userId>.dat". Folder ids in names
  // are written signed (FolderIdText), so ids from 2^63 on carry a minus
  // sign; names read back in base 0 (ParseFolderIdText).
  //
  // Reads the list and merges it into memory, then saves. A record that
  // this device changed and has not saved yet is kept as it is; a record
  // removed from all devices stays removed; the earliest creation time
  // wins. An entry that is not a directory named by a non-zero id, or
  // whose "info.dat" holds no valid record of that id, is passed over.
  // False when the guard refuses or a load runs already.
  bool LoadFolders();
  // Writes the records that are dirty or whose file is missing, with their
  // invites that are still valid (the others leave the record) and, for a
  // record that has invites, its requests. True when every write
  // succeeded; the flags are cleared either way. False, nothing written,
  // when the guard refuses or a load runs.
  bool SaveFolderRecords();
  // The save pass's step for the folders kind: logged, then
  // SaveFolderRecords.
  bool SaveFolders() ZUZA_REQUIRES(g_core_lock);
  // Brings this device's folders in line with the folder list and the own
  // record's folder modes: records of one folder (one key id) merge into
  // one, a folder removed from all devices or whose mode says not added
  // leaves this device (its files stay), a local folder holding a listed
  // key under another id takes the listed id, a selective mode is followed,
  // a listed folder without a mode on this device gets the default level's
  // mode; then every device's missing modes are filled from its default.
  // The folder's own listeners hear OnMyDevicesFoldersChanged when
  // something changed. A service folder (this one among them) is never
  // renumbered or removed, whatever id a record names. False, nothing
  // done, when the guard refuses, without an own record or with an empty
  // list.
  bool ApplyFolderChanges();
  // LoadFolders, then the result of ApplyFolderChanges.
  bool ReloadFoldersAndApply();
  // The own record's mode of a folder, and the local folder itself, move
  // from one folder id to another; the record directory of the old id is
  // deleted and so is the own mode file of the old id. The listed record of
  // the old id stays: its caller decides about it.
  void ChangeInternalFolderId(uint64_t from, uint64_t to) ZUZA_REQUIRES(g_core_lock);
  // Whether the own record's mode file of the folder is known to the
  // folder's files (a peer sent it) but not yet downloaded.
  bool IsFolderModeFilePending(uint64_t folder_id) const ZUZA_REQUIRES(g_core_lock);
  // 1 selective, 2 all files; any other mode is a fault (logged) and
  // reads as all files.
  bool SelectiveFlagFromMode(int32_t mode) const ZUZA_REQUIRES(g_core_lock);
  // The root, "/" and the relative path.
  std::string MakeMdPath(std::string_view relative_path) const;
  // Creates a missing directory with its parents and tells the scanner of
  // it, so that it is shared. False when it could not be made.
  bool EnsureMdDirectory(const std::string& path) ZUZA_REQUIRES(g_core_lock);
  // A folder id as a file or directory name: signed decimal.
  static std::string FolderIdText(uint64_t id);
  // A name read back (base 0, signed); none for a text that is no number.
  static std::optional<uint64_t> ParseFolderIdText(const std::string& text);

  // VavoCoreListener: the manager's state loaded (the identity read when
  // still waiting for it, the folder made ready), and its once-a-second
  // tick, both heard once Init has registered the folder.
  void OnConfigLoaded() override ZUZA_REQUIRES(g_core_lock) { OnCoreStateLoaded(); }
  void OnSecondsTick(int64_t /*now_seconds*/) override {
    ZUZA_DCHECK_CORE_LOCKED();
    MasterSecondsTick();
  }
  void OnCoreStateLoaded() ZUZA_REQUIRES(g_core_lock);

  // The owner's identity from "identity.dat"; false while it cannot be
  // read, waiting_identity then stays set.
  bool LoadIdentity() ZUZA_REQUIRES(g_core_lock);
  // A device joining with a secret: the identity at once when the folder
  // already holds it, else waiting_identity set until it arrives.
  void TryLoadIdentity();
  // Writes the device's identity into "identity.dat".
  bool SaveIdentity() ZUZA_REQUIRES(g_core_lock);

  // The identity database's files: one file per identity, named by its id
  // in Base32, in "identities" when trusted and in "identities/untrusted"
  // when not, each holding the identity's public record. The owner's own
  // identity lives in "identity.dat" only.
  //
  // Reads both directories into the database (the trusted one first),
  // then adds the device's identity as trusted. A file that does not load,
  // is no dictionary or holds no valid identity is passed over, as is
  // anything that is not a regular file. False when the guard refuses or a
  // load is already running.
  bool LoadIdentityDb();
  // Writes a file for every identity that has none in the directory of its
  // trust; a file once written is never rewritten. A trusted identity's
  // file in "identities/untrusted" is deleted. False when the guard refuses
  // or a load is running: the database is never written half read.
  bool SaveIdentityDb();
  // The database, read first while it never was (whatever the read's
  // outcome).
  IdentityDB* GetIdentityDb();

  // The two shared stores' files ("localstorage/<key>", "commands/<key>"):
  // read when a peer changed them (the local storage's read then told to
  // the core listeners), written when this device changed entries. False
  // when the guard refuses.
  bool LoadLocalStorage();
  bool LoadCommands() ZUZA_REQUIRES(g_core_lock);
  bool SaveLocalStorage() ZUZA_REQUIRES(g_core_lock);
  bool SaveCommands();
  // The shared notifications (vavo_master_folder_notifications.cc), one
  // file each, "notifications/<id>.dat", holding its record. Built from the
  // files through the installed factory (mydevices/md_shared_notification.h);
  // a file whose "md_id" is not all digits is passed over, so no text of a
  // peer's ever names a path.
  //
  // Appends the notification unless a listed one says it is the same
  // (IsSame, asked of the listed one): false then, the list unchanged.
  // Nothing is marked dirty: a new notification marked itself when made.
  bool AddNotification(const std::shared_ptr<MdSharedNotification>& notification);
  // The list, in the order added, read first while the kind was never
  // loaded (whatever the read's outcome; not from inside a read).
  const std::vector<std::shared_ptr<MdSharedNotification>>& GetNotifications();
  // Reads "notifications": each file named "<name>.dat" (that exact
  // extension) whose record builds a notification. An expired one's file is
  // deleted; a new one is added through the factory (as the notifications
  // controller adds one); one the list holds already is merged: a used mark
  // on either side reaches the held one, and of two copies under different
  // ids the one whose id is bytewise smaller survives on every device, the
  // other's file deleted. Saves at once when the merge changed something or
  // the list holds notifications the files did not. Per-file problems are
  // logged and passed over. False when the guard refuses or a read runs.
  bool LoadNotifications();
  // Writes each dirty notification into its file (unless the bytes are the
  // same) and deletes the file of each expired one, which stays listed.
  // One that cannot be written yet keeps the kind dirty, for the next
  // saving tick; another failure leaves only that notification dirty. Read
  // first while the kind was never loaded. False when the guard refuses.
  bool SaveNotifications();

  // A record was added to the database: its kind is saved by the next
  // saving tick.
  void OnNewIdentityAdded(const std::shared_ptr<UserIdentity>& identity) override ZUZA_REQUIRES(g_core_lock);

  bool IsDisconnected() const { return disconnected_; }
  bool IsWaitingIdentity() const { return waiting_identity_; }
  void SetWaitingIdentity(bool waiting) { waiting_identity_ = waiting; }
  bool IsInitialLoading() const { return initial_loading_; }
  bool IsInitialised() const { return initialised_; }
  bool IsAlreadyConnected() const { return already_connected_; }
  void SetAlreadyConnected(bool connected) { already_connected_ = connected; }
  bool IsVostrelModeInitialized() const { return vostrel_mode_initialized_; }
  bool HasIncompatibleDevice() const { return incompatible_device_; }
  int32_t GetConnectState() const { return connect_state_; }
  void SetConnectState(int32_t state) { connect_state_ = state; }
  int32_t GetTickCountdown() const { return tick_countdown_; }
  MdKindState& GetKindState() { return kind_state_; }
  const MdKindState& GetKindState() const { return kind_state_; }
  MdSharedStorage& GetLocalStorage() { return local_storage_; }
  MdSharedStorage& GetCommands() { return commands_; }
  // The root directory, with no trailing "/"; every record path starts
  // with it.
  const std::string& GetRootPath() const { return GetPath(); }
  // The kind a relative path's first component names; none for any other.
  static std::optional<MdRecordKind> KindOfPath(std::string_view relative_path);
  MasterFolderHost* host() const { return host_; }

 protected:
  // The device list itself, for a kind that lists devices it learnt of
  // otherwise than from the records.
  std::vector<std::unique_ptr<DeviceInfo>>& MutableDeviceList() { return devices_; }
  void OnServiceFileDownloaded(const VavoFileEntry& entry) override ZUZA_REQUIRES(g_core_lock);
  void OnServiceFileRemovedByPeer(const VavoFileEntry& entry) override ZUZA_REQUIRES(g_core_lock);

 private:
  // The guards of a step, in the order they are checked: disconnected, the
  // manager's state not loaded, no owner's identity, the caller's own busy
  // condition, the initial download.
  enum class Guard { kDisconnected, kNotInitialized, kNoIdentity, kBusy, kInitialLoading };
  // The first guard that refuses the step; none when all let it run.
  std::optional<Guard> FirstRefusal(bool busy) const;
  // The change-detection marking shared by the downloaded and removed hooks.
  void MarkChanged(std::string_view relative_path) ZUZA_REQUIRES(g_core_lock);
  // "<root>/devices/<peer id in Base32>".
  std::string DevicePath(const DeviceInfo& device) const ZUZA_REQUIRES(g_core_lock);
  // "<device path>/folders/<folder id>", the file of a folder mode.
  std::string FolderModePath(const DeviceInfo& device, uint64_t folder_id) const ZUZA_REQUIRES(g_core_lock);
  // A new own record (dirty) named, addressed and versioned as this device
  // is now, without folder modes.
  std::unique_ptr<DeviceInfo> MakeOwnDevice() const ZUZA_REQUIRES(g_core_lock);
  // LoadDevices' steps: the folder modes of a device's "folders" directory
  // that the folder list holds, and the merge of a listed device with the
  // one read from its directory, whose own file names it written_name
  // (true when the result must be saved).
  void LoadFolderModes(const std::string& directory, DeviceInfo& device) const ZUZA_REQUIRES(g_core_lock);
  bool MergeDevice(std::unique_ptr<DeviceInfo> read, const std::string& written_name, bool overrides_read,
                   const std::string& directory) ZUZA_REQUIRES(g_core_lock);
  // The head of the identity database's read (or write): the guard, then
  // no second pass while a read runs, since adding a record announces it
  // and a listener may come back in. Logged either way.
  bool IdentityDbTaskMayRun(bool save) ZUZA_REQUIRES(g_core_lock);
  // Adds the identities of the regular files in the directory, if any.
  void LoadIdentityDirectory(const std::string& directory, bool trusted) ZUZA_REQUIRES(g_core_lock);
  // What tells one shared store's read and write apart.
  struct StoreTexts {
    const char* directory;
    const char* loading;
    const char* load_task;
    const char* load_failed;
    const char* saving;
    const char* save_task;
    const char* save_failed;
  };
  static const StoreTexts kLocalStorageTexts;
  static const StoreTexts kCommandsTexts;
  // "<root>/<directory>/", made when missing.
  std::string StoreDirectory(const StoreTexts& texts) const ZUZA_REQUIRES(g_core_lock);
  bool LoadStore(MdSharedStorage& store, const StoreTexts& texts);
  bool SaveStore(MdSharedStorage& store, const StoreTexts& texts) ZUZA_REQUIRES(g_core_lock);
  // The first path under the folders storage path free for the record.
  std::string DefaultFolderPath(const FolderInfo& info) const ZUZA_REQUIRES(g_core_lock);
  // Issues the recorded invite for the local folder (its saved form
  // restored); false, logged with the folder's id, when it cannot be.
  bool RestoreInvite(VavoFolder& folder, const InviteInfo& invite) ZUZA_REQUIRES(g_core_lock);
  // The head of a core notification's handler: its name logged, then
  // false (logged) once the folder is disconnected.
  bool NotificationMayRun(const char* handler) const ZUZA_REQUIRES(g_core_lock);
  // Whether the owner's devices can share the folder: a user's folder (no
  // service folder) with a key that reads the data.
  static bool IsShareableFolder(const VavoFolder& folder);
  // The folder of the notification when IsShareableFolder holds for it;
  // null otherwise, and once the folder is disconnected.
  VavoFolder* ShareableFolderOf(BaseTransfer* transfer, const char* handler) const ZUZA_REQUIRES(g_core_lock);

  // "<root>/notifications/<id>.dat"; none for an id that is not all
  // digits.
  std::optional<std::string> NotificationPath(const std::string& id) const ZUZA_REQUIRES(g_core_lock);
  // Deletes the file of that id, logged with the load's line, and reports
  // it to the scanner.
  void DeleteNotificationFile(const std::string& id) ZUZA_REQUIRES(g_core_lock);
  // LoadNotifications' step for one file's name.
  void LoadNotificationFile(const std::string& name, size_t* count, bool* changed) ZUZA_REQUIRES(g_core_lock);
  // Adds a notification read from a file through the factory; logged when
  // refused.
  void AddLoadedNotification(MdNotificationFactory& factory,
                             const std::shared_ptr<MdSharedNotification>& notification,
                             const std::string& path) ZUZA_REQUIRES(g_core_lock);

  MasterFolderHost* const host_;
  std::vector<std::unique_ptr<FolderInfo>> folders_ ZUZA_GUARDED_BY(g_core_lock);
  std::vector<std::unique_ptr<DeviceInfo>> devices_ ZUZA_GUARDED_BY(g_core_lock);
  std::vector<std::shared_ptr<MdSharedNotification>> notifications_ ZUZA_GUARDED_BY(g_core_lock);
  MdSharedStorage local_storage_ ZUZA_GUARDED_BY(g_core_lock){MdRecordKind::kLocalStorage};
  MdSharedStorage commands_ ZUZA_GUARDED_BY(g_core_lock){MdRecordKind::kCommands};
  IdentityDB identity_db_ ZUZA_GUARDED_BY(g_core_lock);
  MdKindState kind_state_ ZUZA_GUARDED_BY(g_core_lock);
  bool remote_removal_seen_ ZUZA_GUARDED_BY(g_core_lock) = false;
  bool waiting_identity_ = false;
  bool already_connected_ = false;
  bool vostrel_mode_initialized_ = false;
  int32_t tick_countdown_ = 0;
  bool incompatible_device_ = false;
  bool initial_loading_ = false;
  bool initialised_ = false;
  bool disconnected_ = false;
  int32_t connect_state_ = kWaitingForPeer;
  bool registered_ ZUZA_GUARDED_BY(g_core_lock) = false;
  // Monotonic seconds of the last storage refresh and last-seen update.
  int64_t last_self_refresh_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  int64_t last_seen_refresh_ ZUZA_GUARDED_BY(g_core_lock) = 0;
};

// The tick's request to read the folder and device lists a peer changed,
// run on a later pass of the core message thread. The folder may be gone
// by then: it is found again by id in the host's folder list (and must
// still be the my-devices folder) before it is touched.
class ReloadMyDevicesMessage : public VavoThreadMessage {
 public:
  explicit ReloadMyDevicesMessage(VavoMasterFolder* folder);
  void Run() override;

 private:
  VavoMasterFolder* const folder_;
  MasterFolderHost* const host_;
  const uint64_t folder_id_;
};

}  // namespace zuza
