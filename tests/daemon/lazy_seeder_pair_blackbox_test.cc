// Two daemons run whole, in a network namespace of the test's own, both
// indexing lazily and preferring the network to the disk, so that A's files
// are announced without their content hash. B asks A for each file; A
// refuses a file it has not hashed, hashes it at once, and serves B once
// that is done: B ends with A's bytes.

#include <utime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/temp_dir.h"

namespace zuza {
namespace lazy_seeder_pair_test {

using namespace daemon_pair;

constexpr std::chrono::seconds kConverge(150);

// The file goes by an ordinary torrent: a direct one would hash it from
// memory while serving it, without the indexing this story is about.
constexpr char kSettings[] =
    "  \"lazy_indexing\": true,\n"
    "  \"prefer_net_over_disk_operations\": true,\n"
    "  \"direct_torrent_enabled\": false,\n";

std::string Write(const std::string& path, const std::string& bytes, time_t mtime) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return "cannot write " + path;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) return "cannot write " + path;
  utimbuf times{mtime, mtime};
  return utime(path.c_str(), &times) == 0 ? "" : "cannot set the time of " + path;
}

std::string RunLazySeeder(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports, kSettings);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  if (std::string failed = Write(a.folder() + "/lazy.bin", RandomBytes(300000, 11), 1600000000); !failed.empty()) {
    return failed;
  }
  if (!a.Start()) return fail("a did not start");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"]: finished periodic scan for "}) > 0; }, kConverge)) {
    return fail("a did not finish its scan");
  }
  if (LinesWithAll(a.Log(), 0, {"will forcibly index file"}) > 0) return fail("a hashed before any peer asked");
  if (!b.Start()) return fail("b did not start");
  const FileState wanted = StateOf(a.folder() + "/lazy.bin");
  if (!WaitUntil([&] { return StateOf(b.folder() + "/lazy.bin") == wanted; }, kConverge)) {
    return fail("b did not get a's file");
  }
  // A hashed the file because B asked for it, not on its own.
  if (LinesWithAll(a.Log(), 0, {"will forcibly index file", "lazy.bin"}) == 0) {
    return fail("a served the file without the indexing forced by b's request");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop with status 0");
  return "served once hashed";
}

TEST(LazySeederPairTest, ALazilyIndexedSeederServesAFileOnceTheIndexingItsPeerForcedIsDone) {
  ExpectPairStory(RunLazySeeder, "served once hashed");
}

}  // namespace lazy_seeder_pair_test
}  // namespace zuza
