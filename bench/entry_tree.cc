// Building a folder's entry tree of 1,000,000 entries (1000 folders of 999
// files) with AddEntry, as a folder database load or a first merge does: time
// per entry (items_per_second) and memory per entry. The baseline indexes the
// same entries by path in a std::map on the plain heap.
//
// bytes_per_entry is the growth of the heap in use (the pool's blocks, the
// children arrays and whatever entries keep outside the pool);
// pool_bytes_per_entry is the tree's own "tree_allocated_size".
//
// The hash tree of the same folder: the first full UpdateTreeHash, time per
// entry (items_per_second), against digesting each entry's dictionary alone
// without a tree, so the ratio is what the tree adds. Then the update after
// one file changed, for three shapes of 1,000,000 entries: an update reads
// the combined hash of every child of each node on the changed path (a
// digest of its own for a folder child), so fanout_children (the children
// of the root plus those of the changed file's folder) is the figure the
// time should follow. time_per_fanout_child is the time over that count;
// recomputed_fields must stay 3 (the file's hash, its folder's and the
// root's subtree hashes).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "crypto/hash.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry_tree.h"
#include "identity/vavo_secret.h"

namespace zuza {

namespace {

constexpr int kFolders = 1000;
constexpr int64_t kEntries = 1000000;

const HashProvider& Provider() {
  static const std::shared_ptr<VavoSecret> secret = VavoSecret::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  return *secret;
}

uint64_t HeapInUse() {
  return mallinfo2().uordblks;
}

std::string Name(char kind, int index) {
  char name[16];
  snprintf(name, sizeof name, "%c%05d", kind, index);
  return name;
}

// Calls add(entry) for every entry of a folder of kEntries entries: folders
// folders below the root holding the files, parents first. The entry carries
// its path as stored components, as a parsed record does.
template <typename Add>
void ForEachEntry(Add add, int folders = kFolders) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.time = 1700000000;
  entry.size = 4096;
  entry.mtime = 1700000000;
  entry.total_pieces = 1;
  std::vector<std::string>& components = entry.GetOrCreateLocation().path.tokens;
  const int files_per_folder = int(kEntries / folders) - 1;
  for (int folder = 0; folder < folders; ++folder) {
    entry.type = EntryType::kFolder;
    components = {Name('d', folder)};
    add(entry);
    entry.type = EntryType::kFile;
    components.emplace_back();
    for (int file = 0; file < files_per_folder; ++file) {
      components.back() = Name('f', file);
      add(entry);
    }
  }
}

std::unique_ptr<VavoFileEntryTree> BuildTree(int folders) {
  auto tree = std::make_unique<VavoFileEntryTree>(Provider(), '/');
  tree->CreateRoot("/data");
  ForEachEntry([&](const VavoFileEntry& entry) { tree->AddEntry(entry); }, folders);
  return tree;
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
    std::unique_ptr<VavoFileEntryTree> tree = BuildTree(kFolders);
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
      benchmark::DoNotOptimize(map->insert_or_assign(entry.GetLocation()->path.Join(), entry));
    });
    heap_bytes = HeapInUse() - before;
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  SetCounters(state, heap_bytes);
}
BENCHMARK(BM_BuildPathMap)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullTreeHash(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<VavoFileEntryTree> tree = BuildTree(kFolders);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tree->GetTreeHash());
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_FullTreeHash)->Unit(benchmark::kMillisecond)->Iterations(2);

// The baseline: the same entries' dictionaries digested one by one.
void BM_EntryDigestsWithoutTree(benchmark::State& state) {
  std::unique_ptr<VavoFileEntryTree> tree = BuildTree(kFolders);
  for (auto _ : state) {
    for (auto it = tree->Begin(); it != tree->End(); it.Next()) {
      BencodedDict dict;
      it.Get()->GetData()->ToDict(dict, false, nullptr);
      std::unique_ptr<BaseHash> digest = Provider().NewTreeHasher();
      digest->Update(dict.Encode());
      benchmark::DoNotOptimize(digest->Final());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_EntryDigestsWithoutTree)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RehashAfterOneChange(benchmark::State& state) {
  const int folders = int(state.range(0));
  std::unique_ptr<VavoFileEntryTree> tree = BuildTree(folders);
  tree->UpdateTreeHash();
  VavoFileEntry* file = tree->FindNode((Name('d', folders / 2) + "/" + Name('f', 0)).c_str())->GetData();
  const uint64_t before = tree->GetRecomputedHashCount();
  for (auto _ : state) {
    file->SetMTime(file->mtime + 1);
    tree->UpdateTreeHash();
  }
  const double iterations = double(state.iterations());
  const double fanout = double(folders + kEntries / folders - 1);
  state.counters["recomputed_fields"] = double(tree->GetRecomputedHashCount() - before) / iterations;
  state.counters["fanout_children"] = fanout;
  state.counters["time_per_fanout_child"] =
      benchmark::Counter(fanout, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RehashAfterOneChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace zuza
