// Two daemons run whole, each managed by a stand-in console of its own whose
// policy holds a workflow run and its transfer of one folder key, with the
// other daemon's listening port as the only known host. The console of A
// sends "sendfiles" of a directory with the read-write secret, the console
// of B "recvfiles" into an empty directory with the read-only one: B ends
// with A's files, and both reply with the same folder hash. Both run in a
// network namespace of the test's own (no LAN search, tracker, relay or port
// mapping).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "codec/benc_dict.h"
#include "daemon/daemon_node.h"
#include "identity/vavo_secret.h"
#include "management_agent/console_stand_in.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/json_dict.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

using namespace daemon_pair;

// The console's policy: the workflow run "run-1" and its transfer of the
// secret's folder, whose known host is the port.
std::string WorkflowPolicy(const std::string& secret, int other_port) {
  return R"({"m":"policy","id":1,"folders":{"items":[)"
         R"({"type":"workflowJob","id":"job-1","workflowRunId":"run-1","secret":")" +
         secret +
         R"("},)"
         R"({"type":"workflowTransfer","workflowTransferId":"run-1","secret":")" +
         secret +
         R"(",)"
         R"("preferences":{"vavo_level":0,"folder_defaults.use_tracker":false,"folder_defaults.use_relay":false,)"
         R"("folder_defaults.lan_discovery_mode":0,"folder_defaults.known_hosts":"127.0.0.1:)" +
         std::to_string(other_port) + R"("}}]}})";
}

std::string SyncCommand(const std::string& cmd, const char* secret_key, const std::string& secret,
                        const std::string& location) {
  return R"({"m":"vostrelCpu","cmd":")" + cmd + R"(","id":{"job":"run-1","n":1},"opts":{")" + secret_key +
         R"(":")" + secret + R"(","location":")" + location + R"("}})";
}

// The reply to the command, once the console has it; a few of the
// console's bounded waits, for a folder to index and travel.
std::optional<std::string> ReplyOf(ConsoleStandIn& console) {
  std::optional<std::string> reply;
  const auto arrived = [&] {
    for (const ConsoleStandIn::Message& message : console.received()) {
      if (message.json.find(R"("reqId")") != std::string::npos) reply = message.json;
    }
    return reply.has_value();
  };
  for (int wait = 0; wait < 4 && !console.WaitFor(arrived); ++wait) {
  }
  return reply;
}

bool IsUpperHexHash(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string SendAndReceive(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  std::shared_ptr<VavoSecret> read_only = VavoSecret::Create(secret);
  if (!read_only || !read_only->MakeReadOnly()) return "no read-only secret";
  const std::string ro_secret = read_only->GetReadOnlyText();
  ConsoleStandIn console_a;
  ConsoleStandIn console_b;
  const auto managed_by = [](const ConsoleStandIn& console) {
    return "  \"management_server\": {\"host\": \"" + console.address() + "\"},\n";
  };
  DaemonNode a(dir, "a", secret, ports->first, ports->second, managed_by(console_a));
  DaemonNode b(dir, "b", secret, ports->second, ports->first, managed_by(console_b));
  a.SetNoConfiguredFolders();
  b.SetNoConfiguredFolders();
  const std::string source = dir.MakeDirs("a/send");
  const std::string target = dir.MakeDirs("b/receive");
  dir.MakeDirs("a/send/sub");
  dir.WriteFile("a/send/one.txt", "the first file");
  dir.WriteFile("a/send/sub/two.bin", std::string(300000, 'x') + "end");
  const auto fail = [&](const std::string& what) {
    a.Stop();
    b.Stop();
    return what + "\n--- a:\n" + a.Log() + "\n--- b:\n" + b.Log();
  };
  if (!a.Start() || !b.Start()) return fail("a daemon did not start");
  for (auto [console, node] : {std::pair{&console_a, &a}, std::pair{&console_b, &b}}) {
    if (!console->WaitForMessages(1)) return fail(node->name() + " did not introduce itself");
    const bool sender = node == &a;
    if (!console->Send(R"({"m":"status","subsystem":"auth","status":"approved"})") ||
        !console->Send(WorkflowPolicy(sender ? secret : ro_secret, sender ? ports->second : ports->first)) ||
        !console->Send(sender ? SyncCommand("sendfiles", "rw_secret", secret, source)
                              : SyncCommand("recvfiles", "ro_secret", ro_secret, target))) {
      return fail("the console of " + node->name() + " lost its connection");
    }
  }
  const std::optional<std::string> sent = ReplyOf(console_a);
  if (!sent) return fail("no reply to sendfiles");
  const std::optional<std::string> received = ReplyOf(console_b);
  if (!received) return fail("no reply to recvfiles");
  for (const std::string& reply : {*sent, *received}) {
    const BencodedDict dict = JsonDict(reply);
    if (!IsUpperHexHash(dict.GetString("value"))) return fail("not a hash reply: " + reply);
  }
  // The same tree on both sides.
  if (JsonDict(*sent).GetString("value") != JsonDict(*received).GetString("value"))
    return fail("the hashes differ: " + *sent + " " + *received);
  for (const char* name : {"one.txt", "sub/two.bin"}) {
    const std::string copy = target + "/" + name;
    if (!EntryExists(copy) || ContentsOf(copy) != ContentsOf(source + "/" + name))
      return fail(std::string(name) + " differs on b");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "received";
}

TEST(AgentSyncCommandsTest, AFolderSentByOneDaemonIsReceivedByTheOther) {
  ExpectPairStory(SendAndReceive, "received");
}

}  // namespace
}  // namespace zuza
