// The tunnel compressor's throughput (64 KiB writes batched and deflated on
// a four-thread worker pool, completions drained on this thread) against
// zlib's compress2 alone on the same bytes in batch-sized pieces on one
// thread. Bytes per second are the uncompressed bytes.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/run_context.h"
#include "discovery/tunnel_compressor.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "platform/timer_list.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {
namespace {

constexpr size_t kDataSize = 32u << 20;
constexpr size_t kWriteSize = 64u << 10;
constexpr size_t kBatchSize = 102400;  // the default delay size

std::string TextLike(size_t n) {
  std::string bytes(n, '\0');
  uint32_t x = 5;
  for (size_t i = 0; i < n; ++i) {
    if (i % 16 == 0) x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(' ' + ((x >> (i % 16)) & 63));
  }
  return bytes;
}

// Counts what reaches the bottom of the stack.
class SinkPipe : public DataPipe {
 public:
  bool Write(DataPipe*, ArenaSpan&& span) override {
    bytes += span.size();
    span.Release();
    return true;
  }
  uint64_t bytes = 0;
};

void BM_TunnelCompressor(benchmark::State& state) {
  const std::string data = TextLike(kDataSize);
  auto pool = std::make_shared<WorkerPool>(4);
  std::mutex mutex;
  std::condition_variable wake;
  uint64_t wakes = 0;
  const uint32_t queue = pool->RegisterCompletionQueue([&] {
    std::lock_guard lock(mutex);
    ++wakes;
    wake.notify_all();
  });
  pool->SetDefaultCompletionQueue(queue);
  auto context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  context->set_worker_pool(pool);
  TimerList timers(0);
  DataPipeThreadConfig config;
  config.add_timer = [&](std::shared_ptr<Timer> timer) { timers.Add(std::move(timer)); };

  uint64_t wire_bytes = 0;
  for (auto _ : state) {
    DataPipe top;
    auto compressor = std::make_unique<TunnelCompressor>(context, config);
    TunnelCompressor* layer = compressor.get();
    auto sink = std::make_unique<SinkPipe>();
    SinkPipe* bottom = sink.get();
    DataPipe::Attach(*compressor, std::move(sink));
    DataPipe::Attach(top, std::move(compressor));
    for (size_t at = 0; at < data.size(); at += kWriteSize) {
      ArenaSpan span = ArenaSpan::NewHeap(kWriteSize);
      std::memcpy(span.data(), data.data() + at, kWriteSize);
      layer->Write(&top, std::move(span));
      pool->ProcessCompletions(queue);
    }
    auto drain = [&] {
      while (!layer->IsIdle()) {
        std::unique_lock lock(mutex);
        const uint64_t seen = wakes;
        lock.unlock();
        pool->ProcessCompletions(queue);
        lock.lock();
        wake.wait(lock, [&] { return wakes != seen || layer->IsIdle(); });
      }
    };
    layer->Flush(true);
    drain();
    wire_bytes = bottom->bytes;
    // The close is a job of its own; the layer goes only once it is done.
    top.SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    drain();
    top.DeleteLower();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(wire_bytes) / static_cast<double>(data.size());
  pool->Stop();
  pool->UnregisterCompletionQueue(queue);
}
BENCHMARK(BM_TunnelCompressor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Compress2Alone(benchmark::State& state) {
  const std::string data = TextLike(kDataSize);
  std::string out(compressBound(kBatchSize), '\0');
  uint64_t wire_bytes = 0;
  for (auto _ : state) {
    wire_bytes = 0;
    for (size_t at = 0; at < data.size(); at += kBatchSize) {
      const size_t n = std::min(kBatchSize, data.size() - at);
      uLongf size = out.size();
      compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data() + at), n,
                Z_DEFAULT_COMPRESSION);
      wire_bytes += size + 10;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(wire_bytes) / static_cast<double>(data.size());
}
BENCHMARK(BM_Compress2Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zuza
