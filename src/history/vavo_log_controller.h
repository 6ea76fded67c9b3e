#pragma once
// VavoLogController: the event history, the bounded and persistent list of
// user-facing events (files added, changed, removed, downloaded, per-file
// problems, folder errors, low disk space). It records them from the core
// notifications and from direct calls of folder code, keeps the newest up to
// the setting history_max_events, and stores them in "history.dat" in the
// storage folder: read by Start, written by Stop.
//
// Threads: any. One recursive mutex guards the list, the peer names, the
// limit and the process-wide id counter; a walk holds it while its visitor
// runs, so the visitor may call back in on the same thread. The core
// notifications, the peer event sink and the folder code's direct calls come
// on the core message thread under the core lock, and check that they do. The manager owns
// the controller; the settings store is shared; the folders of the events
// are read through LoggedFolders.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/vavo_core_listener.h"
#include "history/logged_folders.h"
#include "history/peer_event_sink.h"
#include "history/vavo_log_event.h"
#include "identity/peer_id.h"
#include "settings/transfer_settings.h"

namespace zuza {

class VavoLogController final : public VavoCoreListener,
                                public TransferSettings::CallbackListener,
                                public PeerEventSink {
 public:
  // Called for each event until it answers false.
  using Visitor = bool (*)(void* context, const VavoLogEvent& event);

  static constexpr char kFileName[] = "history.dat";

  // settings is the global store, whose history_max_events sets the limit.
  // folders outlives the controller.
  VavoLogController(std::shared_ptr<TransferSettings> settings, const LoggedFolders& folders);
  ~VavoLogController();
  VavoLogController(const VavoLogController&) = delete;
  VavoLogController& operator=(const VavoLogController&) = delete;

  // Listens to the core and to the settings (which gives the limit at once),
  // then loads the file. Events recorded before follow the loaded ones.
  void Start();
  // Saves, then stops listening.
  void Stop();

  void OnSettingChanged(size_t id, const TransferSettings::BaseVal* value,
                        const TransferSettings::BaseVal* previous) override;

  void ForEachEvent(void* context, Visitor visitor);
  void ForEachEventOldestFirst(void* context, Visitor visitor);

  // The part of the history a user interface asks for: events older than
  // start (wall-clock seconds) and events with an id below start_id are
  // skipped while those are above 0 (skipping goes on past them); the walk
  // ends once length events were taken, with length 0 at the end of the
  // list, and with a negative length after the first.
  struct Window {
    int64_t start = 0;
    int64_t start_id = 0;
    int64_t length = 0;
    bool oldest_first = false;
  };
  // Calls take with each event of the window, newest first unless
  // oldest_first, under the mutex.
  void ForEachEventInWindow(const Window& window, const std::function<void(const VavoLogEvent&)>& take);
  [[nodiscard]] std::unique_lock<std::recursive_mutex> LockEvents();

  // Writes the list to the file; nothing before Start has loaded it.
  void Save();
  // Reads the file again: its events, then the ones held now, renumbered.
  void Reload();
  void Clear();

  void SetPeerName(const PeerID& id, const std::string& name) override;
  // The stored name, else "Remote peer" (capitalised) or "remote peer".
  std::string GetPeerName(const PeerID& id, bool capitalised);

  // Appends an event with the next id and the cached wall-clock time, then
  // trims the list to the limit. Empty references attach nothing.
  void Record(std::string msg, int32_t type, std::shared_ptr<const VavoLogFolderRef> folder,
              std::shared_ptr<const VavoLogPeerRef> peer);

  // Direct calls of folder code.
  void AddFolderMessage(BaseTransfer* transfer, const char* format, ...);
  void OnVavoFinishedWithPeer(const PeerID& peer, BaseTransfer* transfer) override;
  // "Failed to download <path> - <description>", with the folder, unless it
  // is hidden.
  void OnFileDownloadFailed(BaseTransfer* transfer, const std::string& path,
                            const std::string& description) override;
  void OnRemoteFileUpdated(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer);

  // Core notifications.
  void OnTransferError(BaseTransfer* transfer, int32_t error_code) override;
  void OnFolderLowDiskSpace(BaseTransfer* transfer) override;
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool success) override;
  void OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnFileProblemsChanged(BaseTransfer* transfer, const VavoFileEntry& file, uint8_t previous_flags) override;
  void OnFileNameAdjusted(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileTooBig(BaseTransfer* transfer, const VavoFileEntry& file) override;
  void OnFileInvalidModificationTime(const VavoFileEntry& file, BaseTransfer* transfer) override;

  // Under the mutex.
  size_t GetEventCount();
  int64_t GetLimit();

 private:
  // Parses a loaded file; false refuses it.
  static bool ParseFile(const uint8_t* data, size_t length, void* context);
  // Mutex held.
  void Append(std::string msg, int32_t type, std::shared_ptr<const VavoLogFolderRef> folder,
              std::shared_ptr<const VavoLogPeerRef> peer);
  void Trim();
  // A remote peer's change: "<peer> <verb> file <path>" with the folder and
  // the peer attached.
  void RecordRemoteChange(int text_id, const VavoFileEntry& file, const LoggedFolders::Folder& folder,
                          const PeerID& peer);
  // A change found on this device: the text of the file's path, with the
  // folder attached.
  void RecordLocalChange(int text_id, const VavoFileEntry& file, const LoggedFolders::Folder& folder);
  // The event's folder; nothing without one.
  std::optional<LoggedFolders::Folder> Describe(const BaseTransfer* transfer) const;
  // Describe, but nothing for a hidden folder either.
  std::optional<LoggedFolders::Folder> Shown(const BaseTransfer* transfer) const;

  bool loaded_ = false;
  std::deque<VavoLogEvent> events_;
  std::map<std::array<uint8_t, PeerID::kSize>, std::string> peer_names_;
  std::recursive_mutex mutex_;
  const std::shared_ptr<TransferSettings> settings_;
  const LoggedFolders& folders_;
  int64_t limit_ = 0;
  bool limit_known_ = false;
};

}  // namespace zuza
