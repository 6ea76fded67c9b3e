// Post-to-run latency of the core message thread with four threads posting
// at once: each poster posts a message and waits for it to run, so every
// post pays the hand-over (queue append, event signal, wake-up, swap, core
// lock). Reports the 50th and 99th percentiles in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/message_thread.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {

constexpr int kPosters = 4;

using Clock = std::chrono::steady_clock;

class TimedMessage : public VavoThreadMessage {
 public:
  TimedMessage(Clock::time_point posted, std::atomic<int64_t>* latency_ns)
      : posted_(posted), latency_ns_(latency_ns) {}
  void Run() override {
    latency_ns_->store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted_).count(),
                       std::memory_order_release);
  }

 private:
  Clock::time_point posted_;
  std::atomic<int64_t>* latency_ns_;
};

ThreadRecord g_record;
std::vector<int64_t> g_latencies[kPosters];  // each poster's own; read by poster 0 after the loop

double Percentile(std::vector<int64_t>* all, double fraction) {
  if (all->empty()) return 0;
  const size_t at =
      std::min(all->size() - 1, static_cast<size_t>(fraction * static_cast<double>(all->size())));
  std::nth_element(all->begin(), all->begin() + static_cast<ptrdiff_t>(at), all->end());
  return static_cast<double>((*all)[at]) / 1000.0;
}

void BM_PostToRunLatency(benchmark::State& state) {
  const int poster = state.thread_index();
  if (poster == 0) {
    for (std::vector<int64_t>& latencies : g_latencies) latencies.clear();
    GetVavoMessageThread()->Start(&g_record, nullptr);
  }
  std::vector<int64_t>& latencies = g_latencies[poster];
  std::atomic<int64_t> latency_ns{-1};
  for (auto _ : state) {
    latency_ns.store(-1, std::memory_order_relaxed);
    PostThreadMessage(std::make_unique<TimedMessage>(Clock::now(), &latency_ns));
    int64_t latency;
    while ((latency = latency_ns.load(std::memory_order_acquire)) < 0) std::this_thread::yield();
    latencies.push_back(latency);
  }
  if (poster == 0) {
    GetVavoMessageThread()->Stop(&g_record);
    GetVavoMessageThread()->DropPendingMessages();
    std::vector<int64_t> all;
    for (const std::vector<int64_t>& each : g_latencies) all.insert(all.end(), each.begin(), each.end());
    state.counters["p50_us"] = Percentile(&all, 0.50);
    state.counters["p99_us"] = Percentile(&all, 0.99);
  }
}
BENCHMARK(BM_PostToRunLatency)->Threads(kPosters)->UseRealTime();

}  // namespace

}  // namespace zuza
