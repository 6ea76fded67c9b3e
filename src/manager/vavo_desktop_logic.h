#pragma once
// VavoDesktopLogic: the actions a desktop integration (or the local API's
// "cancel_downloading") asks of the daemon on a path or a link: stop the
// download of a file, remove a synchronised file, select a placeholder for
// download, share files, share a folder, open a share link. It also turns a
// few core events into notices ("Download started", "Download completed",
// a received file) for the manager's notification sink.
//
// An action asked before the manager has loaded its state is kept with
// copies of its arguments and answers SE_SD_OPERATION_DELAYED; the first
// seconds tick at which the user has agreed to the terms
// (is_firstrun_window_shown) runs every kept action once, in arrival order.
// Opening a link waits for that agreement too.
//
// A placeholder selected for download leaves a task that runs when that
// entry's download completes: it opens the file when asked to and the file
// came within kOpenWindowSeconds, else it posts a "File received" notice.
// A new selection of the entry replaces its task.
//
// Ownership: the manager owns the one instance and registers it as a core
// listener ("VavoDesktopLogic") for its whole life.
// Threads: every action and notification on the core message thread or
// under the core lock; the actions take the core lock themselves, before
// the logic's own mutex, which guards the two task lists. No task runs while
// that mutex is held: a task calls the logic's actions again.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/vavo_core_listener.h"
#include "entries/vavo_file_entry_ref.h"
#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;
class FilesControllerStrategy;
class VavoFileEntry;
class VavoManager;

class VavoDesktopLogic final : public VavoCoreListener {
 public:
  // A downloaded file is opened when it arrives at most this many seconds
  // after its selection.
  static constexpr int64_t kOpenWindowSeconds = 60;

  explicit VavoDesktopLogic(VavoManager& manager);
  ~VavoDesktopLogic();
  VavoDesktopLogic(const VavoDesktopLogic&) = delete;
  VavoDesktopLogic& operator=(const VavoDesktopLogic&) = delete;

  // The actions, each on an absolute path; SE_SD_OPERATION_DELAYED when
  // kept for later.
  VAVO_ERROR StopDownloadingFile(const std::string& path);
  VAVO_ERROR RemoveVavoFile(const std::string& path, bool all_devices);
  // Selects the placeholder's entry; 408 (paused) and 406 (no peer holds
  // the version) leave the selection made. A non-empty event text makes the
  // download's task one that does nothing.
  VAVO_ERROR SelectiveVavoPath(const std::string& path, bool open_when_downloaded,
                               const std::string& event_text);
  // A sending share-files job of the paths; its link goes to the clipboard
  // and to an "Offer" notice (callback 49).
  VAVO_ERROR ShareFiles(std::span<const std::string> paths);
  VAVO_ERROR ShareFolder(const std::string& path, bool copy_key, bool read_only);
  // A receiving share-files job into the default files path for a share
  // link, unless show_share_file_dialog asks the desktop interface to offer
  // the link instead (as for every other kind of link).
  VAVO_ERROR OpenUrl(const std::string& link);

  // The synchronised folder (with a files controller) holding the path and
  // the entry of the path in it; a path ending in the placeholder suffix
  // names the same entry. 404 without such a folder, 405 without an entry.
  VAVO_ERROR FindEntryForPath(const std::string& path, BaseTransfer** transfer, VavoFileEntry** entry) const;

  // Runs and drops the kept actions once the user has agreed to the terms.
  void RunDelayedTasks();

  size_t CountDelayedTasks() const;
  size_t CountDownloadedFileTasks() const;

  // VavoCoreListener.
  void OnSecondsTick(int64_t now_seconds) override;
  void OnTransferCompleted(BaseTransfer* transfer) override;
  void OnTransferAdded(BaseTransfer* transfer) override;
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool flag) override;

 private:
  // An action kept until the state has loaded: the action's call with
  // copies of its arguments.
  using DelayedTask = std::function<VAVO_ERROR(VavoDesktopLogic&)>;

  // What to do once a selected entry has arrived.
  class FileEntryDownloadedTaskBase {
   public:
    virtual ~FileEntryDownloadedTaskBase() = default;
    explicit FileEntryDownloadedTaskBase(VavoFileEntry* entry) : entry_(entry) {}
    // The task's entry is this one, the same object under the same serial.
    bool IsFor(const VavoFileEntry& entry) const;
    virtual void Run(VavoDesktopLogic& logic, const VavoFileEntry& entry) const = 0;

   private:
    VavoFileEntryRef entry_;
  };
  class FileEntryDownloadedTaskOpen;
  class FileEntryDownloadedTaskEvent;

  // FindEntryForPath, and the strategy of the entry's folder that acts on
  // it; a failure is logged for the action.
  VAVO_ERROR FindEntryAndStrategy(const char* action, const std::string& path, VavoFileEntry** entry,
                                  FilesControllerStrategy** strategy) const;
  // Keeps the action; always SE_SD_OPERATION_DELAYED.
  VAVO_ERROR Delay(DelayedTask task);
  bool IsReady() const;
  void ReportError(VAVO_ERROR code, std::string_view folder, std::string_view path) const;
  void ReportFileAction(std::string_view action) const;
  // Replaces the entry's task by the new one.
  void SetDownloadedFileTask(VavoFileEntry* entry, std::unique_ptr<FileEntryDownloadedTaskBase> task);

  VavoManager& manager_;
  mutable std::mutex mutex_;
  std::vector<DelayedTask> delayed_tasks_;                                      // guarded by mutex_
  std::vector<std::unique_ptr<FileEntryDownloadedTaskBase>> downloaded_tasks_;  // guarded by mutex_
};

}  // namespace zuza
