// SpeedMeter::Add sits on the data path of every file read and write and of
// every piece sent or received: its cost per call, alone and with four
// threads adding to one meter, with and without the use-lock flag.

#include <benchmark/benchmark.h>

#include "util/speed_meter.h"

namespace {

SpeedMeter g_plain;
SpeedMeter g_locked(true);

void BM_SpeedMeterAdd(benchmark::State& state) {
  SpeedMeter& meter = state.range(0) ? g_locked : g_plain;
  for (auto _ : state) meter.Add(16384, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpeedMeterAdd)->Arg(0)->Arg(1)->Threads(1)->Threads(4);

}  // namespace
