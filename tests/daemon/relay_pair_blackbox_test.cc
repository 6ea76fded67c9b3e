// Two daemons run whole in a network namespace of the test's own, allowed
// no tunnel but through a relay server: a tracker stand-in tells each the
// other's id, and a relay stand-in forwards their streams. Files made on
// either reach the other byte for byte; with plain LAN data allowed and
// every address local, the relay still sees none of the files' bytes; and
// once the relay dies and comes back, the next attempt reconnects and
// syncing goes on.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/tracker_stand_in.h"
#include "support/background_program.h"
#include "support/relay_stand_in.h"
#include "support/temp_dir.h"

namespace zuza {
namespace relay_pair_test {

using namespace daemon_pair;

// Start-up, the tracker's answer, the relay's first attempt after its
// delay, and the first sync in a sanitizer build on a busy machine.
constexpr std::chrono::seconds kArrive(180);

// True when some 64-byte piece of the bytes, at a few places, is in text.
bool ShowsAnyPiece(const std::string& text, const std::string& bytes) {
  for (size_t at : {size_t{0}, bytes.size() / 3, bytes.size() - 64}) {
    if (text.find(bytes.substr(at, 64)) != std::string::npos) return true;
  }
  return false;
}

bool Arrived(const DaemonNode& from, const DaemonNode& to, const std::string& name) {
  return WaitUntil(
      [&] {
        const FileState on_from = StateOf(from.folder() + "/" + name);
        const FileState on_to = StateOf(to.folder() + "/" + name);
        return on_from.exists && on_to.exists && on_to.sha256 == on_from.sha256;
      },
      kArrive);
}

// What went wrong first, with both logs, or "synced through the relay".
std::string RunRelayed(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  TrackerStandIn tracker;
  auto relay = std::make_unique<RelayStandIn>();
  if (tracker.port() == 0 || relay->port() == 0) return "a stand-in could not listen";
  const uint16_t relay_port = relay->port();
  const std::string relay_address = "127.0.0.1:" + std::to_string(relay_port);
  const std::string settings = "  \"tunnel_protocols\": \"relay\",\n  \"lan_encrypt_data\": false,\n"
                               "  \"folder_config\": {\"trackers\": [{\"addr\": \"127.0.0.1:" +
                               std::to_string(tracker.port()) + "\"}], \"relays\": [{\"addr\": \"" + relay_address +
                               "\"}]},\n";
  DaemonPair pair(dir, secret, *ports, settings);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  for (DaemonNode* node : {&a, &b}) {
    node->SetFinding(true);
    node->SetLanSearch(false);
  }

  const std::string from_a = RandomBytes(300000, 1);
  const std::string from_b = RandomBytes(300000, 2);
  dir.WriteFile("a/folder/from-a.bin", from_a);
  dir.WriteFile("b/folder/from-b.bin", from_b);
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  if (!Arrived(a, b, "from-a.bin")) return fail("from-a.bin did not reach b");
  if (!Arrived(b, a, "from-b.bin")) return fail("from-b.bin did not reach a");
  for (const DaemonNode* node : {&a, &b}) {
    if (LinesWithAll(node->Log(), 0, {"Got tunnel[", "/RELAY"}) == 0) return fail(node->name() + " has no relay tunnel");
    if (LinesWithAll(node->Log(), 0, {"Relay: created relay[" + relay_address + "] connection"}) == 0) {
      return fail(node->name() + " made no relay connection");
    }
  }
  const std::string carried = relay->forwarded_payloads();
  if (carried.size() < from_a.size() + from_b.size()) return fail("the relay carried less than both files");
  if (ShowsAnyPiece(carried, from_a) || ShowsAnyPiece(carried, from_b)) return fail("the relay saw file bytes");

  // The relay dies: every stream through it fails with the connection.
  const size_t a_before = a.Log().size();
  const size_t b_before = b.Log().size();
  relay->Kill();
  relay.reset();
  const std::string lost = "Relay: Connection to the relay[" + relay_address + "] has been lost (";
  for (const auto& [found, logged] : {std::pair{&a, a_before}, std::pair{&b, b_before}}) {
    // The waits' lambdas capture them: a structured binding is no variable
    // to clang 14's captures.
    DaemonNode* const node = found;
    const size_t offset = logged;
    if (!WaitUntil([&] { return LinesWithAll(node->Log(), offset, {lost}) > 0; }, kFind)) {
      return fail(node->name() + " did not notice the relay gone");
    }
    if (LinesWithAll(node->Log(), offset, {lost + "SE_NO_ERROR"}) > 0) {
      return fail(node->name() + " lost the relay without an error");
    }
    // The tunnel over the stream ends with the connection's error too.
    if (!WaitUntil([&] { return LinesWithAll(node->Log(), offset, {"Lost best tunnel[", "/RELAY - error: SE_NET_"}) > 0; },
                   kFind)) {
      return fail(node->name() + " did not lose its relay tunnel with an error");
    }
  }

  // It comes back on the same port: the next attempt reconnects.
  relay = std::make_unique<RelayStandIn>(relay_port);
  if (relay->port() != relay_port) return fail("the relay could not listen again");
  dir.WriteFile("a/folder/after.bin", RandomBytes(100000, 3));
  if (!Arrived(a, b, "after.bin")) return fail("after.bin did not reach b through the new relay");
  if (relay->hellos() < 2) return fail("not both daemons said hello to the new relay");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "synced through the relay";
}

TEST(RelayPairTest, DaemonsThatMeetOnlyThroughARelaySyncEncryptedAndReconnectAfterItDies) {
  ExpectPairStory(RunRelayed, "synced through the relay");
}

}  // namespace relay_pair_test
}  // namespace zuza
