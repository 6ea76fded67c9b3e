#pragma once
// HistoryCoreEvents: the history reporter's side of the core notifications.
// It turns the device's, the folders' and the files' notifications into
// history events (catalogue in history_reporter/history_event_types.h) and
// hands each to HistoryReporter::Report. It reads the transfers, their
// peers and files controllers, which live above the reporter's library,
// hence its place beside the manager that owns the reporter.
//
// Owned by the manager from its construction to its destruction; registered
// as a global core listener for that time. Threads: the notifications come
// on the core message thread or under the core lock; the Make... builders
// may be called from any thread that may read the folder they are given.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/benc_dict.h"
#include "core/vavo_core_listener.h"
#include "history_reporter/history_event_types.h"

namespace zuza {

class HistoryReporter;

class HistoryCoreEvents final : public VavoCoreListener {
 public:
  // Registers itself among the core listeners.
  explicit HistoryCoreEvents(std::shared_ptr<HistoryReporter> reporter);
  ~HistoryCoreEvents();
  HistoryCoreEvents(const HistoryCoreEvents&) = delete;
  HistoryCoreEvents& operator=(const HistoryCoreEvents&) = delete;

  // A device-wide event (or one of folder_id) with an empty meta.
  static void MakeEvent(HistoryReporter& reporter, const std::string& text, HistoryEventType type, int32_t level,
                        int32_t code, const std::string& source, const BencodedDict& data, uint64_t folder_id);
  void MakeEvent(const std::string& text, HistoryEventType type, int32_t level, int32_t code,
                 const std::string& source, const BencodedDict& data, uint64_t folder_id);
  // Nothing without a folder. Source: the folder's path; meta: its metadata.
  void MakeFolderEvent(const std::string& text, HistoryEventType type, int32_t level, int32_t code,
                       BaseTransfer* folder, BencodedDict data);
  // Nothing without a folder or its files controller. The event's data is
  // data with the entry's values (HistoryFileValues), "by_peer" among them
  // when by_peer is given; an empty text becomes the state's default text.
  void MakeFileEvent(const std::string& text, std::string_view state, HistoryEventType type, int32_t level,
                     int32_t code, const VavoFileEntry& entry, BaseTransfer* folder, BencodedDict data,
                     const PeerID* by_peer = nullptr);
  // "total", "local" and, when the file counts differ, "queue" of the
  // folder's size statistics.
  void MakeFolderSizeEvent(BaseTransfer* folder, const std::string& text, HistoryEventType type);

  void OnConfigLoaded() override;
  void OnDeviceNameChanged(std::string_view name) override;
  void OnShutdown() override;
  void OnNetworkChanged() override;
  void OnCoreStateChanged(std::shared_ptr<BaseCoreError> entry) override;
  void OnTransferCompleted(BaseTransfer* transfer) override;
  void OnScriptStarted(BaseTransfer* transfer) override;
  void OnScriptFinished(BaseTransfer* transfer, int32_t exit_code) override;
  void OnTransferAdded(BaseTransfer* transfer) override;
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override;
  void OnTransferErrorAdded(BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry) override;
  void OnTransferErrorRemoved(BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry) override;
  void OnTransferPaused(BaseTransfer* transfer, bool global) override;
  void OnTransferResumed(BaseTransfer* transfer, bool global) override;
  void OnTransferIndexingStarted(BaseTransfer* transfer, bool initial) override;
  void OnTransferPeriodicScanCompleted(BaseTransfer* transfer, bool initial) override;
  void OnTrackerPeersReceived(BaseTransfer* transfer, const AddressPair& tracker, int32_t count) override;
  void OnDataTransferStarted(BaseTransfer* transfer) override;
  void OnDataTransferFinished(BaseTransfer* transfer) override;
  void OnPeerConnected(BaseTransfer* transfer, VavoPeer* peer) override;
  void OnPeerDisconnected(BaseTransfer* transfer, VavoPeer* peer) override;
  void OnPeerVavoError(BaseTransfer* transfer, VavoPeer* peer) override;
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool flag) override;
  void OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileRenamed(const VavoFileEntry& file, const VavoFileEntry& previous, BaseTransfer* transfer) override;
  void OnRemoteFileDeleted(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileProblemsChanged(BaseTransfer* transfer, const VavoFileEntry& file, uint8_t previous_flags) override;
  void OnFileInvalidated(BaseTransfer* transfer, const VavoFileEntry& file) override;
  void OnConflictFileCreated(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileTooBig(BaseTransfer* transfer, const VavoFileEntry& file) override;
  void OnFileModified(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileHashMismatch(BaseTransfer* transfer, BaseTorrentFile* torrent, const VavoFileEntry& file) override;

 private:
  // A file event of the catalogue's kind for the type, with the text given
  // (empty: the kind's default).
  void MakeFileEventOfType(HistoryEventType type, const std::string& text, const VavoFileEntry& entry,
                           BaseTransfer* folder, BencodedDict data, const PeerID* by_peer = nullptr);
  // The default text and "by_peer", the peer's id in Base32.
  void MakeFileEventByPeer(HistoryEventType type, const VavoFileEntry& entry, BaseTransfer* folder,
                           const PeerID& peer);
  // The kind's one-placeholder text with the entry's root-relative disk path.
  void MakeFileEventWithPath(HistoryEventType type, const VavoFileEntry& entry, BaseTransfer* folder);
  void MakePeerEvent(BaseTransfer* transfer, VavoPeer* peer, const char* format, HistoryEventType type);

  const std::shared_ptr<HistoryReporter> reporter_;
};

}  // namespace zuza
