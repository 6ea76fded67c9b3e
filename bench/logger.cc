// Log lines per second through the logger: each line is stamped, copied into
// the ring, written and flushed to vavo.log, from one thread and from several
// at once (they queue under the line lock; one at a time writes the queue).
// A ring-only logger (no file) shows the cost without the write.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/log.h"
#include "logging/zklog.h"

namespace zuza {

namespace {

// A logger on a fresh folder under TMPDIR, installed while the benchmark runs.
class BenchLogger {
 public:
  explicit BenchLogger(bool with_file) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zuza_bench_XXXXXX";
    directory_ = mkdtemp(pattern.data()) ? pattern : std::string();
    if (with_file && !directory_.empty()) logger_.Open(directory_, "vavo.log", false);
    previous_ = InstallLogWriter(&logger_);
  }
  ~BenchLogger() {
    InstallLogWriter(previous_);
    logger_.Open("", "", false);
    unlink((directory_ + "/vavo.log").c_str());
    rmdir(directory_.c_str());
  }

 private:
  std::string directory_;
  LogClass logger_;
  LogWriter* previous_;
};

BenchLogger* g_logger = nullptr;

void BM_LogLineToFile(benchmark::State& state) {
  if (state.thread_index() == 0) g_logger = new BenchLogger(true);
  int i = 0;
  for (auto _ : state)
    LogLine("piece %d of %s verified from peer %s", i++, "Documents/report.odt", "10.0.0.7");
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete g_logger;
    g_logger = nullptr;
  }
}
BENCHMARK(BM_LogLineToFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogLineRingOnly(benchmark::State& state) {
  BenchLogger logger(false);
  int i = 0;
  for (auto _ : state)
    LogLine("piece %d of %s verified from peer %s", i++, "Documents/report.odt", "10.0.0.7");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineRingOnly);

}  // namespace

}  // namespace zuza
