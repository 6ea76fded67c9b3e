// Two daemons run whole, one folder of one secret each, in a network
// namespace of the test's own: after b has taken a's files, the event
// history b saves names a by its device name, for the files and for the
// end of the exchange with it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {
namespace history_pair_test {

using namespace daemon_pair;

// Start-up, the first sync and a few MiB over loopback in a sanitizer build
// on a busy machine.
constexpr std::chrono::seconds kArrive(180);

// A documentation address the namespace gives its loopback interface.
constexpr const char* kFarAddress = "198.51.100.7";

// What went wrong first, with both logs, or "named".
std::string RunHistory(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  // b takes a's file slowly, so that one of its peer statistics passes, at
  // most five seconds apart, sees data still to take before the download
  // ends. Peers on a local network are not held to the rate limits: the
  // daemons find each other at an address outside the private ranges.
  DaemonPair pair(dir, secret, *ports, "  \"download_limit\": 1024,\n");
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  a.SetKnownHostAddress(kFarAddress);
  b.SetKnownHostAddress(kFarAddress);
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  const std::string bytes = RandomBytes(8 << 20, 3);
  dir.WriteFile("a/folder/big.bin", bytes);
  if (!a.Start()) return fail("a did not start");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"]: finished periodic scan for "}) > 0; }, kArrive)) {
    return fail("a did not finish its scan");
  }
  if (!b.Start()) return fail("b did not start");
  const FileState on_a = StateOf(a.folder() + "/big.bin");
  if (!WaitUntil(
          [&] {
            const FileState on_b = StateOf(b.folder() + "/big.bin");
            return on_b.exists && on_b.sha256 == on_a.sha256;
          },
          kArrive)) {
    return fail("big.bin did not reach b");
  }
  // The statistics pass that finds nothing left to exchange with a.
  const size_t arrived = b.Log().size();
  if (!WaitUntil([&] { return LinesWithAll(b.Log(), arrived, {"]: up:0 down:0"}) > 0; }, kArrive)) {
    return fail("b's peer statistics never found the exchange with a done");
  }
  // The history is saved as the daemon stops.
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  const std::string history = ContentsOf(b.storage() + "/history.dat");
  if (!Contains(history, "Finished syncing with a")) return pair.Fail("no finished-syncing event:\n" + history);
  if (!Contains(history, "Finished syncing file big.bin added by a"))
    return pair.Fail("the file is not named by a:\n" + history);
  if (Contains(history, "emote peer")) return pair.Fail("a peer without its name:\n" + history);
  return "named";
}

TEST(HistoryPairTest, TheHistoryNamesThePeerAndTheEndOfTheExchange) {
  ExpectPairStory(RunHistory, "named", "ip link set lo up && ip addr add 198.51.100.7/32 dev lo");
}

}  // namespace history_pair_test
}  // namespace zuza
