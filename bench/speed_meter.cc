// SpeedMeter::Add sits on the data path of every file read and write and of
// every piece sent or received: its cost per call, alone and with four and
// eight threads adding to one meter, with and without the use-lock flag,
// against the baseline of the two plain atomic additions it cannot do
// without (one counter per channel, shared by the same threads).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "platform/speed_meter.h"

namespace zuza {

namespace {

SpeedMeter g_plain;
SpeedMeter g_locked(true);

struct Counters {
  std::atomic<uint64_t> first{0};
  std::atomic<uint64_t> second{0};
};
Counters g_counters;

void BM_SpeedMeterAdd(benchmark::State& state) {
  SpeedMeter& meter = state.range(0) ? g_locked : g_plain;
  for (auto _ : state) meter.Add(16384, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpeedMeterAdd)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->Threads(8);

void BM_PlainAtomicAdd(benchmark::State& state) {
  for (auto _ : state) {
    g_counters.first.fetch_add(16384);
    g_counters.second.fetch_add(0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainAtomicAdd)->Threads(1)->Threads(4)->Threads(8);

}  // namespace

}  // namespace zuza
