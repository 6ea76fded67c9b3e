// Writing 1 GiB in 1 MiB requests to a fresh file under TMPDIR: through
// AsyncFileHandle::WriteAt with up to `depth` requests in flight (each ends on
// a notification thread of the C library), and with plain pwrite as the
// baseline. The ratio of their bytes_per_second shows what submission and a
// thread per completion cost. Neither syncs: both measure the path into the
// page cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "diskio/async_file_handle.h"

namespace zuza {

namespace {

constexpr uint64_t kRequestSize = uint64_t{1} << 20;
constexpr uint64_t kRequests = 1024;

std::string BenchPath() {
  const char* base = getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/zuza_bench_async_" + std::to_string(getpid());
}

class CompletionCounter : public AsyncIO {
 public:
  void OnRequestIssued(uintptr_t, int, CompletionRoutine) override {}
  void OnRequestCompleted(uintptr_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++completed_;
    changed_.notify_one();
  }
  void WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return completed_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t completed_ = 0;
};

void BM_AsyncWriteAt(benchmark::State& state) {
  const uint64_t depth = static_cast<uint64_t>(state.range(0));
  const std::vector<uint8_t> data(kRequestSize, 0x5a);
  const std::string path = BenchPath();
  // Each slot's result is reused only after its request has completed.
  std::vector<IoResult> results(depth);
  for (auto _ : state) {
    CompletionCounter counter;
    AsyncFileHandle handle(path, counter);
    if (!handle.Open(OpenMode::kNewFile, {})) {
      state.SkipWithError("cannot open the file");
      break;
    }
    for (uint64_t i = 0; i < kRequests; ++i) {
      if (i >= depth) counter.WaitFor(i - depth + 1);
      handle.WriteAt(data, i * kRequestSize, &results[i % depth]);
    }
    counter.WaitFor(kRequests);
    for (const IoResult& result : results) {
      if (result.error != 0 || result.bytes != kRequestSize) state.SkipWithError("a write failed");
    }
  }
  unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRequests * kRequestSize));
}
BENCHMARK(BM_AsyncWriteAt)->Arg(1)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainPwrite(benchmark::State& state) {
  const std::vector<uint8_t> data(kRequestSize, 0x5a);
  const std::string path = BenchPath();
  for (auto _ : state) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot open the file");
      break;
    }
    for (uint64_t i = 0; i < kRequests; ++i) {
      if (pwrite(fd, data.data(), kRequestSize, static_cast<off_t>(i * kRequestSize)) !=
          static_cast<ssize_t>(kRequestSize)) {
        state.SkipWithError("a write failed");
        break;
      }
    }
    close(fd);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRequests * kRequestSize));
}
BENCHMARK(BM_PlainPwrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace zuza
