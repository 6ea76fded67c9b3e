#pragma once
// TransferEventsArchiveController: the index of the archived events logs of
// transfer jobs (management-agent mode), by transfer id and hour, which the
// agent's events-log upload queries. The index lives in memory only: a scan
// of the storage folder's "events" directory rebuilds it at every start, and
// until that scan has reported the controller is not ready: archives added
// meanwhile are queued and requests for the index wait. It also deletes
// archives past the history_time_limit (the scan at start, then a clean-up
// at most once a day) and moves an older version's archived script logs into
// the archive. It looks only at file names, never at contents; the disk work
// runs on the disk I/O service threads (events_archive/event_log_jobs.h).
//
// Threads: everything on the core message thread, where the jobs complete,
// except WhenReady and Forget, which any thread may call: they and the
// scan's report work under the core lock, and a callback runs under it.
// IsReady may be asked from any thread.
//
// Ownership: made with std::make_shared by its owner (the managed client);
// the scan job holds it weakly, so a controller may go while its scan runs.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "events_archive/event_log_rules.h"
#include "jobs/worker_job.h"
#include "settings/settings_view.h"

namespace zuza {

class DiskIO;

class TransferEventsArchiveController : public std::enable_shared_from_this<TransferEventsArchiveController> {
 public:
  // Empty and not ready; jobs go to disk_io's service threads and complete
  // on its core completion queue. main_settings gives history_time_limit.
  TransferEventsArchiveController(std::shared_ptr<DiskIO> disk_io, SettingsView main_settings);
  TransferEventsArchiveController(const TransferEventsArchiveController&) = delete;
  TransferEventsArchiveController& operator=(const TransferEventsArchiveController&) = delete;

  // The canonical "events" directory of the storage folder; empty while no
  // storage folder is set, and then nothing is scanned or moved.
  static std::string GetEventsDirectory();

  // Queues the scan whose report makes the controller ready.
  void StartScan();
  // Queues the move of legacy script logs (id to path); the owner queues it
  // before the scan, so the scan finds them moved.
  void StartMigration(std::map<std::string, std::string> logs);

  bool IsReady() const { return ready_.load(std::memory_order_acquire); }
  // Ready: calls the callback at once. Otherwise keeps it under the request
  // id, replacing (and releasing) one kept earlier under the same id, until
  // the scan reports.
  void WhenReady(const std::string& request_id, std::function<void()> callback);
  // Drops the callback kept under the id; the empty id drops them all.
  void Forget(const std::string& request_id);

  // One more archive of the transfer; its time is read from the name (the
  // hour the log was named by). Empty arguments and names without a time are
  // reported and ignored.
  void AddArchive(const std::string& transfer_id, const std::string& path);

  // The owner's periodic tick: once a day (monotonic) after the scan, takes
  // the expired hours out of the index and queues the deletion of their
  // archives.
  void RemoveExpired();

  // The archives of one transfer, hours ascending and paths bytewise within
  // an hour. Before the scan has reported, or for an empty transfer id or
  // the arguments named, the answer is empty after an assertion report; an
  // unknown transfer id gives an empty answer.
  //
  // Hours from the hour of `from` up to `to`; from and to not 0, to >= from.
  std::vector<std::string> GetArchivesInRange(const std::string& transfer_id, int64_t from, int64_t to) const;
  // Bit k (0 to 23) of the mask selects hour k of the day (UTC) that holds
  // `day`; higher bits select nothing. day and mask not 0.
  std::vector<std::string> GetArchivesForHours(const std::string& transfer_id, int64_t day, uint32_t hour_mask) const;
  std::vector<std::string> GetAllArchives(const std::string& transfer_id) const;

  // The scan job's report: its index becomes the controller's, the queued
  // archives join it, the controller is ready and the waiting requests are
  // answered in bytewise order of their ids.
  void OnScanDone(EventLogIndex index);

 private:
  struct PendingArchive {
    std::string path;
    int64_t time;
    std::string transfer_id;
  };
  using Hours = std::map<int64_t, std::set<std::string>>;

  // Queries need the scan's report and a transfer id (reported otherwise).
  bool CanQuery(const std::string& transfer_id) const;
  // The transfer's hours, or null for an unknown transfer id.
  const Hours* FindHours(const std::string& transfer_id) const;
  // On the disk I/O service threads, completing on the core message thread.
  void QueueJob(Worker::JobPtr job);

  const std::shared_ptr<DiskIO> disk_io_;
  const SettingsView main_settings_;
  EventLogIndex index_;
  std::atomic<bool> ready_{false};
  // Under the core lock.
  std::map<std::string, std::function<void()>> pending_requests_;
  // GetMonotonicSeconds from which the next daily clean-up may run.
  int64_t next_cleanup_ = 0;
  std::deque<PendingArchive> pending_archives_;
};

}  // namespace zuza
