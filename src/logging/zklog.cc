#include "logging/zklog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <utility>

#include "base/diagnostic_flags.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "files/file_ops.h"
#include "files/fileutil.h"
#include "logging/secret_file_names.h"
#include "logging/zip_log_file.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/os_info_posix.h"
#include "platform/time_text.h"
#include "platform/timestamp.h"
#include "platform/util_posix.h"
#include "program_version.h"

namespace zuza {

namespace {

constexpr const char* kStandardErrorName = "_";
constexpr uint64_t kMiB = 1048576;
// The log_ttl and log_size defaults, for a logger not handed its settings.
constexpr int32_t kDefaultLogTtlDays = 7;
constexpr int64_t kDefaultLogSizeMb = 100;
constexpr uint64_t kReopenIntervalMs = 60000;
constexpr int64_t kSecondsPerDay = 86400;

// The time stamp piece of "<name>.<secs>.zip": the text between the last two
// dots, decimal digits only, within 32 bits.
bool ReadArchiveTime(const std::string& path, uint32_t* seconds) {
  size_t last = path.rfind('.');
  if (last == std::string::npos || last == 0) return false;
  size_t before = path.rfind('.', last - 1);
  if (before == std::string::npos) return false;
  const char* begin = path.data() + before + 1;
  const char* end = path.data() + last;
  if (begin == end) return false;
  auto [stop, error] = std::from_chars(begin, end, *seconds, 10);
  return error == std::errc() && stop == end;
}

// The logger whose writer lock this thread holds, if any.
thread_local const LogClass* t_writing_logger = nullptr;

// One line's memory: room for "[stamp] " before the text and for the line
// feed after it, on the logging thread's stack unless the text outgrows
// kStackText bytes.
class LogLineFrame {
 public:
  // Formats the text in one pass; cut at the format engine's cap, as every
  // formatted text is.
  LogLineFrame(const char* format, va_list args)
      : sink_(stack_, sizeof stack_, LogClass::kStampRoom, 1, HeapSink::kLimit) {
    sink_.Format(format, args);
    text_ = sink_.Finish();
  }
  // A head and a text, each from its own format, one after the other in the
  // same pass.
  LogLineFrame(const char* head_format, va_list head_args, const char* format, va_list args)
      : sink_(stack_, sizeof stack_, LogClass::kStampRoom, 1, HeapSink::kLimit) {
    sink_.Format(head_format, head_args);
    sink_.Format(format, args);
    text_ = sink_.Finish();
  }
  // A ready text, whole whatever its length.
  LogLineFrame(const char* text, size_t len) : sink_(stack_, sizeof stack_, LogClass::kStampRoom, 1, len) {
    sink_.PutString(text, static_cast<int64_t>(len), -1, 0);
    text_ = sink_.Finish();
  }
  LogLineFrame(const LogLineFrame&) = delete;
  LogLineFrame& operator=(const LogLineFrame&) = delete;

  char* text() const { return text_; }
  size_t size() const { return static_cast<size_t>(sink_.position()); }

 private:
  char stack_[LogClass::kStampRoom + LogClass::kStackText + 1];
  SpillingSink sink_;
  char* text_;
};

// Writes every byte the vectors hold unless the descriptor fails; a short
// write (a full pipe, a signal) goes on where it stopped. One part takes
// write(2), which costs the kernel less than writev.
void WriteAllVectors(int fd, iovec* parts, size_t count) {
  while (count > 0) {
    const ssize_t n = count == 1 ? write(fd, parts->iov_base, parts->iov_len)
                                 : writev(fd, parts, static_cast<int>(std::min<size_t>(count, IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the line is lost, as on a full disk
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
}

}  // namespace

// Holds the writer lock; writes the queued lines before it lets go, so no
// line waits for the next one.
class LogClass::WriterHold {
 public:
  explicit WriterHold(LogClass* log) : log_(log), previous_(t_writing_logger) {
    // The lock is not recursive: a holder only queues its own lines.
    FATAL_ASSERT(previous_ != log);
    log->writer_lock_.lock();
    t_writing_logger = log;
  }
  ~WriterHold() {
    log_->WriteQueuedLines();
    t_writing_logger = previous_;
    log_->writer_lock_.unlock();
  }
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;

 private:
  LogClass* log_;
  const LogClass* previous_;
};

LogClass::LogClass() = default;

LogClass::~LogClass() {
  CloseStream();
}

void LogClass::SetSettings(std::optional<SettingsView> settings) { settings_.Set(settings); }

int32_t LogClass::GetLogTtlDays() {
  const std::optional<SettingsView> settings = settings_.Get();
  return settings ? (*settings)->log_ttl.load(std::memory_order_relaxed) : kDefaultLogTtlDays;
}

int64_t LogClass::GetLogSizeLimitMb() {
  const std::optional<SettingsView> settings = settings_.Get();
  return settings ? (*settings)->log_size.load(std::memory_order_relaxed) : kDefaultLogSizeMb;
}

std::string LogClass::GetFileName() {
  WriterHold hold(this);
  return file_name_;
}

std::string LogClass::MakeArchivePath() {
  return FormatString("%s.%u.zip", MakePath(file_name_).c_str(),
                      static_cast<uint32_t>(CachedWallClockSeconds.load()));
}

void LogClass::EchoLine(const Timestamp&, std::string_view) {}

int LogClass::GetMaxArchives() {
  return 100;
}

void LogClass::Init(const std::string& directory) {
  SetLogHeader("version", "%d.%d.%d.%d", ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR, ZUZA_VERSION_PATCH,
               ZUZA_BUILD_NUMBER);
  OSInfo os;
  SetLogHeader("platform", "%S %S %S %S", os.sysname.c_str(), os.release.c_str(), os.version.c_str(),
               os.machine.c_str());
  WriterHold hold(this);
  directory_ = directory;
}

std::string LogClass::MakePath(const std::string& name) {
  FATAL_ASSERT(!directory_.empty());
  return directory_ + "/" + name;
}

void LogClass::CloseStream() {
  FlushPending();
  file_.Reset();
  fd_ = -1;
}

bool LogClass::Open(const std::string& directory, const std::string& name, bool underscore_is_name) {
  WriterHold hold(this);
  return OpenLocked(directory, name, underscore_is_name);
}

bool LogClass::OpenLocked(const std::string& directory, const std::string& name, bool underscore_is_name) {
  reopen_pending_ = false;
  if (name.empty()) {
    file_name_.clear();
    CloseStream();
    return true;
  }
  if (name == kStandardErrorName && !underscore_is_name) {
    CloseStream();
    fd_ = STDERR_FILENO;
    file_position_.reset();
    return true;
  }
  const std::string new_directory = directory.empty() ? directory_ : directory;
  FATAL_ASSERT(!new_directory.empty());
  const std::string path = new_directory + "/" + name;
  // Created for the daemon's user only; an existing file keeps its mode. A
  // link, or anything that is not the daemon user's own file (or pipe, which
  // a log reader may have made), is refused: the log is never written
  // through into another file.
  UniqueFd file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (file && (fstat(file.Get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) ||
               st.st_uid != geteuid())) {
    file.Reset();
    errno = EPERM;
  }
  if (!file) {
    int error = errno;
    std::string line = FormatString("Can't open log file '%s':  %d %s", path.c_str(), error, strerror(error));
    // Queued, and written to the old stream as the writer lock is let go;
    // with no stream yet, standard error is where it can be seen.
    if (fd_ >= 0) {
      WriteLogLine(line.data(), static_cast<ptrdiff_t>(line.size()));
    } else {
      fprintf(stderr, "%s\n", line.c_str());
    }
    return false;
  }
  directory_ = new_directory;
  file_name_ = name;
  CloseStream();
  file_ = std::move(file);
  fd_ = file_.Get();
  const uint64_t size = GetFileSize(path.c_str()).value_or(0);
  file_position_.reset();
  if (S_ISREG(st.st_mode)) file_position_ = static_cast<int64_t>(size);
  if (size == 0) {
    std::string header = "\xEF\xBB\xBF";
    for (const auto& [entry, value] : header_lines_)
      header += FormatString("%S: %S\n", entry.c_str(), value.c_str());
    // In the file at once: a header left waiting for the first line would go
    // out twice if the process forked meanwhile.
    iovec part = {header.data(), header.size()};
    WriteAllVectors(fd_, &part, 1);
    if (file_position_) *file_position_ += static_cast<int64_t>(header.size());
  }
  return true;
}

void LogClass::Reopen() {
  reopen_attempt_ms_ = GetMonotonicMs();
  const std::string name = file_name_;
  if (!OpenLocked(std::string(), name, false)) reopen_pending_ = true;
}

void LogClass::RotateLocked(bool asynchronous) {
  CloseStream();
  PruneArchives();
  ArchiveCurrent(asynchronous);
  Reopen();
}

void LogClass::Rotate(bool asynchronous) {
  WriterHold hold(this);
  if (directory_.empty() || file_name_.empty()) return;
  RotateLocked(asynchronous);
}

std::vector<std::string> LogClass::ListArchives() {
  WriterHold hold(this);
  return ListArchivesLocked();
}

std::vector<std::string> LogClass::ListArchivesLocked() {
  std::vector<std::string> names;
  if (directory_.empty()) return names;
  ListDirectoryMatching(&names, directory_.c_str(), FormatString("%s.*.zip", file_name_.c_str()).c_str());
  // The names share a prefix and carry ten-digit times: byte order is age order.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = directory_ + "/" + name;
  return names;
}

void LogClass::PruneArchives() {
  std::vector<std::string> archives = ListArchivesLocked();
  if (archives.empty()) return;
  if (static_cast<int64_t>(archives.size()) + 1 > GetMaxArchives()) {
    DeleteFile(archives.front().c_str());
    archives.erase(archives.begin());
  }
  const int64_t threshold =
      CachedWallClockSeconds.load() - static_cast<int64_t>(GetLogTtlDays()) * kSecondsPerDay;
  if (threshold <= 0) return;
  for (auto it = archives.rbegin(); it != archives.rend(); ++it) {
    uint32_t seconds;
    if (ReadArchiveTime(*it, &seconds) && seconds < threshold) DeleteFile(it->c_str());
  }
}

void LogClass::ArchiveCurrent(bool asynchronous) {
  const std::string path = MakePath(file_name_);
  if (GetLogTtlDays() == 0) {
    DeleteFile(path.c_str());
    return;
  }
  const std::string archive = MakeArchivePath();
  const std::string staging = archive + kStagingExtension;
  // A second rotation within one second must not replace that second's
  // archive (or its staging file, which RenameNoReplace refuses): the log is
  // then reopened and keeps growing until the next try.
  if (IsRegularFile(archive.c_str()) || !RenameNoReplace(path.c_str(), staging.c_str())) return;
  if (asynchronous) {
    StartZipLogFile(staging, file_name_);
  } else {
    ZipLogFile(staging, file_name_);
  }
}

void LogClass::RecoverStagedArchives() {
  WriterHold hold(this);
  if (directory_.empty()) return;
  std::vector<std::string> names;
  ListDirectoryMatching(&names, directory_.c_str(), "*.logtozip");
  // Each staging file's own name says which archive it becomes.
  for (const std::string& name : names) StartZipLogFile(directory_ + "/" + name, file_name_);
}

void LogClass::SetLogHeader(const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetLogHeaderV(name, format, args);
  va_end(args);
}

void LogClass::SetLogHeaderV(const char* name, const char* format, va_list args) {
  std::string value = VFormatString(format, args);
  std::string line = FormatString("%s: %s", name, value.c_str());
  WriteLogLine(line.data(), static_cast<ptrdiff_t>(line.size()));
  WriterHold hold(this);
  header_lines_[name] = value;
}

void LogClass::WriteLogLine(const char* text, ptrdiff_t len) {
  if (!text) return;
  LogLineFrame frame(text, len < 0 ? strlen(text) : static_cast<size_t>(len));
  WriteFramedLine(frame.text(), frame.size());
}

void LogClass::WriteLineV(const char* format, va_list args) {
  LogLineFrame frame(format, args);
  WriteFramedLine(frame.text(), frame.size());
}

void LogClass::WriteHeadedLineV(const char* head_format, va_list head_args, const char* format,
                                va_list args) {
  LogLineFrame frame(head_format, head_args, format, args);
  WriteFramedLine(frame.text(), frame.size());
}

void LogClass::WriteFramedLine(char* text, size_t len) {
  len = MaskSecretFileNames(text, len);
  // The holder's own line is written after its call returns: it needs
  // memory of its own, made before the lock is taken.
  const bool holder = t_writing_logger == this;
  std::unique_ptr<char[]> copy;
  if (holder) {
    copy = std::make_unique_for_overwrite<char[]>(kStampRoom + len + 1);
    memcpy(copy.get() + kStampRoom, text, len);
    text = copy.get() + kStampRoom;
  }
  // The ring text a line replaces is freed after the lock.
  std::string replaced;
  bool queued;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Timestamp now = Timestamp::Now();
    const bool echo = DebugModeFlag.load(std::memory_order_relaxed);
    queued = queue_lines_ || echo;
    if (queued) queue_.push_back(QueuedLine{now, text, len, std::move(copy), echo});
    std::string& slot = line_text_[write_pos_];
    // A slot that grew for a long line gives its memory back.
    if (len > slot.capacity() || slot.capacity() > kRingSlotKeep) replaced.swap(slot);
    slot.assign(text, len);
    line_time_[write_pos_] = now.clock_error == 0 ? now.seconds : time(nullptr);
    write_pos_ = (write_pos_ + 1) % kRingSize;
    if (write_pos_ == read_pos_) read_pos_ = -1;
    if (line_count_ < kRingSize) ++line_count_;
  }
  // Until the writer lock is ours the line waits in the queue, and its bytes
  // here with it; whoever holds the lock writes it before letting go.
  if (queued && !holder) WriterHold hold(this);
}

void LogClass::WriteQueuedLines() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queue_.empty()) {
        stream_open_ = fd_ >= 0;
        queue_lines_ = fd_ >= 0 || reopen_pending_;
        return;
      }
      writing_.swap(queue_);
    }
    for (QueuedLine& line : writing_) WriteQueuedLine(line);
    FlushPending();
    // The waiting threads' lines are written: their memory may go.
    writing_.clear();
  }
}

void LogClass::FlushPending() {
  if (pending_.empty()) return;
  if (fd_ >= 0) WriteAllVectors(fd_, pending_.data(), pending_.size());
  pending_.clear();
}

std::string_view LogClass::StampLocal(const Timestamp& time) {
  // A clock error is a text of its own, made afresh.
  if (time.clock_error != 0) return stamp_line_ = time.FormatLocal();
  if (time.seconds != stamp_seconds_) {
    Timestamp whole = time;
    whole.fraction = 0;
    stamp_second_ = whole.FormatLocal();
    stamp_seconds_ = time.seconds;
  }
  // So is a date error: it has no fraction to fill in.
  constexpr std::string_view kWholeSecond = ".000";
  if (!std::string_view(stamp_second_).ends_with(kWholeSecond)) return stamp_second_;
  const auto millis = static_cast<int>(time.fraction / 1000);
  stamp_line_.assign(stamp_second_, 0, stamp_second_.size() - 3);
  stamp_line_ += static_cast<char>('0' + millis / 100);
  stamp_line_ += static_cast<char>('0' + millis / 10 % 10);
  stamp_line_ += static_cast<char>('0' + millis % 10);
  return stamp_line_;
}

void LogClass::WriteQueuedLine(QueuedLine& line) {
  if (fd_ < 0 && reopen_pending_ && GetMonotonicMs() - reopen_attempt_ms_ >= kReopenIntervalMs) Reopen();
  if (fd_ >= 0) {
    const std::string_view stamp = StampLocal(line.time);
    line.text[line.len] = '\n';
    size_t size = stamp.size() + 3 + line.len + 1;
    if (stamp.size() + 3 <= kStampRoom) {
      char* start = line.text - (stamp.size() + 3);
      start[0] = '[';
      memcpy(start + 1, stamp.data(), stamp.size());
      memcpy(start + 1 + stamp.size(), "] ", 2);
      pending_.push_back(iovec{start, size});
    } else {
      // A stamp too long for the room (a clock error's text) goes in a part
      // of its own, the line still in one write.
      FlushPending();
      iovec parts[] = {{const_cast<char*>("["), 1},
                       {const_cast<char*>(stamp.data()), stamp.size()},
                       {const_cast<char*>("] "), 2},
                       {line.text, line.len + 1}};
      WriteAllVectors(fd_, parts, std::size(parts));
    }
    if (pending_.size() >= IOV_MAX) FlushPending();
    if (file_position_) *file_position_ += static_cast<int64_t>(size);
    const int64_t limit_mb = GetLogSizeLimitMb();
    if (!directory_.empty() && limit_mb != 0) {
      // The line that crossed the limit is the last line of the archive.
      int64_t position = 0;
      if (file_position_) {
        position = *file_position_;
      } else {
        FlushPending();
        position = lseek(fd_, 0, SEEK_CUR);
      }
      if (position >= 0 && static_cast<uint64_t>(position) > static_cast<uint64_t>(limit_mb) * kMiB)
        RotateLocked(true);
    }
  }
  if (line.echo) EchoLine(line.time, std::string_view(line.text, line.len));
}

void LogClass::WriteLine(const char* text, size_t len) {
  WriteLogLine(text, static_cast<ptrdiff_t>(len));
}

bool LogClass::IsStreamOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return stream_open_;
}

std::string LogClass::GetLogFileName() {
  return GetFileName();
}

std::string LogClass::GetDirectory() {
  WriterHold hold(this);
  return directory_;
}

int LogClass::GetRecentLogLineCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return line_count_;
}

std::string LogClass::FormatRingLine(int64_t time, const std::string& text) {
  // The text up to a zero byte, as it always was shown.
  return LogTimePrefix(time, text.c_str());
}

void LogClass::DumpRecentLogLines(LogLineVisitor visitor, void* context) {
  int32_t count;
  int32_t position;
  std::vector<std::pair<int64_t, std::string>> lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    count = line_count_;
    position = write_pos_;
    lines.reserve(static_cast<size_t>(count));
    if (count == kRingSize) {
      for (int slot = position; slot < kRingSize; ++slot) lines.emplace_back(line_time_[slot], line_text_[slot]);
    }
    for (int slot = 0; slot < position; ++slot) lines.emplace_back(line_time_[slot], line_text_[slot]);
  }
  PrintFormatted("num_log_messages = %d\n", count);
  PrintFormatted("cur_log_pos = %d\n", position);
  for (const auto& [time, text] : lines) {
    const std::string line = FormatRingLine(time, text);
    if (!visitor(context, &line)) return;
  }
  visitor(context, nullptr);
}

void LogClass::ReadNewLogLines(LogLineVisitor visitor, void* context) {
  std::lock_guard<std::mutex> guard(lock_);
  if (line_count_ == 0 || write_pos_ == read_pos_) {
    visitor(context, nullptr);
    return;
  }
  int first;
  int count;
  if (read_pos_ == -1) {
    first = line_count_ == kRingSize ? write_pos_ : 0;
    count = line_count_;
  } else {
    first = (read_pos_ + 1) % kRingSize;
    count = (write_pos_ - first + kRingSize) % kRingSize;
  }
  for (int i = 0; i < count; ++i) {
    const int slot = (first + i) % kRingSize;
    const std::string line = FormatRingLine(line_time_[slot], line_text_[slot]);
    if (!visitor(context, &line)) {
      // Offered again next time; a refused oldest line leaves the reader
      // where it was (slot - 1 would mean "all read" in a full ring).
      if (i > 0 || read_pos_ != -1) read_pos_ = (slot + kRingSize - 1) % kRingSize;
      return;
    }
  }
  read_pos_ = (write_pos_ + kRingSize - 1) % kRingSize;
  visitor(context, nullptr);
}

LogClass* GetLogger() {
  static NoDestructor<LogClass> logger;
  return logger.get();
}

void InitLogging(SettingsView settings) {
  LogClass* logger = GetLogger();
  logger->SetSettings(settings);
  InstallLogWriter(logger);
  logger->Init(std::string());
  logger->Open(std::string(), kStandardErrorName, false);
}

bool OpenLogFile(const std::string& directory, const std::string& name) {
  return GetLogger()->Open(directory, name, false);
}

void SetLogHeader(const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  GetLogger()->SetLogHeaderV(name, format, args);
  va_end(args);
}

std::string GetLogFileName() {
  return GetLogger()->GetLogFileName();
}

int GetRecentLogLineCount() {
  return GetLogger()->GetRecentLogLineCount();
}

void DumpRecentLogLines(LogLineVisitor visitor, void* context) {
  GetLogger()->DumpRecentLogLines(visitor, context);
}

void ReadNewLogLines(LogLineVisitor visitor, void* context) {
  GetLogger()->ReadNewLogLines(visitor, context);
}

void ConsolePrint(const std::string& text) {
  PrintFormatted("%S", text.c_str());
}

void ConsolePrintLine(const std::string& text) {
  PrintFormatted("%S\n", text.c_str());
}

}  // namespace zuza
