#include "history_reporter/transfer_event_handler.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/log.h"
#include "core/core_lock.h"
#include "diskio/disk_io.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "files/file_names.h"
#include "files/path_lookup.h"
#include "history_reporter/transfer_events_jobs.h"
#include "jobs/worker_pool.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr int64_t kHourSeconds = 3600;

int64_t HourStart(int64_t seconds) {
  return seconds - ((seconds % kHourSeconds) + kHourSeconds) % kHourSeconds;
}

int64_t EventSeconds(const std::shared_ptr<const HistoryEvent>& event) {
  return event->time.seconds;
}

// A name from the console or the user made into one path component that
// stays inside its directory.
std::string MakeLogPathComponent(std::string_view text) {
  std::string name = ShortenFileName(text);
  if (!IsValidFileName(name)) {
    if (name == ".") {
      name = "_";
    } else if (name == "..") {
      name = "__";
    } else {
      std::replace(name.begin(), name.end(), '/', '_');
    }
  }
  // A NUL would cut the path short when it reaches the system.
  std::replace(name.begin(), name.end(), '\0', '_');
  return name;
}

// The text after the last "." of the last component; none when there is no
// such dot.
std::string_view LastExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string GetTransferEventsRoot() {
  return TransferEventsArchiveController::GetEventsDirectory();
}

std::string MakeRotatedLogName(std::string_view path, uint32_t counter) {
  std::string stamp = "_" + std::to_string(GetWallClockSeconds());
  if (counter != 0) stamp += "_" + std::to_string(counter);
  const std::string_view extension = LastExtension(path);
  if (!LOG_ASSERT(!extension.empty())) return std::string(path) + stamp;
  std::string rotated(path.substr(0, path.size() - extension.size() - 1));
  rotated += stamp;
  rotated += '.';
  rotated += extension;
  return rotated;
}

TransferEventHandler::TransferEventHandler(TransferEventsHost* host, std::shared_ptr<DiskIO> disk_io,
                                           std::shared_ptr<WorkerPool> worker_pool, uint64_t folder_id,
                                           SettingsView main_settings)
    : host_(host),
      disk_io_(std::move(disk_io)),
      worker_pool_(std::move(worker_pool)),
      main_settings_(main_settings),
      enabled_(host_ && disk_io_ && worker_pool_),
      folderId_(folder_id) {}

TransferEventHandler::~TransferEventHandler() = default;

void TransferEventHandler::OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) {
  if (!event) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_.load()) return;
    if (folder_id != 0 && folder_id != folderId_.load()) return;
    if (event->level > level_) return;
    // Until the log has a path nothing drains the queue.
    if (!named_.load() && pending_.size() >= kMaxUnnamedEvents) pending_.pop_front();
    pending_.push_back(event);
  }
  // The periodic tick no longer runs once the daemon shuts down.
  if (IsCoreLockedByCurrentThread() && host_->IsShuttingDown()) Flush();
}

void TransferEventHandler::SetFolderId(uint64_t folder_id) {
  folderId_.store(folder_id);
}

void TransferEventHandler::SetLevel(int32_t level) {
  std::lock_guard<std::mutex> lock(mutex_);
  level_ = level < 6 ? level : 7;
}

void TransferEventHandler::SetJobId(std::string_view job_id) {
  CoreLock lock;
  jobId_ = MakeLogPathComponent(job_id);
  UpdateNamed();
  ArchiveStaleLogs();
}

void TransferEventHandler::SetFolderName(std::string_view name) {
  CoreLock lock;
  folderName_ = MakeLogPathComponent(name);
  UpdateNamed();
  ArchiveStaleLogs();
}

void TransferEventHandler::UpdateNamed() {
  named_.store(!jobId_.empty() && !folderName_.empty());
}

std::string TransferEventHandler::GetLogPath(int64_t time) const {
  CoreLock lock;
  if (jobId_.empty() || folderName_.empty()) return {};
  const std::string root = GetTransferEventsRoot();
  if (root.empty()) return {};
  std::string path = CanonicalizePath(root + "/" + folderName_ + "/events_log_" + jobId_ + "_" +
                                      std::to_string(HourStart(time)) + ".txt");
  // A link in the way must not lead the writes, renames and deletes out of
  // the events directory.
  const std::optional<std::string> leads_to = ResolvePathThroughLinks(path);
  if (!leads_to || leads_to->compare(0, root.size() + 1, root + "/") != 0) {
    LogMasked(kLogCore, "TransferEventHandler: log path \"%s\" is outside \"%s\"", path.c_str(), root.c_str());
    return {};
  }
  return path;
}

std::string TransferEventHandler::GetCurrentLogPath() const {
  return GetLogPath(GetWallClockSeconds());
}

std::shared_ptr<TransferEventsArchiveContext> TransferEventHandler::MakeArchiveContext() const {
  auto context = std::make_shared<TransferEventsArchiveContext>();
  context->host = host_;
  context->diskIO = disk_io_;
  context->folderId = folderId_.load();
  context->jobId = jobId_;
  return context;
}

void TransferEventHandler::QueueArchive(std::shared_ptr<TransferEventsArchiveContext> context) {
  if (!host_ || !disk_io_) return;
  ArchiveEventsLogJob::Queue(std::move(context));
}

void TransferEventHandler::ArchiveOpenFile() {
  std::shared_ptr<TransferEventsArchiveContext> context = MakeArchiveContext();
  context->files.push_back(GetLogPath(openFileTime_));
  context->write = currentWrite_;
  openFileTime_ = 0;
  if (context->files.front().empty()) return;
  QueueArchive(std::move(context));
}

void TransferEventHandler::Flush() {
  CoreLock lock;
  if (jobId_.empty() || folderName_.empty()) return;
  std::deque<std::shared_ptr<const HistoryEvent>> batch;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    batch.swap(pending_);
  }
  const int64_t current_hour = HourStart(GetWallClockSeconds());
  if (batch.empty()) {
    if (openFileTime_ != 0 && HourStart(openFileTime_) < current_hour) ArchiveOpenFile();
    return;
  }
  while (!batch.empty()) {
    const int64_t hour = HourStart(EventSeconds(batch.front()));
    if (openFileTime_ != 0 && HourStart(openFileTime_) < hour) ArchiveOpenFile();

    auto write = std::make_shared<TransferEventsWriteContext>();
    write->diskIO = disk_io_;
    write->path = GetLogPath(hour);
    write->maxFileSizeMiB = main_settings_->history_log_size.load();
    write->archive = MakeArchiveContext();
    write->archive->files.push_back(write->path);
    write->archive->fromWriter = true;
    write->archive->write = write;

    if (HourStart(EventSeconds(batch.back())) > hour) {
      while (!batch.empty() && HourStart(EventSeconds(batch.front())) <= hour) {
        write->events.push_back(std::move(batch.front()));
        batch.pop_front();
      }
      write->filesToArchive.push_back(write->path);
      openFileTime_ = 0;
    } else {
      write->events.swap(batch);
      const int64_t last = EventSeconds(write->events.back());
      if (HourStart(last) < current_hour) {
        write->filesToArchive.push_back(write->path);
        openFileTime_ = 0;
      } else {
        openFileTime_ = last;
      }
    }
    if (write->path.empty()) {
      LogMasked(kLogCore, "TransferEventHandler: No log file for the hour %lld. %zu events will be lost.",
                static_cast<long long>(hour), write->events.size());
      continue;
    }
    if (hour == current_hour) currentWrite_ = write;
    // A stopped pool refuses the job, and the batch goes with it.
    Worker::JobPtr job(new FormatEventsJob(std::move(write)));
    worker_pool_->AddJob(job);
  }
}

void TransferEventHandler::FlushIfIdle() {
  CoreLock lock;
  if (!enabled_.load()) return;
  if (!currentWrite_.expired() || !staleArchive_.expired()) return;
  Flush();
}

void TransferEventHandler::Close() {
  if (enabled_.exchange(false)) Flush();
}

void TransferEventHandler::ArchiveStaleLogs() {
  CoreLock lock;
  const std::string path = GetCurrentLogPath();
  if (path.empty()) return;
  const std::string_view extension = LastExtension(path);
  if (!LOG_ASSERT(!extension.empty())) return;
  std::shared_ptr<TransferEventsArchiveContext> context = MakeArchiveContext();
  context->directory = GetParentPath(path);
  context->pattern = "*." + std::string(extension);
  context->skipName = path.substr(path.rfind('/') + 1);
  staleArchive_ = context;
  QueueArchive(std::move(context));
}

void TransferEventHandler::ArchiveEventsLog() {
  CoreLock lock;
  const std::string path = GetCurrentLogPath();
  if (path.empty()) return;
  if (!staleArchive_.expired()) return;
  const std::string_view extension = LastExtension(path);
  if (!LOG_ASSERT(!extension.empty())) return;
  Flush();
  std::shared_ptr<TransferEventsArchiveContext> context = MakeArchiveContext();
  context->directory = GetParentPath(path);
  context->pattern = "*." + std::string(extension);
  context->write = currentWrite_;
  QueueArchive(std::move(context));
}

}  // namespace zuza
