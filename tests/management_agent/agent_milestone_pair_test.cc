// Whole daemons managed by a console program: each daemon's vavo.conf names
// the console, which approves it and sends it a policy of one folder "f1"
// (of one secret on both) and one transfer job "j1" (sending on a, receiving
// on b). Everything runs in a network namespace of the test's own; the
// configuration file turns the tracker, the relay, the LAN search and port
// mapping off and names the other daemon's port as the only known host,
// settings a policy that leaves them out keeps.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "crypto/hash.h"
#include "daemon/daemon_node.h"
#include "files/file_ops.h"
#include "identity/vavo_secret.h"
#include "management_agent/console_program.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/json_dict.h"
#include "support/network_namespace_test.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {
namespace agent_milestone {

using daemon_pair::DaemonNode;

constexpr std::chrono::seconds kSync(120);
constexpr int kEventStartup = 1;
constexpr int kEventApplyPolicy = 3;
constexpr int kEventFolderAdded = 12;
constexpr int kEventFileDownloaded = 38;

std::string Sha256Of(const std::string& path) {
  const std::string contents = ContentsOf(path);
  std::unique_ptr<BaseHash> hash = CreateSha2Hash();
  hash->Update(ByteVector(reinterpret_cast<const uint8_t*>(contents.data()), contents.size()));
  const ByteVector digest = hash->Final();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The files of both paths (relative names) have the same SHA-256 each.
bool SameFiles(const std::string& from, const std::string& to, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!EntryExists(to + "/" + name) || Sha256Of(from + "/" + name) != Sha256Of(to + "/" + name))
      return false;
  }
  return true;
}

// The transfers a "get_detailed_info" reply lists, by id.
std::vector<BencodedDict> DetailedTransfers(const BencodedDict& reply) {
  const BencodedDict info = JsonDict(reply.GetString("info"));
  std::vector<BencodedDict> transfers;
  const BencodedList* list = info.GetListConst("transfers");
  for (size_t i = 0; list && i < list->Size(); ++i) {
    if (const BencodedDict* transfer = list->GetDictConst(i)) transfers.push_back(*transfer);
  }
  return transfers;
}

// One daemon and the console that manages it.
struct Managed {
  Managed(const TempDir& dir, const std::string& name, int port, int other_port)
      : node(dir, name, "", port, other_port, Settings(console, dir, name, other_port)) {
    node.SetNoConfiguredFolders();
    node.SetNoDeviceName();
    f1 = dir.MakeDirs(name + "/f1");
    j1 = dir.MakeDirs(name + "/j1");
  }

  static std::string Settings(const ConsoleProgram& console, const TempDir& dir, const std::string& name,
                              int other_port) {
    return ManagedDaemonSettings(console, dir.Path(name + "/managed")) +
           "  \"folder_defaults.known_hosts\": \"127.0.0.1:" + std::to_string(other_port) + "\",\n";
  }

  // The policy: f1 of the folder secret and j1 of the job secret, at this
  // daemon's paths.
  std::string Policy(const std::string& folder_secret, const std::string& job_secret, int id = 1) const {
    return R"({"m":"policy","id":)" + std::to_string(id) +
           R"(,"advanced_settings":{"events_logging_level":5,"mc_events_send_interval":1},)"
           R"("folders":{"items":[{"id":"f1","type":"vavo","secret":")" +
           folder_secret + R"(","name":"f1","path":")" + f1 +
           R"("},{"id":"j1","type":"transfer","secret":")" + job_secret + R"(","name":"j1","path":")" + j1 +
           R"("}]}})";
  }

  ConsoleProgram console;
  DaemonNode node;
  std::string f1;
  std::string j1;
};

class AgentMilestoneTest : public NetworkNamespaceTest {
 protected:
  void SetUp() override {
    NetworkNamespaceTest::SetUp();
    if (IsSkipped()) return;
    const std::optional<std::pair<int, int>> ports = daemon_pair::TwoFreeLoopbackPorts();
    ASSERT_TRUE(ports);
    a_ = std::make_unique<Managed>(dir_, "a", ports->first, ports->second);
    b_ = std::make_unique<Managed>(dir_, "b", ports->second, ports->first);
  }

  void TearDown() override {
    for (Managed* managed : {a_.get(), b_.get()}) {
      if (managed) {
        EXPECT_TRUE(managed->node.Stop()) << managed->node.Log();
      }
    }
  }

  // Starts the daemon and waits for it to introduce itself on a new
  // connection; the console then approves it.
  void StartApproved(Managed& managed) {
    const size_t introduced = managed.console.introductions().size();
    ASSERT_TRUE(managed.node.Start()) << managed.node.Log();
    ASSERT_TRUE(managed.console.WaitFor([&] { return managed.console.introductions().size() > introduced; }))
        << managed.node.Log();
    ASSERT_TRUE(managed.console.Approve());
  }

  // Approved, then given its policy: a's of the job's read/write secret,
  // b's of its read-only one; waits until a status report names the policy
  // and both shares.
  void StartManaged(Managed& managed) {
    ASSERT_NO_FATAL_FAILURE(StartApproved(managed));
    const std::string job_secret = &managed == a_.get() ? job_secret_ : ReadOnlyOf(job_secret_);
    ASSERT_TRUE(managed.console.Send(managed.Policy(folder_secret_, job_secret)));
    ASSERT_TRUE(managed.console.WaitFor([&] {
      return managed.console.policy_id() == 1 && managed.console.share("f1") && managed.console.share("j1");
    })) << managed.node.Log();
  }

  void WriteFiles() {
    dir_.MakeDirs("a/f1/sub");
    dir_.WriteFile("a/f1/one.txt", "the first file of f1");
    dir_.WriteFile("a/f1/sub/two.bin", std::string(200000, 'z') + "end");
    dir_.WriteFile("a/j1/job.txt", "what the job delivers");
  }

  // The job's state as the daemon's detailed report tells it; empty when
  // it lists no such job.
  std::string JobState(Managed& managed, const std::string& id) {
    const std::optional<BencodedDict> reply =
        managed.console.Act("get_detailed_info", "info-" + std::to_string(++tokens_));
    if (!reply) return std::string();
    for (const BencodedDict& transfer : DetailedTransfers(*reply)) {
      if (transfer.GetString("id") == id) return transfer.GetString("state");
    }
    return std::string();
  }
  bool WaitForJobState(Managed& managed, const std::string& id, const std::string& state) {
    return WaitUntil(
        daemon_pair::Seldom([&] { return JobState(managed, id) == state; }, std::chrono::seconds(1)), kSync);
  }

  // Both daemons' logs, for a failure's message.
  std::string Logs() const { return "\n--- a:\n" + a_->node.Log() + "\n--- b:\n" + b_->node.Log(); }

  static std::string ReadOnlyOf(const std::string& secret) {
    return VavoSecret::Create(secret)->GetReadOnlyText();
  }

  static std::vector<std::string> Describe(const std::vector<ConsoleProgram::Event>& events) {
    std::vector<std::string> lines;
    for (const ConsoleProgram::Event& event : events) {
      lines.push_back(std::to_string(event.id) + " " + std::to_string(event.type) + " " + event.text);
    }
    return lines;
  }
  // The events' ids follow one another without a gap.
  static bool Consecutive(const std::vector<ConsoleProgram::Event>& events) {
    for (size_t i = 1; i < events.size(); ++i) {
      if (events[i].id != events[0].id + static_cast<int64_t>(i)) return false;
    }
    return true;
  }
  // An event of the type whose text begins with the given one, of an id
  // above after.
  static bool HasEvent(const std::vector<ConsoleProgram::Event>& events, int type, const std::string& text,
                       int64_t after = -1) {
    return std::any_of(events.begin(), events.end(), [&](const ConsoleProgram::Event& event) {
      return event.type == type && event.text.starts_with(text) && event.id > after;
    });
  }

  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.MakeDirs("home").c_str()};
  ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF"};
  ScopedEnv debug_features_{"QUORVIK_VAVO_DEBUG_FEATURES", nullptr};
  const std::string folder_secret_ = VavoSecret::GenerateReadWrite().value_or("");
  const std::string job_secret_ = VavoSecret::GenerateReadWrite().value_or("");
  std::unique_ptr<Managed> a_;
  std::unique_ptr<Managed> b_;
  int tokens_ = 0;
};

TEST_F(AgentMilestoneTest, ApprovedDaemonsSyncTheirFolderAndTheConsoleCompletesTheJob) {
  WriteFiles();
  ASSERT_NO_FATAL_FAILURE(StartManaged(*a_));
  ASSERT_NO_FATAL_FAILURE(StartManaged(*b_));
  for (Managed* managed : {a_.get(), b_.get()}) {
    EXPECT_EQ(managed->console.policy_id(), 1);
    EXPECT_TRUE(managed->console.share("f1"));
    EXPECT_TRUE(managed->console.share("j1"));
  }
  const auto synced = [&] { return SameFiles(a_->f1, b_->f1, {"one.txt", "sub/two.bin"}); };
  EXPECT_TRUE(WaitUntil(synced, kSync)) << Logs();

  ASSERT_TRUE(WaitForJobState(*b_, "j1", "SEEDING")) << b_->node.Log();
  EXPECT_TRUE(SameFiles(a_->j1, b_->j1, {"job.txt"}));
  ASSERT_TRUE(b_->console.SendEvent("transfer_completed", "j1"));
  EXPECT_TRUE(WaitForJobState(*b_, "j1", "COMPLETED")) << Logs();
  // The console hears of it: the job's finish time is set.
  EXPECT_TRUE(b_->console.WaitFor([&] {
    const std::optional<BencodedDict> job = b_->console.share("j1");
    return job && job->GetInt64("finish_time") > 0;
  })) << b_->console.share("j1").value_or(BencodedDict()).ToJson()
      << Logs();
}

TEST_F(AgentMilestoneTest, EventsArriveNumberedInTurnAndTheNumberingOutlivesARestart) {
  WriteFiles();
  ASSERT_NO_FATAL_FAILURE(StartManaged(*a_));
  ASSERT_NO_FATAL_FAILURE(StartManaged(*b_));
  ConsoleProgram& console = b_->console;
  ASSERT_TRUE(console.WaitFor([&] {
    const std::vector<ConsoleProgram::Event> events = console.events();
    return HasEvent(events, kEventStartup, "Startup") && HasEvent(events, kEventFolderAdded, "Added") &&
           HasEvent(events, kEventApplyPolicy, "Apply policy") &&
           HasEvent(events, kEventFileDownloaded, "Downloaded");
  })) << ::testing::PrintToString(Describe(console.events()))
      << b_->node.Log();
  const std::vector<ConsoleProgram::Event> first_run = console.events();
  EXPECT_TRUE(Consecutive(first_run)) << ::testing::PrintToString(Describe(first_run));

  ASSERT_TRUE(b_->node.Stop()) << b_->node.Log();
  ASSERT_NO_FATAL_FAILURE(StartApproved(*b_));
  // The stored policy is applied again at the start, while the index is
  // still being read: the events of the start come in once it is read,
  // without waiting for another policy.
  const int64_t last = first_run.back().id;
  ASSERT_TRUE(console.WaitFor([&] {
    const std::vector<ConsoleProgram::Event> events = console.events();
    return HasEvent(events, kEventStartup, "Startup", last) &&
           HasEvent(events, kEventApplyPolicy, "Apply policy", last);
  })) << ::testing::PrintToString(Describe(console.events()))
      << b_->node.Log();
  ASSERT_TRUE(console.Send(b_->Policy(folder_secret_, ReadOnlyOf(job_secret_), 2)));
  EXPECT_TRUE(console.WaitFor([&] { return console.policy_id() == 2; })) << b_->node.Log();
  const std::vector<ConsoleProgram::Event> both_runs = console.events();
  EXPECT_TRUE(Consecutive(both_runs)) << ::testing::PrintToString(Describe(both_runs));
}

TEST_F(AgentMilestoneTest, TheConsoleActsOnADaemon) {
  ASSERT_NO_FATAL_FAILURE(StartManaged(*a_));
  ConsoleProgram& console = a_->console;
  dir_.MakeDirs("a/pick/inner");

  const std::optional<BencodedDict> listing =
      console.Act("get_folders_list", "list", R"(,"path":")" + dir_.Path("a/pick") + "\"");
  ASSERT_TRUE(listing);
  const BencodedDict folders = JsonDict(listing->GetString("info"));
  ASSERT_NE(folders.GetListConst("folders"), nullptr) << listing->ToJson();
  EXPECT_NE(folders.GetListConst("folders")->ToJson().find("inner"), std::string::npos) << listing->ToJson();

  const std::string made = dir_.Path("a/pick/made");
  const std::optional<BencodedDict> create =
      console.Act("createDirectory", "mkdir", R"(,"path":")" + made + "\"");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->GetString("info"), "Ok") << create->ToJson();
  EXPECT_TRUE(DirectoryExists(made.c_str()));

  const std::optional<BencodedDict> rename =
      console.Act("set_device_name", "name", R"(,"name":"console-named")");
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->Find("error"), nullptr) << rename->ToJson();
  EXPECT_TRUE(console.WaitFor([&] {
    const std::vector<ConsoleProgram::Introduction> ids = console.introductions();
    return ids.size() >= 2 && ids.back().message.GetString("name") == "console-named";
  }));

  const std::optional<BencodedDict> info = console.Act("get_detailed_info", "info");
  ASSERT_TRUE(info);
  std::set<std::string> ids;
  for (const BencodedDict& transfer : DetailedTransfers(*info)) ids.insert(transfer.GetString("id"));
  EXPECT_EQ(ids, (std::set<std::string>{"f1", "j1"})) << info->ToJson();

  // A session answers with its messages alone.
  ASSERT_TRUE(console.Send(
      R"({"m":"action","action":"sendRealtimeStats","token":"stats","source":"S","interval":1,"duration":2})"));
  EXPECT_TRUE(console.WaitFor([&] {
    for (const BencodedDict& message : console.MessagesOf("rtstats")) {
      if (message.GetString("source") == "S" && !message.GetString("stats").empty()) return true;
    }
    return false;
  }));

  const std::optional<BencodedDict> cancel = console.Cancel("nobody");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->GetString("error"), "Not Found");

  // An action without its token is dropped: the name stays, and the
  // connection too, as the answer to a later cancel shows.
  const size_t connection = console.introductions().back().connection;
  ASSERT_TRUE(console.Send(R"({"m":"action","action":"set_device_name","name":"untokened"})"));
  ASSERT_TRUE(console.Cancel("after"));
  const std::optional<BencodedDict> again = console.Act("get_detailed_info", "info-again");
  ASSERT_TRUE(again);
  EXPECT_EQ(console.introductions().back().message.GetString("name"), "console-named");
  EXPECT_TRUE(console.stand_in().IsOpen(connection));
  EXPECT_EQ(console.stand_in().connections(), connection + 1);
}

TEST_F(AgentMilestoneTest, ARestartedDaemonKeepsItsConsoleAndPolicyAndRefusesAnother) {
  ASSERT_NO_FATAL_FAILURE(StartManaged(*a_));
  ConsoleProgram& console = a_->console;
  const pid_t pid = a_->node.pid();
  const std::string token = console.introductions().front().message.GetString("client_token");
  ASSERT_FALSE(token.empty());
  const size_t log_before = a_->node.Log().size();

  const std::optional<BencodedDict> restart = console.Act("restart", "restart");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->GetString("info"), "Ok") << restart->ToJson();
  // The program that started again introduces itself on a new connection
  // and, trusting the certificate it pinned, reports at once: no approval
  // and no policy come from the console this time.
  ASSERT_TRUE(console.WaitFor([&] { return console.introductions().size() >= 2; })) << a_->node.Log();
  const ConsoleProgram::Introduction again = console.introductions().back();
  EXPECT_EQ(again.connection, 1u);
  EXPECT_EQ(again.message.GetString("client_token"), token);
  EXPECT_EQ(a_->node.pid(), pid);
  EXPECT_EQ(kill(pid, 0), 0);
  const auto reports_on = [&](size_t connection) {
    size_t count = 0;
    for (const ConsoleStandIn::Message& message : console.stand_in().received()) {
      if (message.connection == connection && JsonDict(message.json).GetString("m") == "status") ++count;
    }
    return count;
  };
  ASSERT_TRUE(console.WaitFor([&] { return reports_on(again.connection) > 0; })) << a_->node.Log();
  const std::string log = a_->node.Log().substr(log_before);
  EXPECT_EQ(daemon_pair::LinesWithAll(log, 0, {"PeerID: "}), 1u) << log;
  EXPECT_GE(daemon_pair::LinesWithAll(log, 0, {"Reapplying policy"}), 1u) << log;
  EXPECT_GE(daemon_pair::LinesWithAll(log, 0, {"policy[1] applying - old id: 1, new id: 1"}), 1u) << log;
  EXPECT_EQ(console.policy_id(), 1);
  EXPECT_TRUE(console.share("f1"));
  EXPECT_TRUE(console.share("j1"));

  // Another console at the same address, of another certificate: the
  // daemon started again refuses it in the handshake.
  ASSERT_TRUE(a_->node.Stop()) << a_->node.Log();
  const uint16_t port = console.port();
  console.stand_in().Stop();
  ConsoleProgram impostor(1, port);
  ASSERT_NE(impostor.stand_in().fingerprint(), console.stand_in().fingerprint());
  ASSERT_TRUE(a_->node.Start()) << a_->node.Log();
  EXPECT_TRUE(impostor.WaitFor([&] { return impostor.stand_in().attempts() >= 1; })) << a_->node.Log();
  // The connection ends with the TLS layer's verdict as its error, and the
  // agent's state with it: it never was connected in this run.
  const std::string refused = "reached EOF - error: SE_ENC_PEER_VERIFY_ERROR";
  EXPECT_TRUE(WaitUntil([&] { return daemon_pair::LinesWithAll(a_->node.Log(), 0, {refused}) > 0; }, kSync))
      << a_->node.Log();
  const std::string run = a_->node.Log();
  const size_t verdict = run.find(refused);
  ASSERT_NE(verdict, std::string::npos);
  EXPECT_NE(run.find("certificate verify failed", verdict), std::string::npos);
  EXPECT_NE(run.find("changing state from \"CONNECTING\" to \"NOT_CONNECTED\"", verdict), std::string::npos);
  EXPECT_EQ(run.find("to \"CONNECTED\""), std::string::npos) << run;
  EXPECT_EQ(run.find("to \"PENDING_APPROVAL\""), std::string::npos) << run;
  EXPECT_EQ(impostor.stand_in().connections(), 0u);
  EXPECT_TRUE(impostor.introductions().empty());
}

}  // namespace agent_milestone
}  // namespace zuza
