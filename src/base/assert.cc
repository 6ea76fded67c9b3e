#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "program_version.h"

namespace zuza {

namespace {

class StandardErrorWriter final : public LogWriter {
 public:
  // One write, so that lines of several threads do not mix. The stream is
  // unbuffered: nothing of it waits to go before the line.
  void WriteLine(const char* text, size_t len) override {
    iovec parts[2] = {{const_cast<char*>(text), len}, {const_cast<char*>("\n"), 1}};
    while (writev(STDERR_FILENO, parts, 2) < 0 && errno == EINTR) {
    }
  }
  bool IsStreamOpen() override { return true; }
};

StandardErrorWriter g_stderr_writer;
std::atomic<LogWriter*> g_writer{&g_stderr_writer};

LogWriter* CurrentWriter() { return g_writer.load(std::memory_order_acquire); }

}  // namespace

LogWriter* InstallLogWriter(LogWriter* writer) {
  LogWriter* previous = g_writer.exchange(writer ? writer : &g_stderr_writer, std::memory_order_acq_rel);
  return previous == &g_stderr_writer ? nullptr : previous;
}

void WriteLogLine(const char* text, ptrdiff_t len) {
  if (!text) return;
  CurrentWriter()->WriteLine(text, len < 0 ? strlen(text) : static_cast<size_t>(len));
}

void LogLineV(const char* format, va_list args) { CurrentWriter()->WriteLineV(format, args); }

void LogHeadedLineV(const char* head_format, va_list head_args, const char* format, va_list args) {
  CurrentWriter()->WriteHeadedLineV(head_format, head_args, format, args);
}

// Formatted with snprintf rather than the format engine: the engine reports its
// own failures through here and must not be re-entered.
void LogAssertFailed(const char* file, int line) {
  LogWriter* writer = CurrentWriter();
  if (!writer->IsStreamOpen()) return;
  char text[512];
  int n = snprintf(text, sizeof text, "assert failed %s:%d", file ? file : "<NULL>", line);
  if (n < 0) return;
  writer->WriteLine(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void FatalAssert(const char* file, int line) {
  LogAssertFailed(file, line);
  fprintf(stderr, "\nassert failed %s:%d (%d)\n", file ? file : "<NULL>", line, ZUZA_PACKED_VERSION);
  fflush(stderr);
  raise(SIGINT);
  abort();
}

}  // namespace zuza
