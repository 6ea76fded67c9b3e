#include "history_reporter/transfer_events_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <utility>

#include "base/log.h"
#include "core/core_listeners.h"
#include "diskio/disk_io.h"
#include "files/compress_file.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/fileutil.h"
#include "history_reporter/transfer_event_handler.h"
#include "platform/monotonic_clock.h"
#include "platform/unique_fd.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

constexpr const char* kSeparator = " | ";
// Names tried for one file set aside within the same second.
constexpr uint32_t kMaxRotationCounter = 1000;

const char* LevelName(int32_t level) {
  switch (level) {
    case HistoryEvent::kError:
      return "ERR";
    case HistoryEvent::kWarning:
      return "WRN";
    case HistoryEvent::kInformation:
      return "INF";
    case HistoryEvent::kTrace:
      return "TRC";
    case HistoryEvent::kFileEvent:
      return "FEV";
    default:
      LOG_ASSERT(false);
      return "";
  }
}

void AppendEscaped(std::string& line, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\r':
        line += "\\r";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\\':
        line += "\\\\";
        break;
      default:
        line += c;
    }
  }
}

UniqueFd OpenLogFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOATIME, 0666));
  // O_NOATIME is refused for a file of another owner.
  if (!fd && errno == EPERM) fd = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  return fd;
}

bool WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

uint64_t SizeLimitBytes(int64_t mib) {
  if (mib <= 0) return 0;
  constexpr uint64_t kMiB = 1048576;
  if (static_cast<uint64_t>(mib) > std::numeric_limits<uint64_t>::max() / kMiB) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(mib) * kMiB;
}

// Moves path aside; rotated holds the last name tried.
bool MoveAside(const std::string& path, std::string* rotated) {
  for (uint32_t counter = 0; counter < kMaxRotationCounter; ++counter) {
    *rotated = MakeRotatedLogName(path, counter);
    if (RenameNoReplace(path.c_str(), rotated->c_str())) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

FormatEventsJob::FormatEventsJob(std::shared_ptr<TransferEventsWriteContext> context)
    : context_(std::move(context)) {}

std::string FormatEventsJob::FormatLine(const HistoryEvent& event) {
  std::string line;
  if (event.time.seconds != 0) line += event.time.FormatUtcMillis();
  line += kSeparator;
  line += LevelName(event.level);
  line += kSeparator;
  AppendEscaped(line, event.source);
  line += kSeparator;
  AppendEscaped(line, event.meta);
  line += kSeparator;
  AppendEscaped(line, event.text);
  line += kSeparator;
  if (const BencodedDict& data = event.Data(); data.Size() != 0) line += data.ToJson();
  line += '\n';
  return line;
}

bool FormatEventsJob::Run() {
  TransferEventsWriteContext& context = *context_;
  LOG_ASSERT(context.lines.empty());
  for (const std::shared_ptr<const HistoryEvent>& event : context.events) {
    context.lines.push_back(FormatLine(*event));
  }
  if (!context.events.empty()) context.lastEventTime = context.events.back()->time.seconds;
  context.events.clear();
  return true;
}

void FormatEventsJob::Complete() {
  if (!LOG_ASSERT(!context_->lines.empty())) return;
  std::shared_ptr<DiskIO> disk_io = context_->diskIO;
  Worker::JobPtr job(new WriteEventsJob(std::move(context_)));
  disk_io->QueueJob(job);
}

WriteEventsJob::WriteEventsJob(std::shared_ptr<TransferEventsWriteContext> context)
    : context_(std::move(context)) {}

bool WriteEventsJob::Run() {
  TransferEventsWriteContext& context = *context_;
  const std::string parent = GetParentPath(context.path);
  if (!DirectoryExists(parent.c_str())) CreateDirectoryRecursive((parent + "/").c_str());
  UniqueFd fd = OpenLogFile(context.path);
  if (!fd) {
    LogMasked(kLogCore, "TransferEventHandler: Failed to open handle to \"%s\". Error code %lu. %lu events will be lost.",
              context.path.c_str(), static_cast<unsigned long>(errno), static_cast<unsigned long>(context.lines.size()));
    context.lines.clear();
    return true;
  }
  struct stat st {};
  uint64_t size = fstat(fd.Get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const uint64_t limit = SizeLimitBytes(context.maxFileSizeMiB);
  size_t left = context.lines.size();
  for (const std::string& line : context.lines) {
    if (!WriteWhole(fd.Get(), line)) {
      LogMasked(kLogCore, "TransferEventHandler: Failed to write event to \"%s\". Error code %lu. %lu events will be lost.",
                context.path.c_str(), static_cast<unsigned long>(errno), static_cast<unsigned long>(left));
      break;
    }
    --left;
    size += line.size();
    if (size < limit) continue;
    fsync(fd.Get());
    fd.Reset();
    std::string rotated;
    if (!MoveAside(context.path, &rotated)) {
      LogMasked(kLogCore, "TransferEventHandler: Failed to rename \"%s\" to \"%s\". Error code %d. %lu events will be lost.",
                context.path.c_str(), rotated.c_str(), errno, static_cast<unsigned long>(left));
      context.lines.clear();
      return true;
    }
    fd = OpenLogFile(context.path);
    if (!fd) {
      LogMasked(kLogCore, "TransferEventHandler: Failed to open handle to \"%s\". Error code %lu. %lu events will be lost.",
                context.path.c_str(), static_cast<unsigned long>(errno), static_cast<unsigned long>(left));
      context.lines.clear();
      return true;
    }
    context.filesToArchive.push_back(std::move(rotated));
    size = 0;
  }
  const struct timespec times[2] = {{static_cast<time_t>(context.lastEventTime), 0},
                                    {static_cast<time_t>(context.lastEventTime), 0}};
  futimens(fd.Get(), times);
  context.lines.clear();
  fd.Close();
  return true;
}

void WriteEventsJob::Complete() {
  std::shared_ptr<TransferEventsWriteContext> context = std::move(context_);
  if (!LOG_ASSERT(context->archive)) return;
  std::shared_ptr<TransferEventsArchiveContext> archive = context->archive;
  const std::string path = context->path;
  const std::vector<std::string> files = std::move(context->filesToArchive);
  // The batch ends here, so the archives that wait for it may run at once.
  context.reset();
  for (const std::string& file : files) {
    if (file == path) {
      ArchiveEventsLogJob::Queue(archive);
      continue;
    }
    auto rotated = std::make_shared<TransferEventsArchiveContext>(*archive);
    rotated->files = {file};
    rotated->skipName.clear();
    ArchiveEventsLogJob::Queue(std::move(rotated));
  }
}

ArchiveEventsLogJob::ArchiveEventsLogJob(std::shared_ptr<TransferEventsArchiveContext> context)
    : context_(std::move(context)) {}

void ArchiveEventsLogJob::Queue(std::shared_ptr<TransferEventsArchiveContext> context) {
  std::shared_ptr<DiskIO> disk_io = context->diskIO;
  Worker::JobPtr job(new ArchiveEventsLogJob(std::move(context)));
  disk_io->QueueJob(job);
}

bool ArchiveEventsLogJob::Run() {
  TransferEventsArchiveContext& context = *context_;
  if (!context.write.expired()) {
    // The batch is still being formatted or written: run again on the
    // worker's next pass, without holding its thread.
    std::shared_ptr<DiskIO> disk_io = context.diskIO;
    Worker::JobPtr self(this);
    disk_io->AddJob(self, DiskIO::kServiceDriveId, false);
    return false;
  }
  if (!context.directory.empty()) {
    LOG_ASSERT(context.files.empty());
    std::vector<std::string> names;
    ListDirectoryMatching(&names, context.directory.c_str(), context.pattern.c_str());
    // Jobs whose folder names are equal share the directory, and one job id
    // may begin another's: only names of this job's own files are taken.
    const std::string own_prefix = "events_log_" + context.jobId + "_";
    for (const std::string& name : names) {
      if (name.compare(0, own_prefix.size(), own_prefix) != 0) continue;
      if (name == context.skipName) continue;
      std::string rotated;
      if (MoveAside(JoinPath(context.directory, name), &rotated)) context.files.push_back(std::move(rotated));
    }
  }
  for (const std::string& file : context.files) {
    const std::string zip = file + "." + std::to_string(GetWallClockSeconds()) + ".zip";
    LogMasked(kLogCore, "TransferEventHandler: Archiving \"%s\" to \"%s\"", file.c_str(), zip.c_str());
    if (!CompressFileToZip(file.c_str(), zip.c_str())) continue;
    zips_.push_back(zip);
    DeleteFile(file.c_str());
  }
  return true;
}

void ArchiveEventsLogJob::Complete() {
  const TransferEventsArchiveContext& context = *context_;
  if (!context.fromWriter && !context.host->HasTransferWithId(context.folderId)) return;
  for (const std::string& zip : zips_) {
    if (!IsRegularFile(zip.c_str())) continue;
    GetCoreListenerList().Notify(&VavoCoreListener::OnTransferEventsLogArchived, std::string_view(context.jobId),
                                 std::string_view(zip));
  }
}

}  // namespace zuza
