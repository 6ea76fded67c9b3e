// Two daemons run whole, each managed by a stand-in console of its own that
// approves it and sends a policy naming one folder of one secret, with the
// other daemon's listening port as its only known host: the folders the
// policies make find each other and a file written on one device arrives on
// the other. Both run in a network namespace of the test's own (no LAN
// search, tracker, relay or port mapping).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemon/daemon_node.h"
#include "management_agent/console_stand_in.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

using namespace daemon_pair;

constexpr std::chrono::seconds kArrival(60);

// The console's policy: one folder at the path whose known host is the port.
std::string FolderPolicy(const std::string& secret, const std::string& path, int other_port) {
  return R"({"m":"policy","id":1,"folders":{"items":[{"id":"shared","secret":")" + secret + R"(","name":"shared",)"
         R"("path":")" + path + R"(","preferences":{"vavo_level":0,"folder_defaults.use_tracker":false,)"
         R"("folder_defaults.use_relay":false,"folder_defaults.lan_discovery_mode":0,)"
         R"("folder_defaults.known_hosts":"127.0.0.1:)" + std::to_string(other_port) + R"("}}]}})";
}

std::string ManagedPair(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  ConsoleStandIn console_a;
  ConsoleStandIn console_b;
  const auto managed_by = [](const ConsoleStandIn& console) {
    return "  \"management_server\": {\"host\": \"" + console.address() + "\"},\n";
  };
  DaemonNode a(dir, "a", secret, ports->first, ports->second, managed_by(console_a));
  DaemonNode b(dir, "b", secret, ports->second, ports->first, managed_by(console_b));
  a.SetNoConfiguredFolders();
  b.SetNoConfiguredFolders();
  const auto fail = [&](const std::string& what) {
    a.Stop();
    b.Stop();
    return what + "\n--- a:\n" + a.Log() + "\n--- b:\n" + b.Log();
  };
  if (!a.Start() || !b.Start()) return fail("a daemon did not start");
  for (auto [console, node] : {std::pair{&console_a, &a}, std::pair{&console_b, &b}}) {
    if (!console->WaitForMessages(1)) return fail(node->name() + " did not introduce itself");
    if (!console->Send(R"({"m":"status","subsystem":"auth","status":"approved"})") ||
        !console->Send(FolderPolicy(secret, node->folder(), node == &a ? ports->second : ports->first))) {
      return fail("the console of " + node->name() + " lost its connection");
    }
  }
  if (!a.WaitForPeer(b.id())) return fail("a did not find b");
  dir.WriteFile("a/folder/from-a.txt", "written on a");
  const std::string arrived = b.folder() + "/from-a.txt";
  if (!WaitUntil([&] { return EntryExists(arrived) && ContentsOf(arrived) == "written on a"; }, kArrival))
    return fail("the file did not arrive on b");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "synced";
}

TEST(AgentDaemonPairTest, FoldersTheConsolesMakeSyncBetweenTwoDaemons) { ExpectPairStory(ManagedPair, "synced"); }

}  // namespace
}  // namespace zuza
