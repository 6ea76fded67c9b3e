#pragma once
// FilesControllerListenerStub: the listener of a files controller that no
// owner is attached to. Every report goes nowhere; the questions get neutral
// answers: no delete pending, kNoPriorityIndex, no peer.
//
// How the controller uses it: its listener pointer is never null. It starts
// as &Instance(), and SetListener(nullptr) puts the stub back, so an owner
// that detaches makes later reports go nowhere; nothing is kept for a later
// owner. Callers on hot paths may skip a report when the listener is
// &Instance(), which behaves as calling it. The owner's TrafficStatListener
// is found with a dynamic_cast of the listener (null for an owner that is
// not one), and only while IsDeletePending() is false; the stub is one, and
// counts nothing.
//
// One instance for the process: constant-initialised, so it may be used
// during static initialisation, and never destroyed. It holds no state; any
// thread may call its traffic operations.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/traffic_stat_listener.h"
#include "identity/peer_id.h"

namespace zuza {

class FilesControllerListenerStub final : public FilesControllerListener, public TrafficStatListener {
 public:
  static FilesControllerListenerStub& Instance();
  FilesControllerListenerStub(const FilesControllerListenerStub&) = delete;
  FilesControllerListenerStub& operator=(const FilesControllerListenerStub&) = delete;

  void OnFilesControllerInitialized(VavoFilesController* /*controller*/) override {}
  void OnRootFolderEvent() override {}
  void OnLocalFileAdded(VavoFileEntry* /*entry*/) override {}
  void OnLocalFileReplaced(VavoFileEntry* /*entry*/) override {}
  void OnLocalFileChanged(VavoFileEntry* /*entry*/) override {}
  void OnLocalFileRemoved(VavoFileEntry* /*entry*/) override {}
  void OnSelectedFileRemoved(VavoFileEntry* /*entry*/) override {}
  void OnLocalFileRenamed(VavoFileEntry* /*destination*/, VavoFileEntry* /*source*/) override {}
  void OnPeerFileEntryInserted(VavoFileEntry* /*entry*/) override {}
  void OnEntryPiecesChanged(VavoFileEntry* /*entry*/, std::optional<uint32_t> /*previous_have*/) override {}
  void OnFileWantsDownload(VavoFileEntry* /*entry*/) override {}
  void OnRemoteVersionInserted(VavoFileEntry* /*entry*/) override {}
  void OnFileDownloaded(VavoFileEntry* /*entry*/, bool /*transferred*/) override {}
  void OnConflictNameAssigned(VavoFileEntry* /*entry*/) override {}
  void OnEntryPathConflict(VavoFileEntry* /*entry*/, std::string_view /*final_name*/) override {}
  void OnFileArchived(std::string_view /*path*/, const ByteVector& /*hash*/, uint64_t /*value*/) override {}
  void OnArchiveFileRemoved(const ByteVector& /*hash*/) override {}
  void OnPeriodicScanStarted(bool /*initial*/) override {}
  void OnPeriodicScanFinished() override {}
  void OnRemoteFileAdded(VavoFileEntry* /*entry*/) override {}
  void OnRemoteFileChanged(VavoFileEntry* /*entry*/) override {}
  void OnRemoteFileRemoved(VavoFileEntry* /*entry*/) override {}
  void OnGotNewFilesFromRemote(VavoFileEntry* /*entry*/) override {}
  void OnFolderEvent() override {}
  void OnRemoteIndexingFinished() override {}
  void OnPathRemoved(std::string_view /*path*/, bool /*from_all*/) override {}
  void OnEntryLockStateChanged(VavoFileEntry* /*entry*/, uint8_t /*previous_flags*/) override {}
  void OnEntryInvalidated(VavoFileEntry* /*entry*/) override {}
  void OnInvalidatedEntryCleared(VavoFileEntry* /*entry*/) override {}
  void OnInvalidatedFileCountChanged(int32_t /*invalidated_files*/) override {}
  void OnPeerConnectionChanged(VavoFileEntryRef /*entry*/, const PeerID& /*peer*/,
                               const PeerConnectionChange& /*change*/) override {}
  void OnPeersListReceived(VavoFileEntryRef /*entry*/, const PeerID& /*sender*/,
                           std::span<const PeerID> /*peers*/) override {}
  bool IsDeletePending() const override { return false; }
  void OnSelectiveVavoModeChanged(bool /*selective*/, bool /*manual*/) override {}
  void OnFileOperationFailed(std::string_view /*path*/, int32_t /*error_code*/,
                             std::string_view /*message*/) override {}
  void OnTorrentUnloaded(VavoFileEntry* /*entry*/,
                         const std::shared_ptr<BaseFileEntryError>& /*error*/) override {}
  void OnTorrentError(BaseTorrentFile* /*torrent*/,
                      const std::shared_ptr<BaseFileEntryError>& /*error*/) override {}
  void OnNotEnoughDiskSpace(VavoFileEntry* /*entry*/, uint64_t /*unwritten*/) override {}
  void OnBadFileSignature(const std::shared_ptr<VavoPeer>& /*peer*/,
                          const VavoFileEntry& /*entry*/) override {}
  void UpdatePeerFileInfo(const VavoPeer& /*peer*/, VavoFileEntry& /*entry*/, int32_t /*have*/,
                          std::optional<std::span<const uint8_t>> /*bits*/) override {}
  uint32_t GetPriorityIndex() const override { return kNoPriorityIndex; }
  std::shared_ptr<VavoPeer> FindPeer(const PeerID& /*id*/) const override { return {}; }

  void OnBytesSent(uint64_t /*bytes*/) override {}
  void OnBytesReceived(uint64_t /*bytes*/) override {}

 private:
  constexpr FilesControllerListenerStub() = default;
};

}  // namespace zuza
