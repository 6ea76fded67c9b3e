// Two daemons that share a file drift apart: each changes it while the other
// is down, so they never meet between the two edits. Once they meet again
// both folders hold the version the folder's merge rule picks (the later
// version time, which an edit takes from its modification time), and the
// side whose version lost keeps its bytes in its archive (".vavo/Archive"
// under the file's own name). Nothing is lost and no download is left over.
//
// The edits are stamped in the past, a hundred seconds apart, so the winner
// does not hang on when either daemon happens to notice its edit; or alike,
// when the two sides must agree on one edit by other means.

#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/folder_records.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {
namespace conflict_pair_test {

using namespace daemon_pair;

// Start-up, the first sync, a scan, and the exchange that settles the
// conflict, in a sanitizer build on a busy machine.
constexpr std::chrono::seconds kSettle(120);

constexpr char kName[] = "f.txt";

// How the later of the two edits reaches its daemon.
enum class SecondEdit {
  // b runs alone and notices the change as it is made.
  kWhileRunning,
  // b is down; its start-up scan finds the change, then a comes back. (Were
  // a already there, b could take a's version before its scan reached the
  // file: its own edit, found after a newer version, would then be stamped
  // with the time it was found and win whatever its modification time.)
  kWhileStopped,
};

struct ConflictCase {
  const char* name;
  SecondEdit second_edit;
  // Seconds before the story's start that a's and b's edits are stamped.
  int a_age;
  int b_age;
};

// Puts bytes at a folder's file with a modification time in one rename, so
// that a daemon watching the folder never sees the new bytes with another
// time.
bool ReplaceStamped(const TempDir& dir, const std::string& node, const std::string& bytes, time_t mtime) {
  const std::string staged = dir.WriteFile(node + "/staged.tmp", bytes);
  const timeval times[2] = {{mtime, 0}, {mtime, 0}};
  if (utimes(staged.c_str(), times) != 0) return false;
  return rename(staged.c_str(), dir.Path(node + "/folder/" + kName).c_str()) == 0;
}

// Log lines from offset on telling that the folder took a local version of
// the file into its tree.
size_t NewVersionsOf(const DaemonNode& node, size_t offset) {
  return LinesWithAll(node.Log(), offset, {"]: new entry: ", kName});
}

// The file's record in the node's one folder database; none when there is
// not exactly one database or no record.
std::optional<StoredEntry> StoredFile(const DaemonNode& node) {
  const std::vector<std::string> databases = FolderDatabases(node.storage());
  if (databases.size() != 1) return std::nullopt;
  const std::string main = node.storage() + "/" + databases[0];
  const std::map<std::string, StoredEntry> tree = ReadFilesTable(main.substr(0, main.size() - 3) + ".files.db");
  const auto found = tree.find(kName);
  if (found == tree.end()) return std::nullopt;
  return found->second;
}

// What went wrong first, with both logs, or "settled".
std::string RunConflict(const TempDir& dir, const std::string& secret, const ConflictCase& story) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(std::string(story.name) + ": " + what); };

  const time_t start = time(nullptr);
  const std::string original = RandomBytes(3000, 7);
  const std::string a_edit = "written on a\n" + RandomBytes(2000, 8);
  const std::string b_edit = "written on b\n" + RandomBytes(2500, 9);
  if (!ReplaceStamped(dir, "a", original, start - 300)) return "cannot write the original";

  // Both hold the original.
  if (!a.Start()) return fail("a did not start");
  if (!WaitUntil([&] { return NewVersionsOf(a, 0) > 0; }, kSettle)) return fail("a did not index the original");
  if (!b.Start()) return fail("b did not start");
  if (!WaitUntil([&] { return StateOf(b.folder() + "/" + kName).sha256 == Sha256Of(original); }, kSettle)) {
    return fail("the original did not reach b");
  }
  if (!WaitUntil([&] { return LinesWithAll(b.Log(), 0, {"Finished post-download-work for entry", kName}) > 0; },
                 kSettle)) {
    return fail("b did not finish the original's download");
  }
  if (!b.Stop()) return fail("b did not stop on SIGTERM");

  // a edits alone and goes down.
  size_t offset = a.Log().size();
  if (!ReplaceStamped(dir, "a", a_edit, start - story.a_age)) return fail("cannot edit on a");
  if (!WaitUntil([&] { return NewVersionsOf(a, offset) > 0; }, kSettle)) return fail("a did not notice its edit");
  if (!a.Stop()) return fail("a did not stop on SIGTERM");

  // b edits without a, then they meet.
  if (story.second_edit == SecondEdit::kWhileRunning) {
    if (!b.Start()) return fail("b did not start alone");
    offset = b.Log().size();
    if (!ReplaceStamped(dir, "b", b_edit, start - story.b_age)) return fail("cannot edit on b");
    if (!WaitUntil([&] { return NewVersionsOf(b, offset) > 0; }, kSettle)) return fail("b did not notice its edit");
    if (!a.Start()) return fail("a did not start again");
  } else {
    if (!ReplaceStamped(dir, "b", b_edit, start - story.b_age)) return fail("cannot edit on b");
    if (!b.Start()) return fail("b did not start again");
    if (!WaitUntil([&] { return NewVersionsOf(b, 0) > 0; }, kSettle)) {
      return fail("b's start-up scan did not find its edit");
    }
    if (!a.Start()) return fail("a did not start again");
  }

  // Equal stamps leave the choice to the versions' digests: either edit may
  // win, so long as both sides pick the same one.
  const std::optional<bool> a_should_win =
      story.a_age == story.b_age ? std::nullopt : std::optional<bool>(story.a_age < story.b_age);
  auto settled_on = [&]() -> std::optional<bool> {
    const std::string on_a = StateOf(a.folder() + "/" + kName).sha256;
    if (on_a != StateOf(b.folder() + "/" + kName).sha256) return std::nullopt;
    if (on_a == Sha256Of(a_edit)) return true;
    if (on_a == Sha256Of(b_edit)) return false;
    return std::nullopt;
  };
  if (!WaitUntil(
          [&] {
            const std::optional<bool> a_won = settled_on();
            return a_won && (!a_should_win || *a_won == *a_should_win);
          },
          kSettle)) {
    return fail("the two folders did not settle on the edit expected (a: " +
                StateOf(a.folder() + "/" + kName).sha256.substr(0, 12) + ", b: " +
                StateOf(b.folder() + "/" + kName).sha256.substr(0, 12) + ", a's edit " +
                Sha256Of(a_edit).substr(0, 12) + ", b's edit " + Sha256Of(b_edit).substr(0, 12) + ")");
  }
  const bool a_wins = *settled_on();
  const std::string& winner = a_wins ? a_edit : b_edit;
  const std::string& loser = a_wins ? b_edit : a_edit;
  DaemonNode& loser_node = a_wins ? b : a;
  DaemonNode& winner_node = a_wins ? a : b;
  const time_t winner_mtime = start - (a_wins ? story.a_age : story.b_age);
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");

  const FolderSnapshot on_a = FolderSnapshot::Of(a.folder());
  const FolderSnapshot on_b = FolderSnapshot::Of(b.folder());
  if (!(on_a == on_b)) return fail("the folders differ:\n--- a\n" + on_a.Describe() + "--- b\n" + on_b.Describe());
  if (on_a.files.size() != 1) return fail("the folders hold more than the file:\n" + on_a.Describe());
  if (on_a.files.begin()->second.mtime != winner_mtime) return fail("the file lost its edit's mtime");

  const std::string kept = loser_node.folder() + "/.vavo/Archive/" + kName;
  if (ContentsOf(kept) != loser) return fail(loser_node.name() + " did not archive its own edit at " + kept);
  if (StateOf(winner_node.folder() + "/.vavo/Archive/" + kName).exists) {
    return fail(winner_node.name() + " archived a version though its own won");
  }
  for (const DaemonNode* node : {&a, &b}) {
    const std::optional<StoredEntry> stored = StoredFile(*node);
    if (!stored) return fail(node->name() + " keeps no record of the file");
    if (stored->state != kCreated || stored->hash != FileHashOf(winner) ||
        stored->version != static_cast<uint64_t>(winner_mtime)) {
      return fail(node->name() + " keeps another version of the file: state " + std::to_string(stored->state) +
                  " version " + std::to_string(stored->version) + " hash " + stored->hash);
    }
    if (!DownloadLeftovers(node->folder()).empty()) return fail("a download file is left in " + node->name());
  }
  return "settled";
}

class ConflictPairTest : public testing::TestWithParam<ConflictCase> {};

TEST_P(ConflictPairTest, BothSidesKeepTheWinningEditAndTheLoserArchivesItsOwn) {
  ExpectPairStory(
      [&](const TempDir& dir, const std::string& secret) { return RunConflict(dir, secret, GetParam()); }, "settled");
}

// b edits last each time; its edit wins unless stamped earlier than a's, so
// each side both archives and keeps. An edit made while b is down is found
// by b's start-up scan. Edits stamped alike are told apart by their
// versions' digests, the same way on both sides.
INSTANTIATE_TEST_SUITE_P(Edits, ConflictPairTest,
                         testing::Values(ConflictCase{"LaterEditWhileRunning", SecondEdit::kWhileRunning, 200, 100},
                                         ConflictCase{"LaterEditWhileStopped", SecondEdit::kWhileStopped, 200, 100},
                                         ConflictCase{"EarlierStampWhileStopped", SecondEdit::kWhileStopped, 100, 200},
                                         ConflictCase{"SameStampWhileRunning", SecondEdit::kWhileRunning, 150, 150}),
                         [](const testing::TestParamInfo<ConflictCase>& info) { return info.param.name; });

}  // namespace conflict_pair_test
}  // namespace zuza
