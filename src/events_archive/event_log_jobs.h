#pragma once
// The events archive's disk work, as jobs for the disk I/O service threads:
// the start-up scan that builds the index and deletes what has expired, the
// deletion of archives the daily clean-up took out of the index, and the move
// of an older version's archived script logs into the archive. Run touches
// only the job's own data and the file system; Complete runs on the thread
// whose completion queue the job carries (the core message thread).
//
// Links: an entry of the events directory is taken as a subdirectory only
// when it is one itself (lstat), so a link there is neither scanned nor
// deleted through.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "events_archive/event_log_rules.h"
#include "jobs/worker_job.h"
#include "settings/settings_view.h"

namespace zuza {

class TransferEventsArchiveController;

// Lists every subdirectory of the events directory for events log archives
// (and "legacy script logs" also for legacy script logs); deletes expired
// matches and indexes the others under their transfer id and hour. An
// unreadable directory adds nothing. Hands the index to the controller when
// that still exists.
class ScanForEventLogsJob : public Worker::Job {
 public:
  // An empty directory scans nothing; main_settings gives the time limit.
  ScanForEventLogsJob(std::weak_ptr<TransferEventsArchiveController> controller, std::string events_directory,
                      SettingsView main_settings);

  bool Run() override;
  void Complete() override;

 private:
  // Deletes the expired matches of the kind in one directory and indexes the
  // others.
  void ScanLogDirectory(const std::string& directory, EventLogKind kind);

  const std::weak_ptr<TransferEventsArchiveController> controller_;
  const std::string events_directory_;
  const SettingsView main_settings_;
  EventLogIndex index_;
};

// Deletes each path in order; failures are ignored.
class RemoveEventLogsJob : public Worker::Job {
 public:
  explicit RemoveEventLogsJob(std::vector<std::string> paths);

  bool Run() override;
  void Complete() override;

 private:
  const std::vector<std::string> paths_;
};

// Moves each legacy script log (id to path, in id order) that is a regular
// file with a legacy name, a time that has not expired and a transfer id
// into the events directory's "legacy script logs", never replacing a file
// there. Whatever does not qualify or cannot be moved stays where it is.
class MigrateScriptLogsJob : public Worker::Job {
 public:
  // An empty directory moves nothing; main_settings gives the time limit.
  MigrateScriptLogsJob(std::map<std::string, std::string> logs, std::string events_directory,
                       SettingsView main_settings);

  bool Run() override;
  void Complete() override;

 private:
  const std::map<std::string, std::string> logs_;
  const std::string events_directory_;
  const SettingsView main_settings_;
};

}  // namespace zuza
