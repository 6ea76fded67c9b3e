#pragma once
// TransferEventHandler: the events log of one transfer. It takes the history
// events of its transfer's folder and the device-wide ones, and writes them
// as text lines into one file per hour under the storage folder's "events"
// directory:
//   <events root>/<folder name>/events_log_<job id>_<hour start>.txt
// Files whose hour is over, or that grew past history_log_size MiB, are
// zipped next to themselves and each zip is announced to the core listeners
// (VavoCoreListener::OnTransferEventsLogArchived).
//
// No file work happens on the caller's thread: events are queued, a flush
// cuts the queue into one batch per hour, a worker-pool job formats a batch
// and a disk I/O service job appends it (transfer_events_jobs.h).
//
// Threads: OnHistoryEvent and SetLevel from any thread (the handler's mutex
// guards the level and the queue). Everything else on the core message
// thread or under the core lock; the methods that need the core lock take
// it. Jobs hold their contexts, never the handler, so a handler may go while
// its jobs still run.
//
// Ownership: each transfer owns its handler; the host (the manager) and the
// services outlive it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "history_reporter/history_event.h"
#include "settings/settings_view.h"

namespace zuza {

class DiskIO;
class WorkerPool;
struct TransferEventsArchiveContext;
struct TransferEventsWriteContext;

// What the handler and its jobs ask of the daemon that runs them.
// Threads: the core message thread or under the core lock.
class TransferEventsHost {
 public:
  virtual bool IsShuttingDown() const = 0;
  // The daemon still holds a transfer with this folder id.
  virtual bool HasTransferWithId(uint64_t folder_id) const = 0;

 protected:
  ~TransferEventsHost() = default;
};

// The canonical "events" directory of the storage folder; empty while no
// storage folder is set.
std::string GetTransferEventsRoot();

// The name a log file is set aside under before it is zipped: "_<now>"
// (seconds) before its extension, so ..._H.txt becomes ..._H_T.txt; a
// counter above 0 follows the time ("_T_<counter>"), for a second move of
// the same file within one second.
std::string MakeRotatedLogName(std::string_view path, uint32_t counter = 0);

class TransferEventHandler final : public HistoryEventHandler {
 public:
  // Events beyond this many, while the log has no path yet, push out the
  // oldest ones.
  static constexpr size_t kMaxUnnamedEvents = 5000;

  // Without the host or a service (a transfer made outside a running
  // daemon) the handler starts closed and queues no archiving: it writes
  // nothing, and still answers its paths. main_settings gives the size
  // limit of a log file (history_log_size), read at each flush.
  TransferEventHandler(TransferEventsHost* host, std::shared_ptr<DiskIO> disk_io,
                       std::shared_ptr<WorkerPool> worker_pool, uint64_t folder_id,
                       SettingsView main_settings);
  // Queued events are released unwritten.
  ~TransferEventHandler();
  TransferEventHandler(const TransferEventHandler&) = delete;
  TransferEventHandler& operator=(const TransferEventHandler&) = delete;

  // Queues a device event (folder id 0) or one of this transfer's folder
  // whose level the log admits, while the log is open.
  void OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) override;

  void SetFolderId(uint64_t folder_id);
  // Values below 6 are the highest level written; 6 and above admit all.
  void SetLevel(int32_t level);
  // Both start a sweep of the older log files (ArchiveStaleLogs). The texts
  // become path components: they are shortened and made safe.
  void SetJobId(std::string_view job_id);
  void SetFolderName(std::string_view name);

  // The hour file of the time (seconds), or empty while the job id or the
  // folder name is missing.
  std::string GetLogPath(int64_t time) const;
  std::string GetCurrentLogPath() const;

  // Moves the queued events into write batches, one per hour.
  void Flush();
  // Flushes unless the current hour's batch or a sweep is still under way,
  // so periodic flushes never overlap on one file. Not once closed.
  void FlushIfIdle();
  // Stops taking events for good and flushes what is queued.
  void Close();

  // Zips every older log file of this job in the folder's directory, the
  // current hour's file excepted.
  void ArchiveStaleLogs();
  // Flushes and then zips every log file of this job, the current one too;
  // nothing while a sweep is under way.
  void ArchiveEventsLog();

  bool IsClosed() const { return !enabled_.load(); }
  const std::string& jobId() const { return jobId_; }
  const std::string& folderName() const { return folderName_; }

 private:
  void UpdateNamed();
  // Queues the archiving of the hour file of openFileTime_ and clears it.
  void ArchiveOpenFile();
  void QueueArchive(std::shared_ptr<TransferEventsArchiveContext> context);
  std::shared_ptr<TransferEventsArchiveContext> MakeArchiveContext() const;

  TransferEventsHost* const host_;
  const std::shared_ptr<DiskIO> disk_io_;
  const std::shared_ptr<WorkerPool> worker_pool_;
  const SettingsView main_settings_;
  std::atomic<bool> enabled_;
  // Read by OnHistoryEvent on any thread.
  std::atomic<uint64_t> folderId_;
  // Under the core lock.
  std::string jobId_;
  std::string folderName_;
  std::weak_ptr<TransferEventsWriteContext> currentWrite_;
  std::weak_ptr<TransferEventsArchiveContext> staleArchive_;
  // Seconds of the last event flushed into an hour file still open; 0: none.
  int64_t openFileTime_ = 0;
  // Both names are set: the log has a path. Read by OnHistoryEvent.
  std::atomic<bool> named_{false};

  mutable std::mutex mutex_;
  int32_t level_ = 7;                                           // guarded by mutex_
  std::deque<std::shared_ptr<const HistoryEvent>> pending_;     // guarded by mutex_
};

}  // namespace zuza
