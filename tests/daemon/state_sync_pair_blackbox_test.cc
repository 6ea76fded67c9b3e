// Two daemons run whole, one folder of one secret each, every one the
// other's only known host, in a network namespace of the test's own: the
// tree made on one before they meet is what the other's database holds after
// their state sync, with the same hashes, and a file deleted on the first
// becomes a deleted record on the second.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_records.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace state_sync_pair_test {

using namespace daemon_pair;

// A state sync reaching its end, on either side: the device of the greater
// id runs it.
constexpr std::chrono::seconds kSync(60);

size_t SyncsFinished(const DaemonNode& node, size_t offset = 0) {
  return LinesWithAll(node.Log(), offset, {"]: State sync finished"});
}

// The files table of the node's one folder database; empty when there is
// not exactly one.
std::map<std::string, StoredEntry> StoredTree(const DaemonNode& node) {
  const std::vector<std::string> databases = FolderDatabases(node.storage());
  if (databases.size() != 1) return {};
  const std::string main = node.storage() + "/" + databases[0];
  return ReadFilesTable(main.substr(0, main.size() - 3) + ".files.db");
}

// What went wrong first, with both logs, or "synced".
std::string RunSync(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  dir.MakeDirs("a/folder/docs/deep");
  dir.WriteFile("a/folder/notes.txt", "a few words");
  dir.WriteFile("a/folder/docs/report.bin", std::string(100000, 'r'));
  dir.WriteFile("a/folder/docs/deep/leaf.txt", "leaf");
  dir.WriteFile("a/folder/gone.txt", "soon deleted");
  dir.MakeDirs("a/folder/empty dir");

  if (!a.Start()) return fail("a did not start");
  // B meets the whole tree: A has scanned it first.
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"]: finished periodic scan for "}) > 0; }, kSync)) {
    return fail("a did not finish its scan");
  }
  if (!b.Start()) return fail("b did not start");
  if (!WaitUntil([&] { return SyncsFinished(a) + SyncsFinished(b) > 0; }, kSync)) return fail("no state sync finished");
  if (LinesWithAll(a.Log(), 0, {"]: Going to sync state with peer "}) +
          LinesWithAll(b.Log(), 0, {"]: Going to sync state with peer "}) == 0) {
    return fail("no state sync was started");
  }

  // Deleted while both run: the next sync after A took the removal in
  // carries it, and B applies it.
  std::filesystem::remove(a.folder() + "/gone.txt");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"processing entry removal \"gone.txt\""}) > 0; }, kSync)) {
    return fail("a did not take the deletion in");
  }
  const size_t before_a = a.Log().size();
  const size_t before_b = b.Log().size();
  if (!WaitUntil([&] { return SyncsFinished(a, before_a) > 0 && SyncsFinished(b, before_b) > 0; }, kSync)) {
    return fail("no state sync after the deletion");
  }
  if (!WaitUntil([&] { return LinesWithAll(b.Log(), before_b, {"remote entry job complete", "gone.txt"}) > 0; },
                 kSync)) {
    return fail("b did not apply the deletion");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");

  const std::map<std::string, StoredEntry> tree_a = StoredTree(a);
  const std::map<std::string, StoredEntry> tree_b = StoredTree(b);
  if (tree_a.empty()) return fail("a has no folder database to read");
  for (const char* path : {"notes.txt", "docs", "docs/report.bin", "docs/deep", "docs/deep/leaf.txt", "empty dir"}) {
    const auto on_a = tree_a.find(path);
    const auto on_b = tree_b.find(path);
    if (on_a == tree_a.end()) return fail(std::string("a does not list ") + path);
    if (on_b == tree_b.end()) return fail(std::string("b does not list ") + path);
    if (on_b->second.type != on_a->second.type || on_b->second.hash != on_a->second.hash ||
        on_b->second.size != on_a->second.size) {
      return fail(std::string("b's record differs from a's for ") + path);
    }
  }
  const auto gone = tree_b.find("gone.txt");
  if (gone == tree_b.end()) return fail("b does not list the deleted file");
  if (gone->second.state != kDeleted) return fail("b does not hold the deleted file as deleted");
  return "synced";
}

TEST(StateSyncPairTest, TheTreeMadeOnOneDaemonIsWhatTheOthersDatabaseHolds) {
  ExpectPairStory(RunSync, "synced");
}

}  // namespace state_sync_pair_test
}  // namespace zuza
