// Availability records of a folder of 100,000 entries (100 folders of 999
// files; a third complete, a third without pieces, a third partial with a
// bitfield), per generation: encoding the whole tree and decoding the
// stream, time per entry (items_per_second). The baseline is the bare walk
// of the same tree reading each entry's counts, so the ratio is what
// encoding adds to the walk every record needs. Generations 3 and 4 digest
// the bitfield of every partial file, which their encoding time follows.
// stream_bytes is the size of what goes on the wire.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "entries/availability_info.h"
#include "entries/availability_info_generations.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry_tree.h"
#include "identity/vavo_secret.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 999;
constexpr int64_t kEntries = kFolders * (kFilesPerFolder + 1);

const HashProvider& Provider() {
  static const std::shared_ptr<VavoSecret> secret = VavoSecret::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  return *secret;
}

std::shared_ptr<TransferSettings> Settings() {
  static const std::shared_ptr<TransferSettings> settings = [] {
    auto root = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(root.get());
    return root;
  }();
  return settings;
}

VavoFileEntry EntryAt(const std::string& path, EntryType type) {
  VavoFileEntry entry;
  entry.GetOrCreateLocation().path = PathVector(path);
  entry.state = EntryState::kCreated;
  entry.type = type;
  return entry;
}

// The folder, built once and shared by every benchmark.
VavoFileEntryTree& Tree() {
  static const std::unique_ptr<VavoFileEntryTree> tree = [] {
    auto made = std::make_unique<VavoFileEntryTree>(Provider(), '/', Settings());
    made->CreateRoot("/data");
    char name[32];
    for (int f = 0; f < kFolders; ++f) {
      snprintf(name, sizeof name, "d%03d", f);
      const std::string folder = name;
      made->AddEntry(EntryAt(folder, EntryType::kFolder));
      for (int i = 0; i < kFilesPerFolder; ++i) {
        snprintf(name, sizeof name, "/f%04d", i);
        VavoFileEntry file = EntryAt(folder + name, EntryType::kFile);
        file.size = 64 << 20;
        file.total_pieces = 64;
        switch (i % 3) {
          case 0:
            file.have_pieces = 64;
            break;
          case 1:
            file.have_pieces = 0;
            break;
          default:
            file.have_pieces = 40;
            file.GetOrCreateExtra().have_bitfield = ByteVector{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
            break;
        }
        made->AddEntry(file);
      }
    }
    // Every record takes the tree hash: computed here, once, not in the
    // first encoding timed.
    made->GetTreeHash();
    return made;
  }();
  return *tree;
}

void BM_WalkBaseline(benchmark::State& state) {
  VavoFileEntryTree& tree = Tree();
  for (auto _ : state) {
    uint64_t sum = 0;
    AvailabilityInfo::ForEachEntry(tree, [&](const VavoFileEntry& entry) { sum += entry.have_pieces; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_WalkBaseline)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  const int generation = int(state.range(0));
  VavoFileEntryTree& tree = Tree();
  size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<AvailabilityInfo> record = BuildAvailabilityInfo(generation, tree, Settings().get());
    bytes = record->GetBits().size();
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["stream_bytes"] = double(bytes);
}
BENCHMARK(BM_Encode)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const int generation = int(state.range(0));
  const ByteVector bits = BuildAvailabilityInfo(generation, Tree(), Settings().get())->GetBits();
  for (auto _ : state) {
    std::unique_ptr<AvailabilityInfo> decoder = MakeAvailabilityDecoder(generation, {}, bits, Provider());
    int64_t read = 0;
    for (int64_t i = 0; i < kEntries; ++i) read += decoder->ReadNext().valid;
    if (read != kEntries) state.SkipWithError("the stream ended early");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Decode)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace zuza
