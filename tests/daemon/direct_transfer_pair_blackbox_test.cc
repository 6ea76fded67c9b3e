// Two daemons run whole, one folder of one secret each, every one the
// other's only known host, in a network namespace of the test's own (no LAN
// search, trackers, relays or port mapping): a small file made on one
// reaches the other in one direct transfer, byte for byte with its
// modification time and permission bits, and the memory the download held
// is given back.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/temp_dir.h"

namespace zuza {
namespace direct_transfer_pair_test {

using namespace daemon_pair;

// Start-up and the first sync in a sanitizer build on a busy machine.
constexpr std::chrono::seconds kArrive(180);

// The last direct-torrent memory figure the log holds; none without one.
std::optional<std::string> LastMemoryFigure(const std::string& log) {
  const std::string marker = "direct torrent memory: ";
  const size_t at = log.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + marker.size();
  return log.substr(start, log.find_first_not_of("0123456789", start) - start);
}

// What went wrong first, with both logs, or "arrived directly".
std::string RunDirectTransfer(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  const std::string name = "direct.bin";
  dir.WriteFile("a/folder/" + name, RandomBytes(100 * 1024, 7));
  if (chmod(dir.Path("a/folder/" + name).c_str(), 0755) != 0) return "cannot set the file's mode";

  if (!a.Start()) return fail("a did not start");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"]: finished periodic scan for "}) > 0; }, kArrive)) {
    return fail("a did not finish its scan");
  }
  if (!b.Start()) return fail("b did not start");
  const FileState on_a = StateOf(a.folder() + "/" + name);
  if (!on_a.exists) return fail("a has no " + name);
  const auto arrived = [&] {
    const FileState on_b = StateOf(b.folder() + "/" + name);
    return on_b.exists && on_b.sha256 == on_a.sha256 && on_b.mtime == on_a.mtime && on_b.mode == on_a.mode;
  };
  if (!WaitUntil(arrived, kArrive)) return fail(name + " did not reach b whole, with its time and mode");

  if (LinesWithAll(b.Log(), 0, {"send login - peer:", "file:\"" + name + "\""}) == 0) {
    return fail("b sent no direct login");
  }
  if (LinesWithAll(a.Log(), 0, {"got login - peer:", "file:\"" + name + "\""}) == 0) {
    return fail("a took no direct login");
  }
  if (LinesWithAll(b.Log(), 0, {"kill peers: all data received"}) == 0) return fail("b received no payload");
  // The file is in place a moment before the job that put it there says so.
  if (!WaitUntil([&] { return LinesWithAll(b.Log(), 0, {"Finished post-download-work for entry ", ", result: 1"}) > 0; },
                 kArrive)) {
    return fail("b did not put the file in place");
  }
  // The downloading torrent is deleted once its post-download job let it
  // go, and the memory it held goes with it.
  if (!WaitUntil([&] { return LastMemoryFigure(b.Log()) == std::optional<std::string>("0"); }, kArrive)) {
    return fail("b's direct torrents still hold memory");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  for (const DaemonNode* node : {&a, &b}) {
    if (!DownloadLeftovers(node->folder()).empty()) return fail("a download file is left in " + node->name());
  }
  return "arrived directly";
}

TEST(DirectTransferPairTest, ASmallFileGoesDirectlyAndItsMemoryIsGivenBack) {
  ExpectPairStory(RunDirectTransfer, "arrived directly");
}

}  // namespace direct_transfer_pair_test
}  // namespace zuza
