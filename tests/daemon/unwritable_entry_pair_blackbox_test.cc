// Two daemons run whole keep one folder of one secret, in a network namespace
// of the test's own. A subfolder the receiver cannot write to (made
// immutable, or unwritable for an unprivileged run) holds back only the
// changes inside it: they are reported as the entries' own folder errors and
// retried, every other file goes on syncing both ways, and once the
// subfolder can be written again the held-back changes land without a
// restart. A peer's folder where the receiver has a symbolic link of the
// same name holds back nothing else either.

#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/unwritable_directory.h"
#include "support/temp_dir.h"

namespace zuza {
namespace unwritable_entry_pair_test {

using namespace daemon_pair;

// A change noticed, carried by a state sync and applied by the other side,
// in a sanitizer build on a busy machine; the fix of a held-back entry runs
// every few seconds here (kSettings).
constexpr std::chrono::seconds kConverge(150);

// Both daemons retry the entries they could not apply every 2 seconds.
constexpr char kSettings[] = "  \"vavo_fix_fs_errors_interval\": 2,\n";

std::string Write(const std::string& root, const std::string& relative, const std::string& bytes, time_t mtime) {
  const std::string path = root + "/" + relative;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return "cannot write " + relative;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) return "cannot write " + relative;
  utimbuf times{mtime, mtime};
  return utime(path.c_str(), &times) == 0 ? "" : "cannot set the time of " + relative;
}

std::string MakeDir(const std::string& root, const std::string& relative) {
  std::error_code error;
  std::filesystem::create_directories(root + "/" + relative, error);
  return error ? "cannot make " + relative : "";
}

// Waits until the other node holds the file as the changed one does.
bool Arrives(const DaemonNode& changed, const DaemonNode& other, const std::string& relative) {
  const FileState wanted = StateOf(changed.folder() + "/" + relative);
  return wanted.exists &&
         WaitUntil([&] { return StateOf(other.folder() + "/" + relative) == wanted; }, kConverge);
}

// Waits until both folders hold what the source holds now.
std::string Converge(const DaemonNode& source, const DaemonNode& other) {
  const FolderSnapshot expected = FolderSnapshot::Of(source.folder());
  if (WaitUntil([&] { return FolderSnapshot::Of(other.folder()) == expected; }, kConverge)) return "";
  return "folders differ\n--- " + source.name() + ":\n" + expected.Describe() + "--- " + other.name() + ":\n" +
         FolderSnapshot::Of(other.folder()).Describe();
}

// Starts A on its tree, then B, and waits until B holds A's tree.
std::string StartBoth(DaemonPair& pair) {
  if (!pair.a.Start()) return "a did not start";
  if (!WaitUntil([&] { return LinesWithAll(pair.a.Log(), 0, {"]: finished periodic scan for "}) > 0; },
                 kConverge)) {
    return "a did not finish its scan";
  }
  if (!pair.b.Start()) return "b did not start";
  return Converge(pair.a, pair.b);
}

// Files made on either side while something is held back reach the other
// side; what went wrong, or nothing.
std::string SyncsBothWays(const DaemonPair& pair, const std::string& tag) {
  const DaemonNode& a = pair.a;
  const DaemonNode& b = pair.b;
  if (std::string failed = Write(a.folder(), "free/" + tag + "-from-a.txt", "a " + tag, 1700000100);
      !failed.empty()) {
    return failed;
  }
  if (std::string failed = Write(b.folder(), "free/" + tag + "-from-b.txt", RandomBytes(30000, 5) + tag, 1700000200);
      !failed.empty()) {
    return failed;
  }
  if (!Arrives(a, b, "free/" + tag + "-from-a.txt")) return "a's new file did not reach b";
  if (!Arrives(b, a, "free/" + tag + "-from-b.txt")) return "b's new file did not reach a";
  return "";
}

// Neither run stopped its folder for an entry's sake.
std::string NoFolderStopped(const DaemonPair& pair) {
  for (const DaemonNode* node : {&pair.a, &pair.b}) {
    if (LinesWithAll(node->Log(), 0, {"Not loading torrents - state: error"}) > 0) {
      return node->name() + " stopped its folder";
    }
  }
  return "";
}

std::string RunLockedSubfolder(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports, kSettings);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  for (const std::string& made : {MakeDir(a.folder(), "locked"), MakeDir(a.folder(), "free"),
                                  Write(a.folder(), "locked/before.txt", "before", 1600000000),
                                  Write(a.folder(), "free/start.txt", "start", 1600000001)}) {
    if (!made.empty()) return made;
  }
  if (std::string failed = StartBoth(pair); !failed.empty()) return fail("start tree: " + failed);

  UnwritableDirectory lock(b.folder() + "/locked");
  if (!lock.Hold()) return fail("cannot hold b's subfolder unwritable");
  // Inside it on A: a new folder, which B's entry job must make, and a new
  // file, which B must download and move there.
  for (const std::string& made : {MakeDir(a.folder(), "locked/made-on-a"),
                                  Write(a.folder(), "locked/new.txt", RandomBytes(50000, 9), 1700000000)}) {
    if (!made.empty()) return fail(made);
  }
  const std::string failure = "file operation failed for entry \"" + b.folder() + "/locked/made-on-a\"";
  if (!WaitUntil([&] { return LinesWithAll(b.Log(), 0, {"]: Added error=32799, scope=7", failure}) > 0; },
                 kConverge)) {
    return fail("b did not report the entry it could not apply");
  }
  if (std::string failed = SyncsBothWays(pair, "held"); !failed.empty()) return fail("while held: " + failed);
  // The fix tried the entry again meanwhile, and it still failed.
  if (!WaitUntil([&] { return LinesWithAll(b.Log(), 0, {"FixFSErrorJob"}) > 0; }, kConverge)) {
    return fail("b did not retry the entry");
  }
  if (std::filesystem::exists(b.folder() + "/locked/made-on-a")) return fail("the subfolder was not held");

  if (!lock.Release()) return fail("cannot release b's subfolder");
  if (std::string differs = Converge(a, b); !differs.empty()) return fail("after the release: " + differs);
  if (!WaitUntil([&] { return LinesWithAll(b.Log(), 0, {"]: Removed error=32799, scope=7", failure}) > 0; },
                 kConverge)) {
    return fail("b kept the entry's error after applying it");
  }
  if (std::string failed = SyncsBothWays(pair, "after"); !failed.empty()) return fail("after the release: " + failed);
  if (std::string stopped = NoFolderStopped(pair); !stopped.empty()) return fail(stopped);
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop with status 0");
  return "held back only the subfolder";
}

TEST(UnwritableEntryPairTest, AnUnwritableSubfolderHoldsBackOnlyItsOwnChangesUntilItCanBeWritten) {
  if (!CanHoldUnwritable()) GTEST_SKIP() << "no directory can be held unwritable here";
  ExpectPairStory(RunLockedSubfolder, "held back only the subfolder");
}

std::string RunFolderOverLink(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports, kSettings);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  // A holds a folder where B holds a link of the same name, leading to a
  // folder of the test's own outside both.
  for (const std::string& made : {MakeDir(a.folder(), "free"), Write(a.folder(), "free/start.txt", "start", 1600000001),
                                  MakeDir(a.folder(), "linked/inner"),
                                  Write(a.folder(), "linked/inner/file.txt", "behind the link", 1600000002)}) {
    if (!made.empty()) return made;
  }
  const std::string elsewhere = dir.MakeDirs("elsewhere");
  if (symlink(elsewhere.c_str(), (b.folder() + "/linked").c_str()) != 0) return "cannot make b's link";

  if (!a.Start()) return fail("a did not start");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"]: finished periodic scan for "}) > 0; }, kConverge)) {
    return fail("a did not finish its scan");
  }
  if (!b.Start()) return fail("b did not start");
  if (!Arrives(a, b, "free/start.txt")) return fail("a's start file did not reach b");
  if (std::string failed = SyncsBothWays(pair, "beside"); !failed.empty()) return fail(failed);
  if (std::string stopped = NoFolderStopped(pair); !stopped.empty()) return fail(stopped);
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop with status 0");
  return "kept syncing";
}

TEST(UnwritableEntryPairTest, APeersFolderWhereTheReceiverHasALinkHoldsBackNothingElse) {
  ExpectPairStory(RunFolderOverLink, "kept syncing");
}

}  // namespace unwritable_entry_pair_test
}  // namespace zuza
