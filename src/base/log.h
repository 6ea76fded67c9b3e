#pragma once
// The global logging calls and assertion reports. Any thread may call them.
//
// Lines end in WriteLogLine, which hands them to the installed LogWriter (the
// logger installs itself when it starts); until one is installed they go to
// standard error. The masked calls read the debug log mask that the debug
// options publish with SetLogMaskSource; before that they write nothing.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zuza {

// Where finished lines go. Implemented by the logger.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  // Writes one line of len bytes (no line feed).
  virtual void WriteLine(const char* text, size_t len) = 0;
  // Formats one line and writes it. The default formats on the stack (the
  // heap past 256 bytes) and calls WriteLine; a writer that formats into the
  // memory it writes from overrides it.
  virtual void WriteLineV(const char* format, va_list args);
  // Formats one line made of a head and a text, each from a format and
  // arguments of its own, in one pass, and writes it. The default works as
  // WriteLineV does.
  virtual void WriteHeadedLineV(const char* head_format, va_list head_args, const char* format, va_list args);
  // True while a log file (or standard error) is open for lines.
  virtual bool IsStreamOpen() = 0;
};

// Installs the writer (null restores standard error); returns the previous one.
LogWriter* InstallLogWriter(LogWriter* writer);

// Publishes the debug options' log mask (null: the options do not exist).
void SetLogMaskSource(const std::atomic<uint32_t>* mask);

// The published debug log mask; 0 before the debug options publish one.
uint32_t GetLogMask();

// The category of a masked line: the bit of the area it belongs to, alone or
// with a level bit. The same bit means the same area throughout the program,
// as the debug log mask a user sets reads it.
inline constexpr uint32_t kLogNetwork = 0x1;  // network, folder transfer, the core message thread
inline constexpr uint32_t kLogFiles = 0x2;    // files, torrent files, file entries, storage, jobs
inline constexpr uint32_t kLogScanner = 0x8;  // the folder scanner and file-system events
inline constexpr uint32_t kLogMerge = 0x40;
inline constexpr uint32_t kLogHttpApi = 0x400;        // the local HTTP API
inline constexpr uint32_t kLogEncryption = 0x1000;    // connection encryption and certificates
inline constexpr uint32_t kLogCore = 0x8000;          // settings, configuration, folder state, the manager
inline constexpr uint32_t kLogDetailed = 0x10000000;  // level: an area's most detailed lines
inline constexpr uint32_t kLogVerbose = 0x20000000;   // level

// Writes a ready line; len -1 means strlen(text).
void WriteLogLine(const char* text, ptrdiff_t len);

void LogLine(const char* format, ...);
void LogLineV(const char* format, va_list args);
void LogMasked(uint32_t category, const char* format, ...);
void LogMaskedStrict(uint32_t category, const char* format, ...);
void LogMaskedStrictV(uint32_t category, const char* format, va_list args);
void LogText(const char* text);
// For an object's log helper that puts its name before each line: the head
// from head_format and the arguments after it, then the text from format and
// args, formatted in one pass into the line, never into a text of its own
// first. kMasked and kStrict filter by category as LogMasked and
// LogMaskedStrict do, before anything is formatted; kNone logs always.
enum class LogFilter { kNone, kMasked, kStrict };
void LogHeadedV(LogFilter filter, uint32_t category, const char* format, va_list args,
                const char* head_format, ...);
// The same with the head's arguments as a va_list too, unfiltered.
void LogHeadedLineV(const char* head_format, va_list head_args, const char* format, va_list args);
void LogMaskedText(uint32_t category, const char* text);

// Logs "assert failed <file>:<line>" while a stream is open; execution goes on.
void LogAssertFailed(const char* file, int line);
// Reports like LogAssertFailed, prints the report on standard error, raises
// SIGINT and aborts. Only for conditions the daemon cannot continue from.
[[noreturn]] void FatalAssert(const char* file, int line);

// Reports a failed consistency check at the call site and evaluates to the
// condition, so callers can return their neutral result.
#define LOG_ASSERT(cond) ((cond) ? true : (LogAssertFailed(__FILE__, __LINE__), false))
#define FATAL_ASSERT(cond) \
  do {                     \
    if (!(cond)) FatalAssert(__FILE__, __LINE__); \
  } while (0)

}  // namespace zuza
