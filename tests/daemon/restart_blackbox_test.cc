// One daemon run whole, stopped and started again over the same storage and
// configuration file: the folder the file lists comes back from the saved
// state, and the file's listing of it again is no error.

#include <gtest/gtest.h>

#include <string>

#include "daemon/daemon_node.h"
#include "support/temp_dir.h"

namespace zuza {
namespace restart_test {

using namespace daemon_pair;

// What went wrong first, with the logs, or "clean restart".
std::string RunRestart(const TempDir& dir, const std::string& secret) {
  const int port = FreeLoopbackPort();
  if (port <= 0) return "no free loopback port";
  // The known host is a port no one listens on: the daemon keeps to itself.
  DaemonNode node(dir, "a", secret, port, port + 1);
  std::string logs;
  auto fail = [&](const std::string& what) {
    node.Stop();
    return what + "\n" + logs + "\n--- last run:\n" + node.Log();
  };
  // The file's folder settings are applied right after the file's folders
  // are added: the known host's line follows the additions.
  const std::string applied = "Added known host: 127.0.0.1:" + std::to_string(port + 1);
  for (int run = 1; run <= 2; ++run) {
    if (!node.Start()) return fail("run " + std::to_string(run) + " did not start");
    if (!WaitUntil([&] { return LinesWithAll(node.Log(), 0, {applied}) > 0; }, kStartUp)) {
      return fail("run " + std::to_string(run) + " did not apply the file's folders");
    }
    if (!node.Stop()) return fail("run " + std::to_string(run) + " did not stop on SIGTERM");
    const std::string log = node.Log();
    logs += "--- run " + std::to_string(run) + ":\n" + log;
    if (LinesWithAll(log, 0, {"Error while adding folder"}) != 0) {
      return fail("run " + std::to_string(run) + " logged an error while adding its folder");
    }
  }
  return "clean restart";
}

TEST(RestartTest, ARestartOverTheSameStorageAddsNoFolderTwice) { ExpectPairStory(RunRestart, "clean restart"); }

}  // namespace restart_test
}  // namespace zuza
