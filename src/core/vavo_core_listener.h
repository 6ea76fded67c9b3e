#pragma once
// VavoCoreListener: the one interface through which the core tells the rest
// of the daemon what happened. Every notification has an empty body, so an
// implementer overrides only what it needs. Implementers are owned elsewhere
// and are never destroyed through this interface (hence no virtual
// destructor); they register in a listener list (core/core_listeners.h) and
// unregister before they are destroyed.
//
// Notifications are raised on the core message thread or under the core lock,
// synchronously, in the order below; each requires the core lock, which the
// clang pass checks at every direct call. "transfer" is the folder or job the
// event belongs to; "file" the file record of the event. Types of the
// subsystems that raise them are declared here only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/core_lock.h"
#include "core/tag_map.h"

namespace zuza {

class AccessRequest;
struct AddressPair;
class BaseCoreError;
class BaseTorrentFile;
class BaseTransfer;
class BaseTransferError;
class BencodedDict;
class EventNotification;
class ByteVector;
class FileRenameRecord;
class MasterInvite;
class PeerID;
class UserIdentity;
class FolderUsersController;
class VavoFileEntry;
class VavoPeer;

class VavoCoreListener {
 public:
  virtual void OnSettingsLoaded() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnConfigLoaded() ZUZA_REQUIRES(g_core_lock) {}
  // Once per process, while the state file is loaded.
  virtual void OnCoreReady() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnSecondsTick(int64_t /*now_seconds*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoPaused() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoResumed() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnDebugLoggingChanged(bool /*enabled*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnDeviceNameChanged(std::string_view /*name*/) ZUZA_REQUIRES(g_core_lock) {}
  // The new identity is read from the manager.
  virtual void OnIdentityChanged() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnNewIdentityAdded(const std::shared_ptr<UserIdentity>& /*identity*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // The shutting-down flag is already set.
  virtual void OnShutdown() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnNetworkChanged() ZUZA_REQUIRES(g_core_lock) {}
  // The port the peer listeners are bound to, after every application of
  // the listen settings.
  virtual void OnListenPortChanged(uint16_t /*port*/) ZUZA_REQUIRES(g_core_lock) {}
  // The entry of the core error registry that has just become active.
  virtual void OnCoreStateChanged(std::shared_ptr<BaseCoreError> /*entry*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnManagedClientStateChanged(int32_t /*state*/, std::string_view /*detail*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // The management agent's console connection closed: the pipe error's code
  // and message.
  virtual void OnAgentConnectionFailed(int32_t /*code*/, std::string_view /*message*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnManagedClientEvent(const BencodedDict& /*values*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnAgentTagsChanged(const TagMap& /*tags*/) ZUZA_REQUIRES(g_core_lock) {}
  // The management console's advanced settings, as its policy gave them,
  // have been applied.
  virtual void OnAgentSettingsApplied(const BencodedDict& /*settings*/) ZUZA_REQUIRES(g_core_lock) {}

  virtual void OnTransferCompleted(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnScriptStarted(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnScriptFinished(BaseTransfer* /*transfer*/, int32_t /*exit_code*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferAdded(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferRemoved(BaseTransfer* /*transfer*/, bool /*flag*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferError(BaseTransfer* /*transfer*/, int32_t /*error_code*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferErrorAdded(BaseTransfer* /*transfer*/,
                                    const std::shared_ptr<BaseTransferError>& /*entry*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferErrorUpdated(BaseTransfer* /*transfer*/,
                                      const std::shared_ptr<BaseTransferError>& /*entry*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferErrorRemoved(BaseTransfer* /*transfer*/,
                                      const std::shared_ptr<BaseTransferError>& /*entry*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferPaused(BaseTransfer* /*transfer*/, bool /*flag*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferResumed(BaseTransfer* /*transfer*/, bool /*flag*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferIndexingStarted(BaseTransfer* /*transfer*/, bool /*flag*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferPeriodicScanCompleted(BaseTransfer* /*transfer*/, bool /*flag*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // A tracker, named by its pair of addresses, answered the transfer's
  // request for peers with count of them.
  virtual void OnTrackerPeersReceived(BaseTransfer* /*transfer*/, const AddressPair& /*tracker*/,
                                      int32_t /*count*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnDataTransferStarted(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnDataTransferFinished(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  // What the transfer had to upload to its servers has all gone.
  virtual void OnUploadFinished(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  // The transfer's speeds in bytes per second.
  virtual void OnTransferSpeedChanged(BaseTransfer* /*transfer*/, uint32_t /*upload*/, uint32_t /*download*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // The peer statistics pass changed what the peers still need from this
  // device and what this device can still get from them (bytes).
  virtual void OnTransferTraffic(BaseTransfer* /*transfer*/, uint64_t /*upload*/, uint64_t /*download*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // The transfer's "indexing" flag changed.
  virtual void OnTransferBusyChanged(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  // The transfer's size statistics changed.
  virtual void OnTransferSizeChanged(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  // The peer statistics pass found another set of peers or another number
  // of active ones.
  virtual void OnTransferPeersChanged(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  // The peer statistics pass changed a peer's figures (what each side can
  // give the other, the files in sync).
  virtual void OnTransferStatsChanged(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}

  virtual void OnVavoFolderRegistered(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoFolderAdded(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnServiceFolderAdded(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  // The my-devices folder: set (made or joined), left by this device, a
  // join that gave up (no peer came; the download stalled), ready once the
  // manager's state is loaded, the owner's identity taken from it, and its
  // shared local storage read.
  virtual void OnMasterFolderCreated(BaseTransfer* /*folder*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMasterFolderDisconnected() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMasterFolderJoinNoPeers() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMasterFolderJoinStalled() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMasterFolderInitialized(BaseTransfer* /*folder*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMasterFolderIdentityReceived(BaseTransfer* /*folder*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMyDevicesLocalStorageLoaded() ZUZA_REQUIRES(g_core_lock) {}
  // The folder list was applied and changed this device's folders or
  // folder modes.
  virtual void OnMyDevicesFoldersChanged() ZUZA_REQUIRES(g_core_lock) {}
  // The my-devices folder's device list: a device joined it (its peer id),
  // a load of the list completed, a load found a device that needs a newer
  // program than this one (nothing of the list is written while one is
  // listed), and a later load found none any more.
  virtual void OnMyDevicesDeviceAdded(const PeerID& /*peer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMyDevicesDevicesLoaded() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMyDevicesIncompatibleDevice() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnMyDevicesIncompatibleDeviceGone() ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoFolderDestroyed(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoFolderAccessChanged(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoFolderPathChanged(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoFolderSelectiveVavoModeChanged(BaseTransfer* /*transfer*/, bool /*selective*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoFolderInviteGenerated(BaseTransfer* /*transfer*/,
                                           const std::shared_ptr<MasterInvite>& /*invite*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoFolderMoved(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnVavoFolderPermissionChanged(FolderUsersController* /*users*/, const UserIdentity& /*user*/,
                                             int32_t /*access_type*/) ZUZA_REQUIRES(g_core_lock) {}
  // A restored folder is loaded; path is its directory.
  virtual void OnVavoFolderLoaded(BaseTransfer* /*transfer*/, std::string_view /*path*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // A newly found local item was matched to the folder's existing entry.
  virtual void OnVavoFileEntryMatched(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // The folder's files controller sent the folder a notice.
  virtual void OnVavoFolderNotice(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFolderDiskFull(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFolderLowDiskSpace(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}

  virtual void OnFileEditConflict(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnPeerConnected(BaseTransfer* /*transfer*/, VavoPeer* /*peer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnPeerDisconnected(BaseTransfer* /*transfer*/, VavoPeer* /*peer*/) ZUZA_REQUIRES(g_core_lock) {
  }
  virtual void OnPeerVavoError(BaseTransfer* /*transfer*/, VavoPeer* /*peer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnLocalTreeChanged(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileDownloadCompleted(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/,
                                       bool /*flag*/) ZUZA_REQUIRES(g_core_lock) {}
  // The file now holds one piece more than previous_have.
  virtual void OnFilePieceAdded(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/,
                                uint32_t /*previous_have*/) ZUZA_REQUIRES(g_core_lock) {}
  // The file is about to go from disk; the folder's entry still describes it.
  virtual void OnFileDeleted(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnRemoteFileAdded(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/,
                                 const PeerID& /*peer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnLocalFileAdded(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // file is the entry under its new name, previous the one it replaces.
  virtual void OnFileRenamed(const VavoFileEntry& /*file*/, const VavoFileEntry& /*previous*/,
                             BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnRemoteFileRemoved(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/,
                                   const PeerID& /*peer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnLocalFileRemoved(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnLocalFileChanged(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnRemoteFileChanged(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/,
                                   const PeerID& /*peer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileVavoError(BaseTransfer* /*transfer*/, const VavoFileEntry& /*file*/, int32_t /*error*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileInvalidated(BaseTransfer* /*transfer*/, const VavoFileEntry& /*file*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnInvalidatedFileCountChanged(BaseTransfer* /*transfer*/, uint64_t /*count*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileRenamedForConflict(const FileRenameRecord& /*rename*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // The file's problem flags (its fs_error_type bits) changed from
  // previous_flags to what the file holds now.
  virtual void OnFileProblemsChanged(BaseTransfer* /*transfer*/, const VavoFileEntry& /*file*/,
                                     uint8_t /*previous_flags*/) ZUZA_REQUIRES(g_core_lock) {}
  // The file's name on disk differs from its synchronised name.
  virtual void OnFileNameAdjusted(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileTooBig(BaseTransfer* /*transfer*/, const VavoFileEntry& /*file*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileInvalidModificationTime(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // What the global file storage records: a complete copy of the content with
  // the hash now lies at the path (relative to the folder root); no usable
  // copy of the content with the hash is known in the folder any more.
  virtual void OnFileAdded(BaseTransfer* /*transfer*/, std::string_view /*path*/, const ByteVector& /*hash*/,
                           uint64_t /*size*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileRemoved(BaseTransfer* /*transfer*/, const ByteVector& /*hash*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileModified(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnFileHashMismatch(BaseTransfer* /*transfer*/, BaseTorrentFile* /*torrent*/,
                                  const VavoFileEntry& /*file*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnShareLinkCreated(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}

  // Raised by the folder transfer's files-controller events. The folder's
  // files controller was made ready; the transfer's status may have changed
  // with it.
  virtual void OnFilesControllerCreated(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnTransferStatusChanged(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  // The entry's metadata changed (an entry a peer sent with file data was
  // inserted).
  virtual void OnFileMetadataChanged(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // A conflict copy of the file was made.
  virtual void OnConflictFileCreated(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // A peer deleted the file; peer is the owner of the deleting version.
  virtual void OnRemoteFileDeleted(const VavoFileEntry& /*file*/, BaseTransfer* /*transfer*/,
                                   const PeerID& /*peer*/) ZUZA_REQUIRES(g_core_lock) {}
  // The folder's remote indexing finished (used by the agent's jobs).
  virtual void OnTransferJobEvent(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  // A transfer's events log file was zipped; once per zip.
  virtual void OnTransferEventsLogArchived(std::string_view /*job_id*/, std::string_view /*zip_path*/)
      ZUZA_REQUIRES(g_core_lock) {}

  virtual void OnNewAccessRequest(const std::shared_ptr<AccessRequest>& /*request*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnAccessRequestDeleted(const std::shared_ptr<AccessRequest>& /*request*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnRequestStateChanged(const std::shared_ptr<AccessRequest>& /*request*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // This device's own access request was answered or expired.
  virtual void OnRequestApproved(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnRequestRejected(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnRequestExpired(BaseTransfer* /*transfer*/) ZUZA_REQUIRES(g_core_lock) {}

  // The folder and 0, or no folder and the error code.
  virtual void OnNewShareAdded(BaseTransfer* /*transfer*/, int32_t /*error_code*/, bool /*read_only*/)
      ZUZA_REQUIRES(g_core_lock) {}
  virtual void OnLinkShareAdded(BaseTransfer* /*transfer*/, int32_t /*error_code*/)
      ZUZA_REQUIRES(g_core_lock) {}
  // A global setting (by its 32-bit id) was changed and applied.
  virtual void OnSettingsChanged(uint32_t /*setting_id*/) ZUZA_REQUIRES(g_core_lock) {}
  // An event notification to show appeared, or one shown changed (used, or
  // gone in a sweep); the listener reads it during the call only.
  virtual void OnEventNotification(EventNotification& /*notification*/) ZUZA_REQUIRES(g_core_lock) {}
  // An update check brought an answer that is not empty.
  virtual void OnNewVersionAvailable() ZUZA_REQUIRES(g_core_lock) {}

 protected:
  VavoCoreListener() = default;
  VavoCoreListener(const VavoCoreListener&) = default;
  VavoCoreListener& operator=(const VavoCoreListener&) = default;
  ~VavoCoreListener() = default;
};

}  // namespace zuza
