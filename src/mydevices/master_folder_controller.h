#pragma once
// MasterFolderController: the device's side of its owner's my-devices
// folder, the folder through which an owner's devices share their folder
// list and settings. It makes or joins that folder (one at most), watches
// a join until the owner's identity arrives, hands connect links out and
// applies them, and deletes a folder the device left. It keeps the user's
// two choices that outlive any such folder: the default sync level of
// folders other devices add (the settings "md_auto_add_folders" and
// "is_aod") and the folders storage path, where folders joined from links
// are created. The manager hands it a restored folder (SetMasterFolder),
// ticks it once a second and shuts it down before its folders stop.
//
// Threads: the core message thread, under the core lock; the storage path
// calls take the settings' own lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mydevices/vavo_master_folder.h"
#include "peer_messaging/vavo_transfer_secret.h"
#include "platform/vavo_error.h"

namespace zuza {

class MasterFolderHost;

class MasterFolderController final : public VavoTransferSecretDelegate {
 public:
  // The host outlives the controller.
  explicit MasterFolderController(MasterFolderHost* host);
  ~MasterFolderController();
  MasterFolderController(const MasterFolderController&) = delete;
  MasterFolderController& operator=(const MasterFolderController&) = delete;

  // The my-devices folder, none until this device makes or joins one. It
  // belongs to the host's folder list.
  VavoMasterFolder* GetMasterFolder() const { return master_folder_; }
  // A folder this device left, until it is deleted.
  VavoMasterFolder* GetDisconnectedFolder() const { return disconnected_folder_; }
  // The text of the my-devices folder's secret; empty while there is none.
  std::string GetMasterSecretText() const;
  // Whether the folder of that id is the my-devices folder.
  bool IsMasterFolder(uint64_t folder_id) const;
  // The my-devices folder's record of the folder of that id, unless it is
  // marked removed; none while there is no my-devices folder. The record
  // belongs to the folder list: valid under the core lock until the list
  // changes.
  const VavoMasterFolder::FolderInfo* FindFolderInfo(uint64_t folder_id) const;
  // The owner's folders that are not here, in the folder list's order: the
  // records not marked removed whose id no folder of the host has (a folder
  // waiting for its removal is still here). Empty while there is no
  // my-devices folder; valid as FindFolderInfo's.
  std::vector<const VavoMasterFolder::FolderInfo*> GetDisconnectedFolderInfos() const;

  // Joins the my-devices folder of a secret, or makes a new one with a
  // fresh "M" secret for the empty text, in a new directory
  // "<storage>/.VavoUser<seconds>". The checks, in order: the host's state
  // loaded (else SE_SM_NOT_INITIALIZED), no my-devices folder yet
  // (SE_MF_ALREADY_EXISTS), and for a new folder the user identity
  // (SE_SM_NO_IDENTITY). A joined folder waits for the owner's identity,
  // watched by the tick: first_period seconds for a first peer, then
  // second_period seconds without download progress; a new folder gets the
  // device's identity at once.
  VAVO_ERROR SetSecret(std::string_view secret, int32_t first_period, int32_t second_period);
  // Both periods the user interfaces and the HTTP API pass.
  static constexpr int32_t kConnectPeriod = 60;

  // The link that connects another device: the my-devices folder's secret
  // ("st=mf"), or, without one, a new hand-over secret ("st=if") that
  // replaces any earlier one; the device name percent-encoded in "dn".
  std::string GetConnectDeviceLink();
  // Applies such a link: 0 when applied, 1 for a link that is no such link
  // (logged), SE_MF_ALREADY_EXISTS for an "mf" link while a my-devices folder
  // exists, or SetSecret's code.
  int ApplyLink(std::string_view link);
  // The hand-over secret held (null when none).
  const std::shared_ptr<VavoTransferSecret>& GetTransferSecret() const { return transfer_secret_; }

  // Leaves the my-devices folder: 100 while there is none, 3 when the
  // folder cannot leave. Unless keep_identity the folder leaves my devices
  // and the device's identity is cleared. The folder waits as the
  // disconnected folder, deleted at once with force or when it never got
  // its identity, else by the tick after 30 seconds.
  VAVO_ERROR DisconnectMasterFolder(bool force, bool keep_identity);
  // A restored my-devices folder, connected or left.
  void SetMasterFolder(VavoMasterFolder* folder);
  // Once a second.
  void SecondsTick();
  // Before the folders stop: the hand-over dropped, a half-joined folder
  // left with its identity cleared.
  void PrepareShutdown();
  // Shuts both folders down and forgets them.
  void ShutdownFolders();

  // VavoTransferSecretDelegate.
  int OnSecretReceived(VavoTransferSecret* transfer, const std::string& secret,
                       const std::string& data) override;
  void OnTransferFinished(VavoTransferSecret* transfer, int code) override;

  // The default sync level of folders that other devices add: 0 not
  // added, 1 added with selective sync, 2 added in full; -1 while there is
  // no my-devices folder or none was chosen for it yet.
  int32_t GetDefaultVavoLevel() const;
  // Stores level 0, 1 or 2 in the settings and saves them; true, with
  // nothing stored, for the current level (-1 too while that is current).
  // Any other level is refused (an assertion is logged, the settings are
  // saved unchanged): false. A level accepted with a my-devices folder
  // settles it for that folder (its own record's default mode follows);
  // without one the stored level shows once a folder is made and a level
  // chosen for it.
  bool SetDefaultVavoLevel(int32_t level);

  // The folders_storage_path setting, or HOME followed by the product
  // folder name while that is empty; one trailing "/" is dropped.
  std::string GetFoldersStoragePath() const;
  // Stores the path (saving the settings file) and creates the directory;
  // the current text or an empty one changes nothing. False when the
  // directory could not be created (the path stays stored).
  bool SetFoldersStoragePath(std::string_view path);

 private:
  void DeleteDisconnectedFolder();
  // The folder held (none too); the records' dirty marks reach its kinds.
  void HoldFolder(VavoMasterFolder* folder);
  // Stops a joining folder's transfer and gives the join up in the state.
  void GiveUpJoin(int32_t state, void (VavoCoreListener::*notification)());

  MasterFolderHost* const host_;
  VavoMasterFolder* master_folder_ = nullptr;
  VavoMasterFolder* disconnected_folder_ = nullptr;
  std::shared_ptr<VavoTransferSecret> transfer_secret_;
  int64_t disconnect_time_ = 0;
  int64_t watch_mark_ = 0;
  int64_t peer_wait_limit_ = 0;
  int64_t stall_limit_ = 0;
  int64_t last_progress_ = 0;
};

}  // namespace zuza
