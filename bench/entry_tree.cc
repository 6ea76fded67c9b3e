// Building a folder's entry tree of 1,000,000 entries (1000 folders of 999
// files) with AddEntry, as a folder database load or a first merge does: time
// per entry (items_per_second) and memory per entry. The baseline indexes the
// same entries by path in a std::map on the plain heap.
//
// bytes_per_entry is the growth of the heap in use (the pool's blocks, the
// children arrays and whatever entries keep outside the pool);
// pool_bytes_per_entry is the tree's own "tree_allocated_size".

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/entry_extra.h"
#include "fs/tree/vavo_file_entry_tree.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 999;
constexpr int64_t kEntries = kFolders * (1 + kFilesPerFolder);

uint64_t HeapInUse() {
  return mallinfo2().uordblks;
}

std::string Name(char kind, int index) {
  char name[16];
  snprintf(name, sizeof name, "%c%03d", kind, index);
  return name;
}

// Calls add(entry) for every entry of the folder, parents first; the entry
// carries its path as stored components, as a parsed record does.
template <typename Add>
void ForEachEntry(Add add) {
  VavoFileEntry entry;
  entry.size = 4096;
  entry.mtime = 1700000000;
  std::vector<std::string>& components = entry.GetOrCreateExtra().path.tokens;
  for (int folder = 0; folder < kFolders; ++folder) {
    entry.type = EntryType::kFolder;
    components = {Name('d', folder)};
    add(entry);
    entry.type = EntryType::kFile;
    components.emplace_back();
    for (int file = 0; file < kFilesPerFolder; ++file) {
      components.back() = Name('f', file);
      add(entry);
    }
  }
}

void SetCounters(benchmark::State& state, uint64_t heap_bytes) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
  state.counters["bytes_per_entry"] = double(heap_bytes) / double(kEntries);
}

void BM_BuildEntryTree(benchmark::State& state) {
  uint64_t heap_bytes = 0;
  uint64_t pool_bytes = 0;
  for (auto _ : state) {
    const uint64_t before = HeapInUse();
    auto tree = std::make_unique<VavoFileEntryTree>('/');
    tree->CreateRoot("/data");
    ForEachEntry([&](const VavoFileEntry& entry) { benchmark::DoNotOptimize(tree->AddEntry(entry)); });
    heap_bytes = HeapInUse() - before;
    pool_bytes = tree->GetAllocatedSize();
    if (tree->GetNodeCount() != kEntries + 1) state.SkipWithError("entries missing");
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  SetCounters(state, heap_bytes);
  state.counters["pool_bytes_per_entry"] = double(pool_bytes) / double(kEntries);
}
BENCHMARK(BM_BuildEntryTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildPathMap(benchmark::State& state) {
  uint64_t heap_bytes = 0;
  for (auto _ : state) {
    const uint64_t before = HeapInUse();
    auto map = std::make_unique<std::map<std::string, VavoFileEntry>>();
    ForEachEntry([&](const VavoFileEntry& entry) {
      benchmark::DoNotOptimize(map->insert_or_assign(entry.GetExtra()->path.Join(), entry));
    });
    heap_bytes = HeapInUse() - before;
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  SetCounters(state, heap_bytes);
}
BENCHMARK(BM_BuildPathMap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
