// Log lines per second through the logger: each line is stamped, copied into
// the ring, written and on the file before the call returns, from one thread
// and from several at once (they queue under the line lock; one at a time
// writes the queue). A ring-only logger (no file) shows the cost without the
// write. Rotation is off (log_size 0) so that no zip thread runs beside.
//
// Yardsticks in the same run, into a file of their own in the same folder:
// a raw write(2) of a ready line as long as the logger's, and snprintf of the
// same line (stamp included, its second's text made once a second) into a
// stack buffer plus one write(2): what a line cannot cost less than, and what
// a plain C logger pays. Compare ns per line (Time) against those. Lines
// with an object's head (BM_HeadedLineRingOnly) are timed formatted in one
// pass and with the text formatted apart first, as such helpers once did.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/strfmt.h"
#include "write_all.h"
#include "logging/secret_file_names.h"
#include "logging/zklog.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

constexpr const char* kFormat = "piece %d of %s verified from peer %s";
constexpr const char* kName = "Documents/report.odt";
constexpr const char* kPeer = "192.0.2.7";
// A path as long as deep trees give: the line outgrows a small stack buffer.
const std::string kLongName = std::string(40, 'd') + "/" + std::string(300, 'n') + ".odt";

// The text of the logger's line number i.
std::string FormatLine(int i, const std::string& name) {
  char text[1024];
  snprintf(text, sizeof text, kFormat, i, name.c_str(), kPeer);
  return text;
}

// A fresh folder under TMPDIR, removed with what the benchmark left in it.
class BenchFolder {
 public:
  BenchFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zuza_bench_XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~BenchFolder() {
    for (const char* name : {"vavo.log", "raw.log"}) unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A logger on a fresh folder, installed while the benchmark runs. Its
// limits come from a settings record of its own with log_size 0: a logger
// handed none rotates at the default's 100 MiB, and the zip thread would
// then run beside the lines being timed.
class BenchLogger {
 public:
  explicit BenchLogger(bool with_file) {
    settings_.log_size.store(0);
    logger_.SetSettings(SettingsView(settings_));
    if (with_file && !folder_.path().empty()) logger_.Open(folder_.path(), "vavo.log", false);
    previous_ = InstallLogWriter(&logger_);
  }
  ~BenchLogger() {
    InstallLogWriter(previous_);
    logger_.Open("", "", false);
  }

 private:
  BenchFolder folder_;
  MainSettings settings_;  // outlives logger_, which reads it
  LogClass logger_;
  LogWriter* previous_;
};

BenchLogger* g_logger = nullptr;

void BM_LogLineToFile(benchmark::State& state, const std::string& name) {
  if (state.thread_index() == 0) g_logger = new BenchLogger(true);
  int i = 0;
  for (auto _ : state) LogLine(kFormat, i++, name.c_str(), kPeer);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete g_logger;
    g_logger = nullptr;
  }
}
BENCHMARK_CAPTURE(BM_LogLineToFile, short, std::string(kName))->Threads(1)->Threads(8)->UseRealTime();
// A line of about 400 bytes.
BENCHMARK_CAPTURE(BM_LogLineToFile, long, kLongName)->UseRealTime();

void BM_LogLineRingOnly(benchmark::State& state) {
  BenchLogger logger(false);
  int i = 0;
  for (auto _ : state) LogLine(kFormat, i++, kName, kPeer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineRingOnly);

// A line with an object's head, as a torrent file logs each of its lines
// (the folder's key, its address, its path): head and text formatted in the
// one pass of the line, beside formatting the text apart first and the line
// around it. Ring-only, so the figure is the formatting.
constexpr const char* kHeadKey = "9C7F:F166";
const std::string kHeadPath = "/home/user/Sync/" + std::string(kName);

void LogWithHead(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kNone, 0, format, args, "TF[%s] [%p][%s]: ", kHeadKey,
             static_cast<const void*>(&kHeadPath), kHeadPath.c_str());
  va_end(args);
}

void LogTextApart(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormatString(format, args);
  va_end(args);
  LogLine("TF[%s] [%p][%s]: %s", kHeadKey, static_cast<const void*>(&kHeadPath), kHeadPath.c_str(),
          text.c_str());
}

void BM_HeadedLineRingOnly(benchmark::State& state, bool apart) {
  BenchLogger logger(false);
  int i = 0;
  for (auto _ : state) {
    if (apart) {
      LogTextApart("change state from \"%s\" to \"%s\" (%d)", "DOWNLOAD", "STATE_VERIFY_DATA", i++);
    } else {
      LogWithHead("change state from \"%s\" to \"%s\" (%d)", "DOWNLOAD", "STATE_VERIFY_DATA", i++);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_HeadedLineRingOnly, one_pass, false);
BENCHMARK_CAPTURE(BM_HeadedLineRingOnly, text_apart, true);

// The masking of secret names that every line goes through, on a line that
// names a deep path (no secret in it, as nearly every line), beside a plain
// memchr for the same line's slashes: what one pass over them costs.
const std::string kPathLine =
    "FC[CA8B:6356]: Check fs duplicates, original: /home/user/Sync/photos/2026/summer/trip/day01/"
    "IMG_0001.jpg (1 1)";

void BM_MaskSecretFileNames(benchmark::State& state) {
  std::string line = kPathLine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(line.data());
    benchmark::DoNotOptimize(MaskSecretFileNames(line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MaskSecretFileNames);

void BM_SlashesByMemchr(benchmark::State& state) {
  std::string line = kPathLine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(line.data());
    size_t slashes = 0;
    for (const char* at = line.data(); (at = static_cast<const char*>(
                                            memchr(at, '/', static_cast<size_t>(line.data() + line.size() - at))));
         ++at)
      ++slashes;
    benchmark::DoNotOptimize(slashes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlashesByMemchr);

// One write(2) per line that line() answers, into a file opened as the
// logger opens its own.
template <typename MakeLine>
void WriteLines(benchmark::State& state, MakeLine line) {
  BenchFolder folder;
  const int fd =
      open((folder.path() + "/raw.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  for (auto _ : state) {
    const std::string_view bytes = line();
    if (!bench::WriteAllTo(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}

// The stamp is the same length as the logger's.
void BM_RawWrite(benchmark::State& state, const std::string& name) {
  char line[1024];
  const int length = snprintf(line, sizeof line, "[20231114 22:13:20.123] %s\n",
                              FormatLine(123456, name).c_str());
  WriteLines(state, [&] { return std::string_view(line, static_cast<size_t>(length)); });
}
BENCHMARK_CAPTURE(BM_RawWrite, short, std::string(kName))->UseRealTime();
BENCHMARK_CAPTURE(BM_RawWrite, long, kLongName)->UseRealTime();

void BM_SnprintfWrite(benchmark::State& state, const std::string& name) {
  time_t second = -1;
  char second_text[32] = {};
  char line[1024];
  int i = 0;
  WriteLines(state, [&] {
    timeval now;
    gettimeofday(&now, nullptr);
    if (now.tv_sec != second) {
      second = now.tv_sec;
      tm local;
      localtime_r(&second, &local);
      strftime(second_text, sizeof second_text, "%Y%m%d %H:%M:%S", &local);
    }
    const int length = snprintf(line, sizeof line, "[%s.%03d] piece %d of %s verified from peer %s\n", second_text,
                                static_cast<int>(now.tv_usec / 1000), i++, name.c_str(), kPeer);
    return std::string_view(line, length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof line - 1));
  });
}
BENCHMARK_CAPTURE(BM_SnprintfWrite, short, std::string(kName))->UseRealTime();
BENCHMARK_CAPTURE(BM_SnprintfWrite, long, kLongName)->UseRealTime();

}  // namespace

}  // namespace zuza
