#include "events_archive/event_log_jobs.h"

#include <sys/stat.h>

#include <utility>

#include "base/path_text.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "files/file_ops.h"
#include "files/fileutil.h"
#include "platform/time_text.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

// The entry itself is a directory: a link to one is not.
bool IsRealDirectory(const std::string& path) {
  struct stat st {};
  return GetFileStatus(path.c_str(), &st) && S_ISDIR(st.st_mode);
}

}  // namespace

ScanForEventLogsJob::ScanForEventLogsJob(std::weak_ptr<TransferEventsArchiveController> controller,
                                         std::string events_directory, SettingsView main_settings)
    : controller_(std::move(controller)),
      events_directory_(std::move(events_directory)),
      main_settings_(main_settings) {}

bool ScanForEventLogsJob::Run() {
  if (events_directory_.empty()) return true;
  std::vector<std::string> names;
  if (!ListDirectory(&names, events_directory_.c_str(), true)) return true;
  for (const std::string& name : names) {
    const std::string path = JoinPath(events_directory_, name);
    if (!IsRealDirectory(path)) continue;
    ScanLogDirectory(path, EventLogKind::kEventsLog);
    if (name == kLegacyDirectoryName) ScanLogDirectory(path, EventLogKind::kLegacyScriptLog);
  }
  return true;
}

void ScanForEventLogsJob::ScanLogDirectory(const std::string& directory, EventLogKind kind) {
  std::vector<std::string> names;
  if (!ListDirectoryMatching(&names, directory.c_str(), EventLogWildcard(kind))) return;
  for (const std::string& name : names) {
    const std::optional<int64_t> time = ParseEventLogTime(kind, name);
    if (!time) continue;
    const std::string path = JoinPath(directory, name);
    if (IsEventLogExpiredNow(*time, main_settings_)) {
      DeleteFile(path.c_str());
      continue;
    }
    std::string id = ParseEventLogTransferId(kind, name);
    if (id.empty()) continue;
    index_[std::move(id)][FloorToHour(*time)].insert(path);
  }
}

void ScanForEventLogsJob::Complete() {
  if (std::shared_ptr<TransferEventsArchiveController> controller = controller_.lock()) {
    controller->OnScanDone(std::move(index_));
  }
}

RemoveEventLogsJob::RemoveEventLogsJob(std::vector<std::string> paths) : paths_(std::move(paths)) {}

bool RemoveEventLogsJob::Run() {
  for (const std::string& path : paths_) DeleteFile(path.c_str());
  return true;
}

void RemoveEventLogsJob::Complete() {}

MigrateScriptLogsJob::MigrateScriptLogsJob(std::map<std::string, std::string> logs,
                                           std::string events_directory, SettingsView main_settings)
    : logs_(std::move(logs)), events_directory_(std::move(events_directory)), main_settings_(main_settings) {}

bool MigrateScriptLogsJob::Run() {
  if (logs_.empty() || events_directory_.empty()) return true;
  const std::string legacy_directory = JoinPath(events_directory_, kLegacyDirectoryName);
  for (const auto& [id, path] : logs_) {
    if (!IsRegularFile(path.c_str())) continue;
    const std::string name = PathFileName(path.c_str());
    const std::optional<int64_t> time = ParseEventLogTime(EventLogKind::kLegacyScriptLog, name);
    if (!time || IsEventLogExpiredNow(*time, main_settings_)) continue;
    if (ParseEventLogTransferId(EventLogKind::kLegacyScriptLog, name).empty()) continue;
    if (!DirectoryExists(legacy_directory.c_str())) CreateDirectoryRecursive((legacy_directory + "/").c_str());
    RenameNoReplace(path.c_str(), JoinPath(legacy_directory, name).c_str());
  }
  return true;
}

void MigrateScriptLogsJob::Complete() {}

}  // namespace zuza
