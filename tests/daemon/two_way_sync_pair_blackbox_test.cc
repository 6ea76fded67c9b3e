// Two daemons run whole, one folder of one secret each, every one the
// other's only known host, in a network namespace of the test's own: files
// made, rewritten, made executable, renamed (also into a new subdirectory)
// and deleted on either side while both run leave the two folders the same
// (bytes, modification times, permission bits, directories, nothing else);
// SIGTERM ends both with status 0, and a restart of both keeps one folder
// and downloads nothing again.

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/folder_records.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace two_way_sync_pair_test {

using namespace daemon_pair;

// A change on one side noticed, carried by a state sync and downloaded by
// the other, in a sanitizer build on a busy machine.
constexpr std::chrono::seconds kConverge(150);

// Names a finished download never leaves behind, anywhere below the root.
bool HoldsStrayNames(const FolderSnapshot& snapshot) {
  auto stray = [](const std::string& path) {
    return path.find(".!vavo") != std::string::npos;
  };
  for (const auto& [path, state] : snapshot.files) {
    if (stray(path)) return true;
  }
  for (const std::string& path : snapshot.directories) {
    if (stray(path)) return true;
  }
  return !snapshot.other.empty();
}

// Sets a file's modification time to a fixed second, as an edit made at
// that time would: a rewrite must be told apart from the original by more
// than the second it happened in.
bool SetMtime(const std::string& path, time_t when) {
  utimbuf times{when, when};
  return utime(path.c_str(), &times) == 0;
}

// One round of changes on the node's folder; empty on success, else what
// could not be done.
using Changes = std::function<std::string(const std::string& root)>;

std::string Write(const std::string& root, const std::string& relative, const std::string& bytes, time_t mtime) {
  const std::string path = root + "/" + relative;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return "cannot write " + relative;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) return "cannot write " + relative;
  return SetMtime(path, mtime) ? "" : "cannot set the time of " + relative;
}

std::string Rename(const std::string& root, const std::string& from, const std::string& to) {
  return std::rename((root + "/" + from).c_str(), (root + "/" + to).c_str()) == 0 ? "" : "cannot rename " + from;
}

std::string Chmod(const std::string& root, const std::string& relative, mode_t mode) {
  return chmod((root + "/" + relative).c_str(), mode) == 0 ? "" : "cannot chmod " + relative;
}

std::string MakeDir(const std::string& root, const std::string& relative) {
  std::error_code error;
  std::filesystem::create_directories(root + "/" + relative, error);
  return error ? "cannot make " + relative : "";
}

std::string Remove(const std::string& root, const std::string& relative) {
  std::error_code error;
  return std::filesystem::remove_all(root + "/" + relative, error) > 0 ? "" : "cannot remove " + relative;
}

// Runs the steps in order; the first failure's text.
std::string All(const std::vector<std::function<std::string()>>& steps) {
  for (const auto& step : steps) {
    if (std::string failed = step(); !failed.empty()) return failed;
  }
  return "";
}

// Waits until both folders are the same, with nothing stray, and the same
// as the changed folder was right after the change; what differs otherwise.
std::string Converge(const DaemonNode& changed, const DaemonNode& other, const FolderSnapshot& expected) {
  const bool same = WaitUntil(
      [&] { return FolderSnapshot::Of(other.folder()) == expected && FolderSnapshot::Of(changed.folder()) == expected; },
      kConverge);
  if (same) return "";
  return "folders differ\n--- expected (" + changed.name() + " after its change):\n" + expected.Describe() + "--- " +
         changed.name() + ":\n" + FolderSnapshot::Of(changed.folder()).Describe() + "--- " + other.name() + ":\n" +
         FolderSnapshot::Of(other.folder()).Describe();
}

// One kind of every change on one side, as a user makes them: a new file,
// a new file in a new nested directory, an empty directory, a rewrite, a
// chmod, a rename in place, a rename into a new subdirectory, a deletion of a
// file and of a directory with a file in it.
std::string ChangeEverything(const std::string& root, const std::string& tag, time_t mtime) {
  return All({
      [&] { return Write(root, tag + "-new.txt", "made on " + tag, mtime); },
      [&] { return MakeDir(root, tag + "-tree/inner"); },
      [&] { return Write(root, tag + "-tree/inner/leaf.bin", RandomBytes(70000, 3), mtime + 1); },
      [&] { return MakeDir(root, tag + "-hollow"); },
      [&] { return Write(root, "shared/rewritten.txt", "rewritten on " + tag + RandomBytes(40000, 4), mtime + 2); },
      [&] { return Chmod(root, "shared/tool.sh", tag == "a" ? 0755 : 0644); },
      [&] { return Rename(root, tag + "-rename-me.txt", tag + "-renamed.txt"); },
      [&] { return MakeDir(root, tag + "-moved-into"); },
      [&] { return Rename(root, tag + "-move-me.bin", tag + "-moved-into/" + tag + "-moved.bin"); },
      [&] { return Remove(root, tag + "-delete-me.txt"); },
      [&] { return Remove(root, tag + "-delete-tree"); },
  });
}

// The tree both start from, made on A before either runs.
std::string MakeStartTree(const std::string& root) {
  std::vector<std::function<std::string()>> steps = {
      [&] { return MakeDir(root, "shared"); },
      [&] { return Write(root, "shared/rewritten.txt", "first words", 1600000000); },
      [&] { return Write(root, "shared/tool.sh", "#!/bin/sh\necho hi\n", 1600000001); },
      [&] { return Chmod(root, "shared/tool.sh", 0644); },
      [&] { return MakeDir(root, "start-empty"); },
  };
  for (const std::string tag : {"a", "b"}) {
    steps.push_back([root, tag] { return Write(root, tag + "-rename-me.txt", "rename " + tag, 1600000010); });
    steps.push_back([root, tag] { return Write(root, tag + "-move-me.bin", RandomBytes(50000, 7), 1600000011); });
    steps.push_back([root, tag] { return Write(root, tag + "-delete-me.txt", "delete " + tag, 1600000012); });
    steps.push_back([root, tag] { return MakeDir(root, tag + "-delete-tree/below"); });
    steps.push_back([root, tag] { return Write(root, tag + "-delete-tree/below/x.txt", "x", 1600000013); });
  }
  return All(steps);
}

size_t SyncsFinished(const DaemonNode& node, size_t offset = 0) {
  return LinesWithAll(node.Log(), offset, {"]: State sync finished"});
}

// What went wrong first, with both logs, or "kept equal".
std::string RunTwoWay(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  if (std::string failed = MakeStartTree(a.folder()); !failed.empty()) return failed;
  const FolderSnapshot start = FolderSnapshot::Of(a.folder());
  if (!a.Start()) return fail("a did not start");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"]: finished periodic scan for "}) > 0; }, kConverge)) {
    return fail("a did not finish its scan");
  }
  if (!b.Start()) return fail("b did not start");
  if (std::string differs = Converge(a, b, start); !differs.empty()) return fail("start tree: " + differs);

  // Each side in turn changes everything while both run.
  for (const auto& [changed, other, mtime] :
       {std::tuple<DaemonNode*, DaemonNode*, time_t>{&a, &b, 1700000000}, {&b, &a, 1710000000}}) {
    if (std::string failed = ChangeEverything(changed->folder(), changed->name(), mtime); !failed.empty()) {
      return fail(failed);
    }
    const FolderSnapshot after = FolderSnapshot::Of(changed->folder());
    if (HoldsStrayNames(after)) return fail("stray names after the change on " + changed->name());
    if (std::string differs = Converge(*changed, *other, after); !differs.empty()) {
      return fail("changes on " + changed->name() + ": " + differs);
    }
  }
  const FolderSnapshot settled = FolderSnapshot::Of(a.folder());
  if (HoldsStrayNames(settled)) return fail("stray names once settled");

  if (!a.Stop()) return fail("a did not stop with status 0 on SIGTERM");
  if (!b.Stop()) return fail("b did not stop with status 0 on SIGTERM");
  const std::vector<std::string> databases_a = FolderDatabases(a.storage());
  const std::vector<std::string> databases_b = FolderDatabases(b.storage());

  // A restart of both, from the same storage and configuration.
  if (!a.Start() || !b.Start()) return fail("a daemon did not start again");
  if (!a.WaitForPeer(b.id()) || !b.WaitForPeer(a.id())) return fail("the daemons did not meet again");
  if (!WaitUntil([&] { return SyncsFinished(a) > 0 && SyncsFinished(b) > 0; }, kConverge)) {
    return fail("no state sync finished after the restart");
  }
  for (DaemonNode* node : {&a, &b}) {
    if (!WaitUntil([&] { return LinesWithAll(node->Log(), 0, {"]: finished periodic scan for "}) > 0; },
                   kConverge)) {
      return fail(node->name() + " did not finish its scan after the restart");
    }
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop with status 0 after the restart");
  if (FolderDatabases(a.storage()) != databases_a || databases_a.size() != 1) {
    return fail("a holds other folder databases after the restart");
  }
  if (FolderDatabases(b.storage()) != databases_b || databases_b.size() != 1) {
    return fail("b holds other folder databases after the restart");
  }
  for (const auto& [node, databases] : {std::pair<const DaemonNode*, const std::vector<std::string>*>{&a, &databases_a},
                                         {&b, &databases_b}}) {
    const std::string log = node->Log();
    if (LinesWithAll(log, 0, {"work complete"}) > 0) return fail(node->name() + " downloaded again after the restart");
    // The folder comes back from the saved state, once, on its one database.
    const std::string loading = "]: Loading database with path \"" + node->storage() + "/" + databases->front() + "\"";
    if (LinesWithAll(log, 0, {loading}) != 1 || LinesWithAll(log, 0, {"]: Initializing database with path"}) > 0 ||
        LinesWithAll(log, 0, {"]: init from scratch"}) > 0) {
      return fail(node->name() + " did not load its one folder database once after the restart");
    }
  }
  if (FolderSnapshot::Of(a.folder()) != settled || FolderSnapshot::Of(b.folder()) != settled) {
    return fail("the folders changed over the restart");
  }
  return "kept equal";
}

TEST(TwoWaySyncPairTest, ChangesOnEitherSideKeepBothFoldersEqualAcrossARestart) {
  ExpectPairStory(RunTwoWay, "kept equal");
}

}  // namespace two_way_sync_pair_test
}  // namespace zuza
