#include "logging/zklog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/settings/settings_values.h"
#include "fs/util/fileutil.h"
#include "fs/util/osfile.h"
#include "logging/zip_log_file.h"
#include "util/clock_cache.h"
#include "util/diagnostic_flags.h"
#include "util/posix/os_info_posix.h"
#include "util/posix/timestamp.h"
#include "util/posix/monotonic_clock.h"
#include "util/posix/util_posix.h"
#include "util/string/strfmt.h"
#include "util/time_text.h"
#include "program_version.h"

namespace {

constexpr const char* kStandardErrorName = "_";
constexpr const char* kStagingExtension = ".logtozip";
constexpr uint64_t kMiB = 1048576;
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

}  // namespace

LogClass::LogClass() = default;

LogClass::~LogClass() {
  CloseStream();
  for (char*& text : line_text_) {
    free(text);
    text = nullptr;
  }
}

int32_t LogClass::GetLogTtlDays() {
  return g_main_settings.log_ttl.load(std::memory_order_relaxed);
}

int64_t LogClass::GetLogSizeLimitMb() {
  return g_main_settings.log_size.load(std::memory_order_relaxed);
}

std::string LogClass::GetFileName() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return file_name_;
}

std::string LogClass::MakeArchivePath() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return FormatString("%s.%u.zip", MakePath(file_name_).c_str(),
                      static_cast<uint32_t>(CachedWallClockSeconds.load()));
}

void LogClass::EchoLine(const Timestamp&, const char*) {}

int LogClass::GetMaxArchives() {
  return 100;
}

void LogClass::Init(const std::string& directory) {
  SetLogHeader("version", "%d.%d.%d.%d", ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR, ZUZA_VERSION_PATCH,
               ZUZA_BUILD_NUMBER);
  OSInfo os;
  SetLogHeader("platform", "%S %S %S %S", os.sysname.c_str(), os.release.c_str(), os.version.c_str(),
               os.machine.c_str());
  std::lock_guard<std::recursive_mutex> guard(lock_);
  directory_ = directory;
}

std::string LogClass::MakePath(const std::string& name) {
  FATAL_ASSERT(!directory_.empty());
  return directory_ + "/" + name;
}

void LogClass::CloseStream() {
  if (file_ && file_ != stderr) fclose(file_);
  file_ = nullptr;
}

bool LogClass::Open(const std::string& directory, const std::string& name, bool underscore_is_name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  reopen_pending_ = false;
  if (name.empty()) {
    file_name_.clear();
    CloseStream();
    return true;
  }
  if (name == kStandardErrorName && !underscore_is_name) {
    CloseStream();
    file_ = stderr;
    return true;
  }
  const std::string new_directory = directory.empty() ? directory_ : directory;
  FATAL_ASSERT(!new_directory.empty());
  const std::string path = new_directory + "/" + name;
  // Created for the daemon's user only; an existing file keeps its mode.
  FILE* stream = nullptr;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    stream = fdopen(fd, "a");
    if (!stream) close(fd);
  }
  if (!stream) {
    int error = errno;
    if (file_) {
      std::string line =
          FormatString("Can't open log file '%s':  %d %s", path.c_str(), error, strerror(error));
      WriteLogLine(line.data(), static_cast<ptrdiff_t>(line.size()));
    }
    return false;
  }
  directory_ = new_directory;
  file_name_ = name;
  CloseStream();
  file_ = stream;
  int64_t size = 0;
  if (!GetFileSizeOf(path.c_str(), &size) || size == 0) {
    std::string header = "\xEF\xBB\xBF";
    for (const auto& [entry, value] : header_lines_)
      header += FormatString("%S: %S\n", entry.c_str(), value.c_str());
    fputs(header.c_str(), file_);
  }
  return true;
}

void LogClass::Reopen() {
  reopen_attempt_ms_ = GetMonotonicMs();
  const std::string name = file_name_;
  if (!Open(std::string(), name, false)) reopen_pending_ = true;
}

void LogClass::RotateLocked(bool asynchronous) {
  CloseStream();
  PruneArchives();
  ArchiveCurrent(asynchronous);
  Reopen();
}

void LogClass::Rotate(bool asynchronous) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (directory_.empty() || file_name_.empty()) return;
  RotateLocked(asynchronous);
}

std::vector<std::string> LogClass::ListArchives() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<std::string> names;
  if (directory_.empty()) return names;
  ListDirectoryMatching(&names, directory_.c_str(), FormatString("%s.*.zip", file_name_.c_str()).c_str());
  // The names share a prefix and carry ten-digit times: byte order is age order.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = directory_ + "/" + name;
  return names;
}

void LogClass::PruneArchives() {
  std::vector<std::string> archives = ListArchives();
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
  // archive (or its staging file, which MoveFile refuses): the log is then
  // reopened and keeps growing until the next try.
  if (IsRegularFile(archive.c_str()) || !MoveFile(path.c_str(), staging.c_str())) return;
  if (asynchronous) {
    StartZipLogFile(staging, file_name_);
  } else {
    ZipLogFile(staging, file_name_);
  }
}

void LogClass::RecoverStagedArchives() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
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
  std::lock_guard<std::recursive_mutex> guard(lock_);
  header_lines_[name] = value;
}

void LogClass::WriteLogLine(const char* text, ptrdiff_t len) {
  if (!text) return;
  const size_t length = len < 0 ? strlen(text) : static_cast<size_t>(len);
  // The ring's own copy, made before the lock is taken.
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) return;
  memcpy(copy, text, length);
  copy[length] = '\0';

  char* old_text;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Timestamp now = Timestamp::Now();
    if (!file_ && reopen_pending_ && GetMonotonicMs() - reopen_attempt_ms_ >= kReopenIntervalMs) Reopen();
    if (file_) {
      fprintf(file_, "[%s] ", now.FormatLocal().c_str());
      fwrite(copy, 1, length, file_);
      fputc('\n', file_);
      fflush(file_);
      const int64_t limit_mb = GetLogSizeLimitMb();
      if (!directory_.empty() && limit_mb != 0) {
        // The line that crossed the limit is the last line of the archive.
        const long position = ftell(file_);
        if (position >= 0 && static_cast<uint64_t>(position) > static_cast<uint64_t>(limit_mb) * kMiB)
          RotateLocked(true);
      }
    }
    if (DebugModeFlag) EchoLine(now, copy);
    old_text = line_text_[write_pos_];
    line_text_[write_pos_] = copy;
    line_ms_[write_pos_] = static_cast<uint32_t>(GetMonotonicMs());
    line_time_[write_pos_] = time(nullptr);
    write_pos_ = (write_pos_ + 1) % kRingSize;
    if (write_pos_ == read_pos_) read_pos_ = -1;
    if (line_count_ < kRingSize) ++line_count_;
  }
  free(old_text);
}

void LogClass::WriteLine(const char* text, size_t len) {
  WriteLogLine(text, static_cast<ptrdiff_t>(len));
}

bool LogClass::IsStreamOpen() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return file_ != nullptr;
}

std::string LogClass::GetLogFileName() {
  return GetFileName();
}

std::string LogClass::GetDirectory() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return directory_;
}

int LogClass::GetRecentLogLineCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return line_count_;
}

char* LogClass::FormatRingLine(int slot) {
  return strdup(LogTimePrefix(line_time_[slot], line_text_[slot]).c_str());
}

void LogClass::DumpRecentLogLines(LogLineVisitor visitor, void* context) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  PrintFormatted("num_log_messages = %d\n", line_count_);
  PrintFormatted("cur_log_pos = %d\n", write_pos_);
  if (line_count_ == kRingSize) {
    for (int slot = write_pos_; slot < kRingSize; ++slot)
      if (!visitor(context, FormatRingLine(slot))) return;
  }
  for (int slot = 0; slot < write_pos_; ++slot)
    if (!visitor(context, FormatRingLine(slot))) return;
  visitor(context, nullptr);
}

void LogClass::ReadNewLogLines(LogLineVisitor visitor, void* context) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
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
    if (!visitor(context, FormatRingLine(slot))) {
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
  static LogClass* logger = new LogClass;
  return logger;
}

void InitLogging() {
  LogClass* logger = GetLogger();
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
