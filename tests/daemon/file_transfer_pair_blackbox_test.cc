// Two daemons run whole, one folder of one secret each, every one the
// other's only known host, in a network namespace of the test's own: files
// made on one, empty, small and large, reach the other byte for byte with
// their modification times and permission bits, and no download file is
// left behind on either side; so too with both daemons set to the
// memory-light settings, and when the receiver's piece cache holds a small
// part of the file, so that most pieces are assembled in the memory of pieces
// dropped before them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/folder_records.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace file_transfer_pair_test {

using namespace daemon_pair;

// Start-up, the first sync, and 20 MiB over loopback in a sanitizer build on
// a busy machine.
constexpr std::chrono::seconds kArrive(180);

// What went wrong first, with both logs, or "arrived". settings: more
// configuration for both daemons (DaemonNode's form).
std::string RunTransfer(const TempDir& dir, const std::string& secret, const std::string& settings = "") {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports, settings);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.bin", ""},
      {"small.bin", RandomBytes(1024, 1)},
      {"large.bin", RandomBytes(20 << 20, 2)},
  };
  for (const auto& [name, bytes] : files) dir.WriteFile("a/folder/" + name, bytes);
  if (chmod(dir.Path("a/folder/small.bin").c_str(), 0755) != 0) return "cannot make small.bin executable";

  if (!a.Start()) return fail("a did not start");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"]: finished periodic scan for "}) > 0; }, kArrive)) {
    return fail("a did not finish its scan");
  }
  if (!b.Start()) return fail("b did not start");
  for (const auto& file : files) {
    // The wait's lambda captures it: a structured binding is no variable to
    // clang 14's captures.
    const std::string& name = file.first;
    const FileState on_a = StateOf(a.folder() + "/" + name);
    if (!on_a.exists) return fail("a has no " + name);
    // An empty file holds its bytes the moment it is made, before its time
    // and mode are set: the wait is for all three.
    if (!WaitUntil(
            [&] {
              const FileState on_b = StateOf(b.folder() + "/" + name);
              return on_b.exists && on_b.sha256 == on_a.sha256 && on_b.mtime == on_a.mtime &&
                     on_b.mode == on_a.mode;
            },
            kArrive)) {
      const FileState on_b = StateOf(b.folder() + "/" + name);
      if (!on_b.exists || on_b.sha256 != on_a.sha256) return fail(name + " did not reach b");
    }
    const FileState on_b = StateOf(b.folder() + "/" + name);
    if (on_b.mtime != on_a.mtime) return fail(name + " has another mtime on b");
    if (on_b.mode != on_a.mode) return fail(name + " has other permission bits on b");
  }
  if (LinesWithAll(b.Log(), 0, {"work complete"}) == 0) return fail("b logged no completed download");
  // Over a clean loopback a failed check can only be bytes mixed up on b.
  if (LinesWithAll(b.Log(), 0, {"FAILED HASH CHECK"}) > 0) return fail("a piece failed its hash check on b");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  for (const DaemonNode* node : {&a, &b}) {
    if (!DownloadLeftovers(node->folder()).empty()) return fail("a download file is left in " + node->name());
  }
  return "arrived";
}

// A file the sender hashed while it was still being written, grown after
// that within the same second of modification time: the sender hashes it
// again and the other daemon gets the whole file, not a refusal for ever.
std::string RunGrowingFile(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  if (!a.Start() || !b.Start()) return fail("a daemon did not start");
  for (DaemonNode* node : {&a, &b}) {
    if (!WaitUntil([&] { return LinesWithAll(node->Log(), 0, {"]: finished periodic scan for "}) > 0; },
                   kArrive)) {
      return fail(node->name() + " did not finish its scan");
    }
  }
  const std::string whole = RandomBytes(12 << 20, 3);
  const std::string head = whole.substr(0, 4 << 20);
  const std::string path = dir.WriteFile("a/folder/growing.bin", head);
  struct stat written {};
  if (stat(path.c_str(), &written) != 0) return "cannot stat growing.bin";
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"tf completed for", "growing.bin"}) > 0; }, kArrive)) {
    return fail("a did not hash growing.bin");
  }
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return "cannot open growing.bin";
  const std::string tail = whole.substr(head.size());
  const bool appended = write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
  // The writer's clock had not moved on to the next second.
  const struct timespec times[2] = {written.st_atim, written.st_mtim};
  const bool timed = futimens(fd, times) == 0;
  if (close(fd) != 0 || !appended || !timed) return "cannot grow growing.bin";
  const FileState on_a = StateOf(path);
  if (!WaitUntil(
          [&] {
            const FileState on_b = StateOf(b.folder() + "/growing.bin");
            return on_b.exists && on_b.sha256 == on_a.sha256;
          },
          kArrive)) {
    return fail("growing.bin did not reach b whole");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "arrived";
}

TEST(FileTransferPairTest, AFileGrownAfterTheSenderHashedItReachesTheOtherWhole) {
  ExpectPairStory([](const TempDir& dir, const std::string& secret) { return RunGrowingFile(dir, secret); },
                  "arrived");
}

// An address added while the pair is connected reloads both daemons'
// networks: each reload waits until every connection is released, and the
// pair then carries a new file and stops cleanly.
std::string RunNetworkChange(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  auto arrives = [&](const std::string& name, const std::string& bytes) {
    dir.WriteFile("a/folder/" + name, bytes);
    const FileState on_a = StateOf(a.folder() + "/" + name);
    return WaitUntil([&] { return StateOf(b.folder() + "/" + name).sha256 == on_a.sha256; }, kArrive);
  };

  if (!a.Start() || !b.Start()) return fail("a daemon did not start");
  if (!arrives("before.bin", RandomBytes(256 << 10, 4))) return fail("before.bin did not reach b");
  const ProgramRun added = RunProgram("/usr/sbin/ip", {"addr", "add", "198.51.100.9/32", "dev", "lo"}, "/");
  if (added.status != 0) return "cannot add an address: " + added.output;
  for (DaemonNode* node : {&a, &b}) {
    if (!WaitUntil([&] { return LinesWithAll(node->Log(), 0, {"Network reloaded"}) > 0; }, kArrive)) {
      return fail(node->name() + " did not finish its network reload");
    }
  }
  if (!arrives("after.bin", RandomBytes(256 << 10, 5))) return fail("after.bin did not reach b after the reload");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "arrived";
}

TEST(FileTransferPairTest, FilesMadeOnOneDaemonReachTheOtherWhole) {
  ExpectPairStory([](const TempDir& dir, const std::string& secret) { return RunTransfer(dir, secret); },
                  "arrived");
}

TEST(FileTransferPairTest, FilesReachTheOtherWholeWithTheMemoryLightSettings) {
  // A 64 MiB disk cache and a request window of at most 16 MiB, below the
  // large file's size: the peer's window is refilled while it sends.
  ExpectPairStory(
      [](const TempDir& dir, const std::string& secret) {
        return RunTransfer(dir, secret, "  \"diskio_cache_limit\": 64,\n  \"peer_max_queue\": 16777216,\n");
      },
      "arrived");
}

// A cache of 6 MiB and pieces of 256 KiB (large enough for the cache's free
// list): the large file's 80 pieces pass through a cache of 24, most of them
// assembled and hashed in the memory of pieces dropped before them, and
// every piece must still hash right and reach the disk whole.
TEST(FileTransferPairTest, PiecesAssembledInReusedCacheMemoryArriveWhole) {
  ExpectPairStory(
      [](const TempDir& dir, const std::string& secret) {
        return RunTransfer(dir, secret,
                           "  \"diskio_cache_limit\": 6,\n  \"torrent_min_piece_size\": 262144,\n");
      },
      "arrived");
}

TEST(FileTransferPairTest, ANetworkReloadWhileConnectedLeavesThePairSyncing) {
  ExpectPairStory([](const TempDir& dir, const std::string& secret) { return RunNetworkChange(dir, secret); },
                  "arrived");
}

}  // namespace file_transfer_pair_test
}  // namespace zuza
