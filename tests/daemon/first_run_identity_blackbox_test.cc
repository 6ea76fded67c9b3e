// A daemon killed (SIGKILL) early in its first run, once its folder is
// looking for peers and its new device id may be in use, comes back as the
// same device: the id is on disk before it is used. Run in a network
// namespace of the test's own.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "daemon/daemon_node.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace first_run_identity_test {

using namespace daemon_pair;

// What went wrong first, with the log, or "same id".
std::string RunKilledFirstRun(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  // Its only known host is a port where nobody listens.
  DaemonNode a(dir, "a", secret, ports->first, ports->second);
  auto fail = [&](const std::string& what) {
    a.Stop();
    return what + "\n--- a:\n" + a.Log();
  };
  if (!a.Start()) return fail("a did not start");
  if (LinesWithAll(a.Log(), 0, {"My new PeerID: "}) == 0) return fail("a's first run made no new id");
  // An attempt to reach the known host carries the device id.
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {"checking tunnel"}) > 0; }, kFind)) {
    return fail("a's folder tried no peer");
  }
  const std::string first = a.id();
  if (!a.Kill()) return fail("a did not end on SIGKILL");
  if (!a.Start()) return fail("a did not start again");
  if (LinesWithAll(a.Log(), 0, {"My PeerID: " + first}) == 0) return fail("a came back as another device");
  if (!a.Stop()) return fail("a did not stop on SIGTERM");
  return "same id";
}

TEST(FirstRunIdentityTest, ADaemonKilledInItsFirstRunComesBackWithTheSameId) {
  ExpectPairStory(RunKilledFirstRun, "same id");
}

}  // namespace first_run_identity_test
}  // namespace zuza
