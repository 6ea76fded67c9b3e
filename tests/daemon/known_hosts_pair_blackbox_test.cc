// Two daemons run whole, each with storage of its own, keeping one folder of
// one secret that names the other daemon's listening port as its only known
// host (no LAN search, tracker, relay or port mapping): they find each other
// over TCP, keep a tunnel, notice when the other stops, and find it again
// when it comes back. Both run in a network namespace of the test's own, so
// nothing they send can leave the machine.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace known_hosts_pair_test {

using namespace daemon_pair;
// The pair's story, told as the first thing that went wrong (with both
// logs), or "found, lost, found again".
std::string RunPair(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  if (a.id() == b.id()) return fail("both daemons have one id");
  if (!a.WaitForPeer(b.id())) return fail("a did not find b");
  if (!b.WaitForPeer(a.id())) return fail("b did not find a");

  const size_t before_stop = a.Log().size();
  if (!b.Stop()) return fail("b did not stop on SIGTERM");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), before_stop, {"Lost best tunnel"}) > 0; }, kFind)) {
    return fail("a did not lose its tunnel to b");
  }

  const size_t before_restart = a.Log().size();
  if (!b.Start()) return fail("b did not start again");
  if (!a.WaitForPeer(b.id(), before_restart)) return fail("a did not find b again");
  if (!b.WaitForPeer(a.id())) return fail("b did not find a again");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "found, lost, found again";
}

TEST(KnownHostsPairTest, TwoDaemonsFindEachOtherThroughTheirKnownHosts) {
  ExpectPairStory(RunPair, "found, lost, found again");
}

}  // namespace known_hosts_pair_test
}  // namespace zuza
