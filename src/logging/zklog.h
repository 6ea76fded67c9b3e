#pragma once
// The logger: every line of every subsystem (through base/log.h) ends here.
// It appends the line, stamped with the local time, to vavo.log (or standard
// error) and flushes it at once; keeps the last 512 lines in memory for the
// web UI and the API; writes a header block (BOM, then "name: value" lines) at
// the top of every new file; and when the file passes the log_size limit,
// moves it aside and zips it into vavo.log.<secs>.zip on a detached thread,
// deleting archives older than log_ttl days.
//
// Any thread may call any operation. Two plain mutexes; the line lock may be
// taken inside the writer lock, never the other way round:
// - The line lock, taken by every line, guards the ring, the queue of lines
//   for the file and what the queue's state says of the file; nothing under
//   it does I/O. A line is stamped, put in the ring and queued in one hold,
//   so ring order, queue order and stamp order agree. With no stream, no
//   pending reopen and no debug echo a line goes to the ring only.
// - The writer lock guards the file, its directory and name, the header
//   entries and rotation. A thread that queued a line takes it and writes
//   every queued line, rotating as a line crosses the limit; so by the time
//   a line call returns its line is in the file (written with write(2), no
//   buffer of ours between), whoever wrote it. Any other holder (opening,
//   rotating) writes the queue before it lets go. Lines logged by the holder
//   itself while it holds it (by the file functions it calls) are queued and
//   written in turn.
// A line is formatted once, on the logging thread's stack (the heap past
// 1 KiB), with room before it for its stamp and after it for the line feed,
// so it leaves whole in one write. The ring keeps a copy of the text; the
// queue points at the logging thread's bytes, which live until they are
// written because that thread waits for the writer lock (a holder's own
// lines, whose call returns at once, are copied). The lines queued by the
// time the writer comes go out in one writev.
// The zip threads touch only files (the staging file and its archive),
// never the logger.
//
// The daemon has one logger (GetLogger); tests may make their own and install
// them as the LogWriter.

#include <sys/uio.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "platform/timestamp.h"
#include "platform/unique_fd.h"
#include "settings/settings_view_slot.h"

namespace zuza {

// Receives one ring line, "[hh:mm:ss]  text" in local time, valid for the
// call; returns true for the next line. After the last line it is called once
// more with null, unless it stopped early. It may run under the line lock
// (see ReadNewLogLines) and must not log.
using LogLineVisitor = bool (*)(void* context, const std::string* line);

class LogClass : public LogWriter {
 public:
  static constexpr int kRingSize = 512;

  LogClass();
  // Closes the file unless it is standard error.
  ~LogClass() override;
  LogClass(const LogClass&) = delete;
  LogClass& operator=(const LogClass&) = delete;

  // The settings the limits below are read from, live; nullopt (a test done
  // with its own record) hands them back. Until a view is handed in the
  // limits are the settings' defaults. Any thread.
  void SetSettings(std::optional<SettingsView> settings);

  // Limits and names, virtual so that a variant can change them.
  // The log_ttl setting: days an archive is kept; 0 deletes a full log instead.
  virtual int32_t GetLogTtlDays();
  // The log_size setting in MiB; 0 never rotates.
  virtual int64_t GetLogSizeLimitMb();
  virtual std::string GetFileName();
  // directory/file_name.<CachedWallClockSeconds>.zip; called by rotation,
  // with the writer lock held.
  virtual std::string MakeArchivePath();
  // The debug-output hook while DebugModeFlag is set, called by the writer
  // in line order with the writer lock held; Linux has no debug channel.
  virtual void EchoLine(const Timestamp& time, std::string_view text);
  virtual int GetMaxArchives();

  // Sets the "version" and "platform" header entries, then the directory.
  // Once at start-up, before other threads exist.
  void Init(const std::string& directory);
  // Opens directory/name for appending (created 0600) and makes it the log;
  // an empty directory keeps the current one. "_" (unless underscore_is_name)
  // is standard error, keeping directory and name; an empty name closes the
  // log. On failure directory and name stay as they were, and the old stream
  // stays in use (the failure is logged to it) or, with none, the log is
  // ring-only; false then. No directory at all is a programming error (fatal).
  bool Open(const std::string& directory, const std::string& name, bool underscore_is_name);
  // Zips the staging files an earlier run left in the directory.
  void RecoverStagedArchives();
  // Closes, prunes, archives and reopens the log. Synchronous means the
  // archive is complete on return.
  void Rotate(bool asynchronous);
  // Full paths of this file name's archives, oldest first.
  std::vector<std::string> ListArchives();

  // Formats the value, logs "name: value" and keeps the entry for the header
  // of new files (replacing one of the same name).
  void SetLogHeader(const char* name, const char* format, ...);
  void SetLogHeaderV(const char* name, const char* format, va_list args);
  // The writer; len -1 means strlen(text).
  void WriteLogLine(const char* text, ptrdiff_t len);

  std::string GetLogFileName();
  // Empty until a named file was opened (the feedback package checks it).
  std::string GetDirectory();
  int GetRecentLogLineCount();
  // Every ring line, oldest first; prints the ring's counters on standard
  // output first. The ring is copied under the line lock; the printing and
  // the visitor run outside it.
  void DumpRecentLogLines(LogLineVisitor visitor, void* context);
  // The lines logged since the previous call; a refused line is offered again
  // next time. The visitor runs under the line lock.
  void ReadNewLogLines(LogLineVisitor visitor, void* context);

  void WriteLine(const char* text, size_t len) override;
  void WriteLineV(const char* format, va_list args) override;
  void WriteHeadedLineV(const char* head_format, va_list head_args, const char* format,
                        va_list args) override;
  bool IsStreamOpen() override;

  // Bytes a line's memory keeps before its text for "[stamp] ", and the text
  // a line formats on the stack before it moves to the heap.
  static constexpr size_t kStampRoom = 96;
  static constexpr size_t kStackText = 1024;

 private:
  // A line waiting for the writer: kStampRoom bytes before text and one after
  // its len bytes are the writer's to fill.
  struct QueuedLine {
    Timestamp time;
    char* text;
    size_t len;
    std::unique_ptr<char[]> copy;  // the memory of a holder's own line
    bool echo;  // DebugModeFlag was set when it was logged
  };
  class WriterHold;

  std::string MakePath(const std::string& name);
  bool OpenLocked(const std::string& directory, const std::string& name, bool underscore_is_name);
  void CloseStream();
  void RotateLocked(bool asynchronous);
  std::vector<std::string> ListArchivesLocked();
  void PruneArchives();
  void ArchiveCurrent(bool asynchronous);
  void Reopen();
  // Stamps the line, keeps it in the ring and, while lines go to a file (or
  // the debug hook), has it written before it returns.
  void WriteFramedLine(char* text, size_t len);
  // Writes queued lines until the queue is empty; with the writer lock.
  void WriteQueuedLines();
  void WriteQueuedLine(QueuedLine& line);
  // Writes the lines gathered in pending_; with the writer lock.
  void FlushPending();
  static std::string FormatRingLine(int64_t time, const std::string& text);
  // The line's local time as Timestamp::FormatLocal writes it, the part up
  // to the second made once a second; valid until the next call. With the
  // writer lock.
  std::string_view StampLocal(const Timestamp& time);

  SettingsViewSlot settings_;

  // The line lock and what it guards.
  std::mutex lock_;
  int32_t line_count_ = 0;
  int32_t write_pos_ = 0;
  int32_t read_pos_ = -1;
  // The ring's copies of the texts; each slot keeps its memory for the next
  // line up to kRingSlotKeep bytes, so a line seldom allocates.
  static constexpr size_t kRingSlotKeep = 4096;
  std::string line_text_[kRingSize];
  int64_t line_time_[kRingSize] = {};
  std::vector<QueuedLine> queue_;
  // As the writer left them: a stream is open; lines are queued for it (a
  // stream is open or a reopen is pending).
  bool stream_open_ = false;
  bool queue_lines_ = false;

  // The writer lock and what it guards.
  std::mutex writer_lock_;
  std::vector<QueuedLine> writing_;  // the lines taken from the queue
  std::string file_name_;
  std::string directory_;
  // The open log: a file of ours, or standard error (never closed); -1 none.
  int fd_ = -1;
  UniqueFd file_;
  // Lines framed and not yet written, each whole ("[stamp] text\n").
  std::vector<iovec> pending_;
  // Bytes in the log file so far, counted rather than asked for each line;
  // none for standard error or a pipe, whose position is asked for.
  std::optional<int64_t> file_position_;
  // The second StampLocal last formatted, its text and the last stamp.
  std::optional<int64_t> stamp_seconds_;
  std::string stamp_second_;
  std::string stamp_line_;
  std::map<std::string, std::string> header_lines_;
  // A reopen after rotation failed: the log is ring-only and the open is
  // tried again at most once a minute.
  bool reopen_pending_ = false;
  uint64_t reopen_attempt_ms_ = 0;
};

// The daemon's logger; never destroyed, so lines logged during exit are safe.
LogClass* GetLogger();

// Installs the daemon's logger as the LogWriter, with the log on standard
// error and no directory, its limits read from the settings.
void InitLogging(SettingsView settings);
// Open on the daemon's logger.
bool OpenLogFile(const std::string& directory, const std::string& name);
void SetLogHeader(const char* name, const char* format, ...);
std::string GetLogFileName();
int GetRecentLogLineCount();
void DumpRecentLogLines(LogLineVisitor visitor, void* context);
void ReadNewLogLines(LogLineVisitor visitor, void* context);

// Standard output, for start-up and the usage text.
void ConsolePrint(const std::string& text);
void ConsolePrintLine(const std::string& text);

}  // namespace zuza
