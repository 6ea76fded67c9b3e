#pragma once
// A FilesControllerListener that writes down each report, one line a report:
// the operation's name, then its arguments separated by spaces. An entry is
// its path, or "null"; a reference is its entry's path, or "null" when stale;
// an unknown count is "unknown"; a shared pointer is "set" or "empty"; a peer
// id its 40 hexadecimal digits. A connection change is its download index,
// disconnected, failed, reason (as one argument) and socket error. Arguments
// of the other peer-side record types (torrent, peer) are left out. The questions are not
// written down; they answer what the test sets.
//
// Used on the core thread only, as the controller calls its listener.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/peer_connection_change.h"
#include "identity/peer_id.h"

namespace zuza {

class RecordingFilesControllerListener : public FilesControllerListener {
 public:
  std::vector<std::string> calls;
  // The answers to the questions.
  bool delete_pending = false;
  uint32_t priority_index = 0;
  std::shared_ptr<VavoPeer> found_peer;
  // The controller reports the end of remote work whenever its last
  // file-entry job ends: tests of other reports may leave it out.
  bool record_remote_indexing_end = true;

  void OnFilesControllerInitialized(VavoFilesController* /*controller*/) override {
    Record("OnFilesControllerInitialized");
  }
  void OnRootFolderEvent() override { Record("OnRootFolderEvent"); }
  void OnLocalFileAdded(VavoFileEntry* entry) override { Record("OnLocalFileAdded", entry); }
  void OnLocalFileReplaced(VavoFileEntry* entry) override { Record("OnLocalFileReplaced", entry); }
  void OnLocalFileChanged(VavoFileEntry* entry) override { Record("OnLocalFileChanged", entry); }
  void OnLocalFileRemoved(VavoFileEntry* entry) override { Record("OnLocalFileRemoved", entry); }
  void OnSelectedFileRemoved(VavoFileEntry* entry) override { Record("OnSelectedFileRemoved", entry); }
  void OnLocalFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) override {
    Record("OnLocalFileRenamed", destination, source);
  }
  void OnPeerFileEntryInserted(VavoFileEntry* entry) override { Record("OnPeerFileEntryInserted", entry); }
  void OnEntryPiecesChanged(VavoFileEntry* entry, std::optional<uint32_t> previous_have) override {
    Record("OnEntryPiecesChanged", entry, previous_have);
  }
  void OnFileWantsDownload(VavoFileEntry* entry) override { Record("OnFileWantsDownload", entry); }
  void OnRemoteVersionInserted(VavoFileEntry* entry) override { Record("OnRemoteVersionInserted", entry); }
  void OnFileDownloaded(VavoFileEntry* entry, bool transferred) override {
    Record("OnFileDownloaded", entry, transferred);
  }
  void OnConflictNameAssigned(VavoFileEntry* entry) override { Record("OnConflictNameAssigned", entry); }
  void OnEntryPathConflict(VavoFileEntry* entry, std::string_view final_name) override {
    Record("OnEntryPathConflict", entry, final_name);
  }
  void OnFileArchived(std::string_view path, const ByteVector& hash, uint64_t value) override {
    Record("OnFileArchived", path, hash, value);
  }
  void OnArchiveFileRemoved(const ByteVector& hash) override { Record("OnArchiveFileRemoved", hash); }
  void OnPeriodicScanStarted(bool initial) override { Record("OnPeriodicScanStarted", initial); }
  void OnPeriodicScanFinished() override { Record("OnPeriodicScanFinished"); }
  void OnRemoteFileAdded(VavoFileEntry* entry) override { Record("OnRemoteFileAdded", entry); }
  void OnRemoteFileChanged(VavoFileEntry* entry) override { Record("OnRemoteFileChanged", entry); }
  void OnRemoteFileRemoved(VavoFileEntry* entry) override { Record("OnRemoteFileRemoved", entry); }
  void OnGotNewFilesFromRemote(VavoFileEntry* entry) override { Record("OnGotNewFilesFromRemote", entry); }
  void OnFolderEvent() override { Record("OnFolderEvent"); }
  void OnRemoteIndexingFinished() override {
    if (record_remote_indexing_end) Record("OnRemoteIndexingFinished");
  }
  void OnPathRemoved(std::string_view path, bool from_all) override {
    Record("OnPathRemoved", path, from_all);
  }
  void OnEntryLockStateChanged(VavoFileEntry* entry, uint8_t previous_flags) override {
    Record("OnEntryLockStateChanged", entry, previous_flags);
  }
  void OnEntryInvalidated(VavoFileEntry* entry) override { Record("OnEntryInvalidated", entry); }
  void OnInvalidatedEntryCleared(VavoFileEntry* entry) override {
    Record("OnInvalidatedEntryCleared", entry);
  }
  void OnInvalidatedFileCountChanged(int32_t invalidated_files) override {
    Record("OnInvalidatedFileCountChanged", invalidated_files);
  }
  void OnPeerConnectionChanged(VavoFileEntryRef entry, const PeerID& peer,
                               const PeerConnectionChange& change) override {
    Record("OnPeerConnectionChanged", entry, peer, change.download_index, change.disconnected, change.failed,
           std::string_view(change.reason), change.socket_error);
  }
  void OnPeersListReceived(VavoFileEntryRef entry, const PeerID& sender,
                           std::span<const PeerID> peers) override {
    std::string line = "OnPeersListReceived " + Text(entry) + " " + Text(sender);
    for (const PeerID& peer : peers) line += " " + Text(peer);
    calls.push_back(std::move(line));
  }
  bool IsDeletePending() const override { return delete_pending; }
  void OnSelectiveVavoModeChanged(bool selective, bool manual) override {
    Record("OnSelectiveVavoModeChanged", selective, manual);
  }
  void OnFileOperationFailed(std::string_view path, int32_t error_code, std::string_view message) override {
    Record("OnFileOperationFailed", path, error_code, message);
  }
  void OnTorrentUnloaded(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) override {
    Record("OnTorrentUnloaded", entry, error);
  }
  void OnTorrentError(BaseTorrentFile* /*torrent*/,
                      const std::shared_ptr<BaseFileEntryError>& error) override {
    Record("OnTorrentError", error);
  }
  void OnNotEnoughDiskSpace(VavoFileEntry* entry, uint64_t unwritten) override {
    Record("OnNotEnoughDiskSpace", entry, unwritten);
  }
  void OnBadFileSignature(const std::shared_ptr<VavoPeer>& /*peer*/, const VavoFileEntry& entry) override {
    Record("OnBadFileSignature", &entry);
  }
  void UpdatePeerFileInfo(const VavoPeer& /*peer*/, VavoFileEntry& entry, int32_t have,
                          std::optional<std::span<const uint8_t>> bits) override {
    Record("UpdatePeerFileInfo", &entry, have, bits ? std::to_string(bits->size()) + "B" : "none");
  }
  uint32_t GetPriorityIndex() const override { return priority_index; }
  std::shared_ptr<VavoPeer> FindPeer(const PeerID& /*id*/) const override { return found_peer; }

 private:
  template <typename... Args>
  void Record(std::string_view operation, const Args&... args) {
    std::string line(operation);
    ((line += " ", line += Text(args)), ...);
    calls.push_back(std::move(line));
  }

  static std::string Text(const VavoFileEntry* entry) { return entry ? entry->GetPath() : "null"; }
  static std::string Text(const VavoFileEntryRef& ref) { return Text(ref.Resolve()); }
  static std::string Text(bool value) { return value ? "true" : "false"; }
  template <std::integral T>
  requires(!std::same_as<T, bool>) static std::string Text(T value) { return std::to_string(value); }
  static std::string Text(std::optional<uint32_t> count) {
    return count ? std::to_string(*count) : "unknown";
  }
  static std::string Text(std::string_view text) { return std::string(text); }
  static std::string Text(const ByteVector& bytes) { return bytes.ToString(); }
  static std::string Text(const PeerID& id) { return id.Format(); }
  template <typename T>
  static std::string Text(const std::shared_ptr<T>& pointer) {
    return pointer ? "set" : "empty";
  }
};

}  // namespace zuza
