// Two daemons run whole, each managed by a stand-in console of its own whose
// policy holds a workflow run and its transfer of one folder key, with the
// other daemon's listening port as the only known host. The console of A
// sends with the read-write secret ("sendfiles" of a directory or of a
// single file, "stopsending"), the console of B receives with the read-only
// one ("recvfiles" into an empty directory, "checkrecv"). Both run in a
// network namespace of the test's own (no LAN search, tracker, relay or port
// mapping).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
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

// Command n of the run; extra: more members of "opts", each with a leading
// comma.
std::string SyncCommand(const std::string& cmd, int n, const char* secret_key, const std::string& secret,
                        const std::string& location, const std::string& extra = "") {
  return R"({"m":"vostrelCpu","cmd":")" + cmd + R"(","id":{"job":"run-1","n":)" + std::to_string(n) +
         R"(},"opts":{")" + secret_key + R"(":")" + secret + R"(","location":")" + location + "\"" + extra + "}}";
}

bool IsUpperHexHash(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A sending daemon A and a receiving daemon B, each with its console.
class ManagedDaemons {
 public:
  ManagedDaemons(const TempDir& dir, const std::string& secret, std::pair<int, int> ports)
      : secret_(secret),
        ports_(ports),
        a_(dir, "a", secret, ports.first, ports.second, ManagedBy(console_a_)),
        b_(dir, "b", secret, ports.second, ports.first, ManagedBy(console_b_)) {
    a_.SetNoConfiguredFolders();
    b_.SetNoConfiguredFolders();
    std::shared_ptr<VavoSecret> read_only = VavoSecret::Create(secret);
    if (read_only && read_only->MakeReadOnly()) ro_secret_ = read_only->GetReadOnlyText();
  }

  // Both daemons run, approved by their consoles, with their policies.
  std::optional<std::string> Start() {
    if (ro_secret_.empty()) return "no read-only secret";
    if (!a_.Start() || !b_.Start()) return Fail("a daemon did not start");
    for (auto [console, node] : {std::pair{&console_a_, &a_}, std::pair{&console_b_, &b_}}) {
      if (!console->WaitForMessages(1)) return Fail(node->name() + " did not introduce itself");
      const bool sender = node == &a_;
      if (!console->Send(R"({"m":"status","subsystem":"auth","status":"approved"})") ||
          !console->Send(WorkflowPolicy(sender ? secret_ : ro_secret_, sender ? ports_.second : ports_.first))) {
        return Fail("the console of " + node->name() + " lost its connection");
      }
    }
    return std::nullopt;
  }

  // Command n to A with the read-write secret, or to B with the read-only
  // one; false when the console lost its connection.
  bool ToA(const std::string& cmd, int n, const std::string& location, const std::string& extra = "") {
    return console_a_.Send(SyncCommand(cmd, n, "rw_secret", secret_, location, extra));
  }
  bool ToB(const std::string& cmd, int n, const std::string& location, const std::string& extra = "") {
    return console_b_.Send(SyncCommand(cmd, n, "ro_secret", ro_secret_, location, extra));
  }

  // The reply to command n, once the console has it; a few of the console's
  // bounded waits, for a folder to index and travel. A receive often
  // replies only at its task's retest, 61 seconds after its last test: the
  // folder counts as busy until the next statistics pass after the last
  // download, and nothing tests it again at that pass. On busy cores the
  // exchange may end just after a retest, so the waits cover two more.
  static std::optional<BencodedDict> ReplyTo(ConsoleStandIn& console, int n) {
    std::optional<BencodedDict> reply;
    const auto arrived = [&] {
      reply = ReplySoFar(console, n);
      return reply.has_value();
    };
    for (int wait = 0; wait < 8 && !console.WaitFor(arrived); ++wait) {
    }
    return reply;
  }
  // The reply to command n among the messages the console has now.
  static std::optional<BencodedDict> ReplySoFar(const ConsoleStandIn& console, int n) {
    for (const ConsoleStandIn::Message& message : console.received()) {
      if (message.json.find(R"("reqId")") == std::string::npos) continue;
      BencodedDict dict = JsonDict(message.json);
      const BencodedDict* id = dict.GetDictConst("reqId");
      if (id && id->GetInt("n") == n) return dict;
    }
    return std::nullopt;
  }
  std::optional<BencodedDict> ReplyOfA(int n) { return ReplyTo(console_a_, n); }
  std::optional<BencodedDict> ReplyOfB(int n) { return ReplyTo(console_b_, n); }
  // Replies leave a daemon in the order of their commands.
  bool AHasRepliedTo(int n) const { return ReplySoFar(console_a_, n).has_value(); }

  // Stops both; what went wrong, with both logs.
  std::string Fail(const std::string& what) {
    a_.Stop();
    b_.Stop();
    return what + "\n--- a:\n" + a_.Log() + "\n--- b:\n" + b_.Log();
  }
  bool Stop() { return a_.Stop() && b_.Stop(); }

  DaemonNode& a() { return a_; }
  DaemonNode& b() { return b_; }

 private:
  static std::string ManagedBy(const ConsoleStandIn& console) {
    return "  \"management_server\": {\"host\": \"" + console.address() + "\"},\n";
  }

  const std::string secret_;
  std::string ro_secret_;
  const std::pair<int, int> ports_;
  ConsoleStandIn console_a_;
  ConsoleStandIn console_b_;
  DaemonNode a_;
  DaemonNode b_;
};

// The hash both sides replied with, or none (with the reason in *failure)
// when either reply is missing, not a hash, or they differ.
std::optional<std::string> SameHash(const std::optional<BencodedDict>& sent,
                                    const std::optional<BencodedDict>& received, std::string* failure) {
  if (!sent || !received) {
    *failure = sent ? "no reply to recvfiles" : "no reply to sendfiles";
    return std::nullopt;
  }
  const std::string hash = sent->GetString("value");
  if (!IsUpperHexHash(hash) || received->GetString("value") != hash) {
    *failure = "not the same hash: " + sent->ToJson() + " " + received->ToJson();
    return std::nullopt;
  }
  return hash;
}

// A folder sent and received; then, on B, a receive of a file A lacks and
// the two check-receives; on A, a second send of the folder stopped.
std::string SendAndReceiveFolder(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  ManagedDaemons pair(dir, secret, *ports);
  const std::string source = dir.MakeDirs("a/send");
  const std::string target = dir.MakeDirs("b/receive");
  dir.MakeDirs("a/send/sub");
  dir.WriteFile("a/send/one.txt", "the first file");
  dir.WriteFile("a/send/sub/two.bin", std::string(300000, 'x') + "end");
  if (std::optional<std::string> failed = pair.Start()) return *failed;
  if (!pair.ToA("sendfiles", 1, source) || !pair.ToB("recvfiles", 1, target))
    return pair.Fail("a console lost its connection");
  std::string failure;
  const std::optional<std::string> hash = SameHash(pair.ReplyOfA(1), pair.ReplyOfB(1), &failure);
  if (!hash) return pair.Fail(failure);
  for (const char* name : {"one.txt", "sub/two.bin"}) {
    const std::string copy = target + "/" + name;
    if (!EntryExists(copy) || ContentsOf(copy) != ContentsOf(source + "/" + name))
      return pair.Fail(std::string(name) + " differs on b");
  }

  // B's folder knows A's tree by now: the listed path A lacks fails at once.
  if (!pair.ToB("recvfiles", 2, target, R"(,"files":["one.txt","absent.txt"])"))
    return pair.Fail("b's console lost its connection");
  const std::optional<BencodedDict> absent = pair.ReplyOfB(2);
  if (!absent || absent->GetString("error") != "Files are unavailable on remote peer: absent.txt")
    return pair.Fail("not the missing file's error: " + (absent ? absent->ToJson() : "none"));

  // An idle folder is checked at once, then removed; the next check makes
  // it again and answers as asked.
  if (!pair.ToB("checkrecv", 3, target)) return pair.Fail("b's console lost its connection");
  const std::optional<BencodedDict> checked = pair.ReplyOfB(3);
  const BencodedDict* value = checked ? checked->GetDictConst("value") : nullptr;
  if (!value || value->Size() != 2 || value->GetString("hash") != *hash || value->GetString("location") != target)
    return pair.Fail("not hash and location: " + (checked ? checked->ToJson() : "none"));
  if (LinesWithAll(pair.b().Log(), 0, {"Check recv found folder id=", "is idle, removing and completing"}) != 1)
    return pair.Fail("the check did not remove its folder");
  if (!pair.ToB("checkrecv", 4, target, R"(,"response":{"missingFiles":1})"))
    return pair.Fail("b's console lost its connection");
  const std::optional<BencodedDict> missing = pair.ReplyOfB(4);
  value = missing ? missing->GetDictConst("value") : nullptr;
  // The folder made again may be idle before it knows any file: its hash
  // may still be empty then.
  const BencEntity* made_hash = value ? value->Find("hash") : nullptr;
  if (!value || value->Size() != 2 || !made_hash || !made_hash->IsString() || !value->GetListConst("missingFiles"))
    return pair.Fail("not hash and missing files: " + (missing ? missing->ToJson() : "none"));

  // A send whose hash stays is in progress until it is stopped; a second
  // stop finds none.
  if (!pair.ToA("sendfiles", 2, source) || !pair.ToA("stopsending", 3, source) ||
      !pair.ToA("stopsending", 4, source)) {
    return pair.Fail("a's console lost its connection");
  }
  const std::optional<BencodedDict> stopped = pair.ReplyOfA(3);
  if (!stopped || stopped->GetDictConst("value") == nullptr ||
      stopped->GetDictConst("value")->ToJson() != R"({"stoppedSend":{"job":"run-1","n":2}})")
    return pair.Fail("not the stopped send: " + (stopped ? stopped->ToJson() : "none"));
  const std::optional<BencodedDict> none = pair.ReplyOfA(4);
  if (!none || none->GetString("error") != "no send operation in progress")
    return pair.Fail("a second stop found a send: " + (none ? none->ToJson() : "none"));
  if (pair.AHasRepliedTo(2)) return pair.Fail("the stopped send replied");
  if (!pair.Stop()) return pair.Fail("a daemon did not stop on SIGTERM");
  return "received";
}

TEST(AgentSyncCommandsTest, AFolderSentIsReceivedCheckedAndItsNextSendStopped) {
  ExpectPairStory(SendAndReceiveFolder, "received");
}

// A single file sent as a virtual folder arrives under its own name; the
// send hands the file to its folder a bounded number of times.
std::string SendAndReceiveFile(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  ManagedDaemons pair(dir, secret, *ports);
  dir.MakeDirs("a/send");
  const std::string file = dir.WriteFile("a/send/report.bin", std::string(200000, 'r') + "end");
  dir.WriteFile("a/send/other.txt", "not sent");
  const std::string target = dir.MakeDirs("b/receive");
  if (std::optional<std::string> failed = pair.Start()) return *failed;
  if (!pair.ToA("sendfiles", 1, file) || !pair.ToB("recvfiles", 1, target))
    return pair.Fail("a console lost its connection");
  std::string failure;
  if (!SameHash(pair.ReplyOfA(1), pair.ReplyOfB(1), &failure)) return pair.Fail(failure);
  const std::string copy = target + "/report.bin";
  if (!EntryExists(copy) || ContentsOf(copy) != ContentsOf(file)) return pair.Fail("the file differs on b");
  if (EntryExists(target + "/other.txt")) return pair.Fail("a file that was not sent arrived");
  // Every idle report of the folder hands the file over again: a few,
  // never a hand-over that raises the next report.
  const size_t added = LinesWithAll(pair.a().Log(), 0, {"add file with path " + file + " as report.bin"});
  if (added == 0 || added > 8) return pair.Fail("the file was added " + std::to_string(added) + " times");
  if (!pair.Stop()) return pair.Fail("a daemon did not stop on SIGTERM");
  return "received";
}

TEST(AgentSyncCommandsTest, ASingleFileSentIsReceivedUnderItsName) {
  ExpectPairStory(SendAndReceiveFile, "received");
}

}  // namespace
}  // namespace zuza
