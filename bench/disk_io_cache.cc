// Piece cache operations per second: lookups that hit in a full cache (the
// engine's path for every peer request and every received block), and
// creations past the limit, where every tenth of the cache is evicted at
// once and buffers are allocated and freed all the time. A plain
// std::unordered_map lookup of the same keys is the baseline for the hits.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>

#include "disk_cache/disk_io_cache.h"

namespace zuza {

namespace {

constexpr uint64_t kPieceSize = 16384;
const char kOwner = 0;

void BM_FindHit(benchmark::State& state) {
  const auto pieces = uint64_t(state.range(0));
  DiskIOCache cache(int64_t(pieces * kPieceSize));
  for (uint64_t i = 0; i < pieces; ++i) cache.GetOrCreate(&kOwner, i, kPieceSize);
  uint64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.Find(&kOwner, i));
    if (++i == pieces) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FindHit)->Arg(1024)->Arg(16384);

void BM_UnorderedMapHit(benchmark::State& state) {
  const auto pieces = uint64_t(state.range(0));
  std::unordered_map<uint64_t, uint64_t> map;
  for (uint64_t i = 0; i < pieces; ++i) map[i] = i;
  uint64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(i));
    if (++i == pieces) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_UnorderedMapHit)->Arg(1024)->Arg(16384);

void BM_GetOrCreateChurn(benchmark::State& state) {
  const auto pieces = uint64_t(state.range(0));
  DiskIOCache cache(int64_t(pieces * kPieceSize));
  uint64_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cache.GetOrCreate(&kOwner, next++, kPieceSize));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GetOrCreateChurn)->Arg(1024)->Arg(16384);

}  // namespace

}  // namespace zuza
