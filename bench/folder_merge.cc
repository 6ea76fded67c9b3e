// Two devices' entry trees of 1,000,000 entries each (1000 folders of 999
// files) that differ in 1 % of their entries, and what it costs to find the
// difference. The baseline is the plain walk: both trees walked depth first
// with _d_iterator, every entry of one looked up in the other and compared
// field by field, so its time grows with the whole tree whatever the
// difference. The merge's tree walk and file exchange run against the same
// pair of trees beside it, master on A and slave on B, every message
// bencoded and parsed again as over the wire: messages, bytes, time. The
// walk sends the child hashes of every folder whose hash differs, and here
// the difference touches every folder, so its bytes are mostly those lists
// (the worst spread of a 1 % difference); entries_exchanged must come out
// as kDifferingEntries.
//
// The difference, spread evenly over the folders (every 100th file slot):
// a third of the slots hold a file changed on B (newer version time and
// mtime, other size), a third a file only A has, a third a file only B has.
// differing_entries must come out as kDifferingEntries.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node_base.h"
#include "identity/unmanaged_folder_key.h"
#include "peer_messaging/merge_tree_walk.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 999;
constexpr int64_t kEntries = int64_t{kFolders} * (kFilesPerFolder + 1);
// One file slot in kDifferenceStride differs.
constexpr int kDifferenceStride = 100;
constexpr int64_t kDifferingEntries = kEntries / kDifferenceStride;

constexpr char kRootPath[] = "/data";

// A version-1 secret: entries stay unsigned, as in most folders.
const std::shared_ptr<FolderKey>& Key() {
  static const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  return key;
}

std::string Name(char kind, int index) {
  char name[16];
  snprintf(name, sizeof name, "%c%05d", kind, index);
  return name;
}

enum class Side { kA, kB };

// How the file at a slot differs between the two trees.
enum class Difference { kNone, kChangedOnB, kOnlyOnA, kOnlyOnB };

Difference DifferenceAt(int64_t slot) {
  if (slot % kDifferenceStride != kDifferenceStride - 1) return Difference::kNone;
  switch ((slot / kDifferenceStride) % 3) {
    case 0:
      return Difference::kChangedOnB;
    case 1:
      return Difference::kOnlyOnA;
    default:
      return Difference::kOnlyOnB;
  }
}

// One side's tree: every folder, and every file slot that side holds. A slot
// only B holds carries another name than the one only A holds, so the two
// trees differ in names as well as in entries.
std::unique_ptr<VavoFileEntryTree> BuildTree(Side side) {
  auto tree = std::make_unique<VavoFileEntryTree>(Key()->GetHashProvider(), '/');
  tree->CreateRoot(kRootPath);
  // Entries made as a device makes its own new versions, so they carry what
  // a peer's checks look for.
  const auto add = [&](const std::string& path, EntryType type, int64_t time, int64_t size) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*Key(), PathVector(path), kRootPath, type);
    entry.state = EntryState::kCreated;
    entry.time = entry.mtime = entry.ctime = time;
    entry.size = size;
    tree->AddEntry(entry);
  };
  // The slots count the folders too, so every folder starts a run of slots.
  int64_t slot = 0;
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string folder_name = Name('d', folder);
    add(folder_name, EntryType::kFolder, 1700000000, 0);
    ++slot;
    for (int file = 0; file < kFilesPerFolder; ++file, ++slot) {
      const Difference difference = DifferenceAt(slot);
      if (difference == Difference::kOnlyOnA && side == Side::kB) continue;
      if (difference == Difference::kOnlyOnB && side == Side::kA) continue;
      const bool changed = difference == Difference::kChangedOnB && side == Side::kB;
      add(folder_name + "/" + Name(difference == Difference::kOnlyOnB ? 'g' : 'f', file), EntryType::kFile,
          changed ? 1700000100 : 1700000000, changed ? 8192 : 4096);
    }
  }
  tree->UpdateTreeHash();
  return tree;
}

// The pair of trees every run here compares, built once: building them takes
// far longer than a walk.
struct TreePair {
  TreePair() : a(BuildTree(Side::kA)), b(BuildTree(Side::kB)) {}
  std::unique_ptr<VavoFileEntryTree> a;
  std::unique_ptr<VavoFileEntryTree> b;
};

const TreePair& Trees() {
  static const TreePair* const pair = new TreePair();
  return *pair;
}

bool SameEntry(const VavoFileEntry& a, const VavoFileEntry& b) {
  return a.type == b.type && a.state == b.state && a.time == b.time && a.mtime == b.mtime && a.size == b.size;
}

int Depth(const VavoNodeBase<VavoFileEntry>* node) {
  int depth = 0;
  for (; node->GetParent(); node = node->GetParent()) ++depth;
  return depth;
}

// Walks from's tree depth first and finds each node's counterpart in to's
// tree below the counterpart of its parent; counts the entries that have
// none and, when compare is set, those whose counterpart differs.
int64_t WalkAgainst(VavoFileEntryTree& from, VavoFileEntryTree& to, bool compare) {
  using Node = VavoNodeBase<VavoFileEntry>;
  // The counterparts of the current node's ancestors, by depth; null where
  // the other tree lacks the path.
  std::vector<Node*> counterparts{to.GetRoot()};
  int64_t differing = 0;
  for (Node::_d_iterator it(from.GetRoot()); !it.AtEnd(); ++it) {
    Node* node = it.Get();
    const size_t depth = static_cast<size_t>(Depth(node));
    counterparts.resize(depth + 1);
    Node* parent = counterparts[depth - 1];
    Node* other = parent ? parent->FindChild(node->GetName()) : nullptr;
    counterparts[depth] = other;
    if (!other) {
      ++differing;
    } else if (compare && !SameEntry(*node->GetData(), *other->GetData())) {
      ++differing;
    }
  }
  return differing;
}

// The bytes of every entry of the tree as the peer dictionary a merge sends
// for it: what an exchange without the hash tree would move.
int64_t PeerDictBytes(VavoFileEntryTree& tree) {
  int64_t bytes = 0;
  for (VavoNodeBase<VavoFileEntry>::_d_iterator it(tree.GetRoot()); !it.AtEnd(); ++it) {
    BencodedDict dict;
    it.Get()->GetData()->ToPeerDict(dict, false, *Key());
    bytes += static_cast<int64_t>(dict.Encode().size());
  }
  return bytes;
}

// The baseline: A against B comparing every entry, then B against A for the
// entries only B has. full_exchange_bytes is what both sides would send of
// their whole trees as peer dictionaries, the yardstick for a merge's bytes.
void BM_PlainWalkCompare(benchmark::State& state) {
  const TreePair& trees = Trees();
  state.counters["full_exchange_bytes"] = double(PeerDictBytes(*trees.a) + PeerDictBytes(*trees.b));
  int64_t differing = 0;
  for (auto _ : state) {
    differing = WalkAgainst(*trees.a, *trees.b, true) + WalkAgainst(*trees.b, *trees.a, false);
    benchmark::DoNotOptimize(differing);
  }
  if (differing != kDifferingEntries) state.SkipWithError("the difference was not found whole");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
  state.counters["differing_entries"] = double(differing);
}
BENCHMARK(BM_PlainWalkCompare)->Unit(benchmark::kMillisecond)->Iterations(3);

// The walk alone over one tree: what any pass over 1,000,000 entries costs.
void BM_PlainWalkOneTree(benchmark::State& state) {
  const TreePair& trees = Trees();
  int64_t visited = 0;
  for (auto _ : state) {
    visited = 0;
    for (VavoNodeBase<VavoFileEntry>::_d_iterator it(trees.a->GetRoot()); !it.AtEnd(); ++it) ++visited;
    benchmark::DoNotOptimize(visited);
  }
  if (visited != int64_t(trees.a->GetNodeCount()) - 1) state.SkipWithError("the walk missed nodes");
  state.SetItemsProcessed(int64_t(state.iterations()) * visited);
}
BENCHMARK(BM_PlainWalkOneTree)->Unit(benchmark::kMillisecond)->Iterations(3);

MergeWalkContext WalkContext(const VavoFileEntryTree& tree, const std::shared_ptr<TransferSettings>& settings) {
  MergeWalkContext context;
  context.tree = &tree;
  context.folder_key = Key();
  // A current peer: paged node lists and pattern requests.
  context.peer_version = 0x02070000;
  context.node_hash_size = 20;
  context.settings = settings;
  context.folder_path = std::make_shared<const std::string>(kRootPath);
  context.log = [](const char*) {};
  return context;
}

// The message as the peer reads it: bencoded, then parsed.
BencodedDict OverTheWire(const BencodedDict& message, int64_t* bytes) {
  const ByteVector encoded = message.Encode();
  *bytes += static_cast<int64_t>(encoded.size());
  BencEntity value;
  if (!ParseBencodedRange(encoded, &value) || !value.IsDict()) return BencodedDict();
  return std::move(*value.AsDict());
}

MergeReply Deliver(MergeTreeWalk& walk, const BencodedDict& message, BencodedDict* reply) {
  const std::string name = message.GetString("m");
  if (name == "get_nodes") return walk.OnGetNodes(message, reply);
  if (name == "nodes") return walk.OnNodes(message, reply);
  if (name == "get_files") return walk.OnGetFiles(message, reply);
  if (name == "files") return walk.OnFiles(message, reply);
  if (name == "get_files_next") return walk.OnGetFilesNext(reply);
  return MergeReply::kBadMessage;
}

// The walk and file exchange from the root until one side has nothing more
// to say. The entries each side accepts are counted, not applied, so every
// iteration meets the same difference.
void BM_MergeWalk(benchmark::State& state) {
  const TreePair& trees = Trees();
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  int64_t messages = 0;
  int64_t bytes = 0;
  int64_t received = 0;
  bool bad = false;
  for (auto _ : state) {
    messages = bytes = received = 0;
    MergeTreeWalk master(WalkContext(*trees.a, settings));
    MergeTreeWalk slave(WalkContext(*trees.b, settings));
    master.StartAtRoot();
    BencodedDict first;
    master.WriteGetNodes(&first);
    BencodedDict message = OverTheWire(first, &bytes);
    bool to_slave = true;
    for (;;) {
      ++messages;
      BencodedDict reply;
      const MergeReply result = Deliver(to_slave ? slave : master, message, &reply);
      if (result == MergeReply::kBadMessage) bad = true;
      if (result != MergeReply::kReplied) break;
      message = OverTheWire(reply, &bytes);
      to_slave = !to_slave;
    }
    received = int64_t{master.received_count()} + int64_t{slave.received_count()};
  }
  if (bad) state.SkipWithError("a walk refused a message");
  if (received != kDifferingEntries) state.SkipWithError("the entries exchanged are not the difference");
  state.counters["messages"] = double(messages);
  state.counters["bytes"] = double(bytes);
  state.counters["entries_exchanged"] = double(received);
}
BENCHMARK(BM_MergeWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace zuza
