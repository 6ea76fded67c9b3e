// Two daemons in a network namespace of the test's own keep one folder
// together; b also keeps a second folder, which a's configuration file
// lists and drops again at every other reload. Each time a adds it, a finds
// b for it; each time a drops it, the folder's connections go with it: after
// 50 reloads a holds as many open descriptors as before them, and both
// still stop cleanly.

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace folder_reload_descriptors_test {

using namespace daemon_pair;

constexpr int kReloads = 50;
// Connections a dropped folder let go of are closed by the pool's own
// thread, a little after the reload.
constexpr std::chrono::seconds kSettle(30);

// The number of open descriptors of the process; -1 when it cannot be read.
int OpenDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return count;
}

// What went wrong first, with both logs, or "released".
std::string RunReloads(const TempDir& dir, const std::string& secret) {
  const ProgramRun made = RunProgram(kDaemon, {"--generate-secret"}, dir.path());
  const std::string second_secret = made.output.substr(0, made.output.find('\n'));
  if (made.status != 0 || second_secret.size() != 33) return "no second secret";
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  const std::string a_second = dir.MakeDirs("a/second");
  b.SetMoreFolders({{second_secret, dir.MakeDirs("b/second")}});
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  if (!a.WaitForPeer(b.id()) || !b.WaitForPeer(a.id())) return fail("a and b did not find each other");
  const int before = OpenDescriptors(a.pid());
  if (before <= 0) return fail("a's descriptors cannot be counted");

  for (int reload = 0; reload < kReloads; ++reload) {
    const bool add = reload % 2 == 0;
    a.SetMoreFolders(add ? std::vector<std::pair<std::string, std::string>>{{second_secret, a_second}}
                         : std::vector<std::pair<std::string, std::string>>{});
    const size_t offset = a.Log().size();
    if (!a.Reload()) return fail("a did not reload, time " + std::to_string(reload + 1));
    // The added folder's own tunnel to b: a's first folder keeps its one.
    if (add && !a.WaitForPeer(b.id(), offset)) {
      return fail("a's second folder did not find b, time " + std::to_string(reload + 1));
    }
  }
  int after = -1;
  if (!WaitUntil([&] { return (after = OpenDescriptors(a.pid())) <= before; }, kSettle)) {
    return fail("a holds " + std::to_string(after) + " descriptors after the reloads, " + std::to_string(before) +
                " before them");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "released";
}

TEST(FolderReloadDescriptorsPairTest, AFolderAddedAndDroppedAtReloadsLeavesNoDescriptorBehind) {
  ExpectPairStory(RunReloads, "released");
}

}  // namespace folder_reload_descriptors_test
}  // namespace zuza
