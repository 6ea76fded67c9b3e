// An idle pair's UDP socket managers sleep: two daemons whose folders' only
// tunnel protocol is a datagram transport, synced and left alone, have each
// manager thread (the daemon names them "udp-manager-v4" and
// "udp-manager-v6") wake at the pace of its 50 ms timers (the packet quota
// refill and each datagram stream's step, served together: 20 a second) or
// less, not every 20 ms (50) nor every millisecond while a connection only
// exists. Each wake-up is one voluntary context switch, and so is each wait
// for a lock and each exchange the pair still makes, so the bound is loose.
// The pair runs in a network namespace of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/thread_switches.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace idle_udp_manager_test {

using namespace daemon_pair;
using namespace std::chrono_literals;

// Per manager thread, above the 20 its timers allow.
constexpr double kMostWakeUpsPerSecond = 35.0;

struct ManagerCount {
  std::string daemon;
  pid_t tid = 0;
  long before = 0;
};

// What went wrong first, or "idle" with the rates seen.
std::string IdleAfterSync(const std::string& transport, const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports, "  \"tunnel_protocols\": \"" + transport + "\",\n");
  const std::string payload = RandomBytes(256 << 10, 5);
  {
    std::ofstream file(pair.a.folder() + "/data.bin", std::ios::binary);
    file << payload;
  }
  const FolderSnapshot start = FolderSnapshot::Of(pair.a.folder());
  if (!pair.a.Start() || !pair.b.Start()) return pair.Fail("a daemon did not start");
  if (!WaitUntil([&] { return FolderSnapshot::Of(pair.b.folder()) == start; }, 150s)) {
    return pair.Fail("the file did not reach b");
  }
  // Both ends done with the transfer's last acknowledgements.
  std::this_thread::sleep_for(2s);

  std::vector<ManagerCount> managers;
  for (DaemonNode* node : {&pair.a, &pair.b}) {
    for (const char* name : {"udp-manager-v4", "udp-manager-v6"}) {
      for (const pid_t tid : ThreadsNamed(node->pid(), name)) {
        const std::optional<long> switches = VoluntarySwitches(node->pid(), tid);
        if (switches) managers.push_back({node->name() + " " + name, tid, *switches});
      }
    }
  }
  if (managers.empty()) return pair.Fail("no thread of either daemon is named as a UDP manager");
  const auto measured_from = std::chrono::steady_clock::now();
  // The window measured: the pair is left alone for it.
  std::this_thread::sleep_for(8s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
  std::string rates;
  std::string busy;
  for (const ManagerCount& manager : managers) {
    const pid_t pid = manager.daemon[0] == 'a' ? pair.a.pid() : pair.b.pid();
    const std::optional<long> after = VoluntarySwitches(pid, manager.tid);
    if (!after) return pair.Fail(manager.daemon + " ended while idle");
    const double per_second = static_cast<double>(*after - manager.before) / seconds;
    rates += " " + manager.daemon + " " + std::to_string(per_second);
    if (per_second >= kMostWakeUpsPerSecond) busy += " " + manager.daemon;
  }
  // Still connected and serving: a change made now still crosses.
  {
    std::ofstream file(pair.a.folder() + "/later.txt");
    file << "after the idle span";
  }
  const FolderSnapshot later = FolderSnapshot::Of(pair.a.folder());
  if (!WaitUntil([&] { return FolderSnapshot::Of(pair.b.folder()) == later; }, 150s)) {
    return pair.Fail("a change after the idle span did not reach b");
  }
  if (!pair.a.Stop() || !pair.b.Stop()) return pair.Fail("a daemon did not stop with status 0 on SIGTERM");
  if (!busy.empty()) return "wake-ups per second:" + rates + "; too many on" + busy;
  return "idle";
}

class IdleUdpManagerThreadTest : public testing::TestWithParam<std::string> {};

TEST_P(IdleUdpManagerThreadTest, AnIdlePairsManagersWakeAtTheirTimersPace) {
  const std::string transport = GetParam();
  ExpectPairStory([&](const TempDir& dir, const std::string& secret) { return IdleAfterSync(transport, dir, secret); },
                  "idle");
}

INSTANTIATE_TEST_SUITE_P(Transports, IdleUdpManagerThreadTest, testing::Values("utp", "utp2"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace idle_udp_manager_test
}  // namespace zuza
