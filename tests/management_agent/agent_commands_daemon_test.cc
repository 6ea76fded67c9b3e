// The daemon program managed by a console program that sends it the command
// processor's "vostrelCpu" commands for a workflow run of its policy: a
// command that comes before the run waits for it, a repeated one is answered
// from the response cache, malformed ones are answered with an error or not
// at all and leave the connection up, and a run function runs in a real
// /bin/sh started by the daemon. The daemon runs in a network namespace of
// the test's own, its configuration file turning the tracker, the relay, the
// LAN search and port mapping off.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "daemon/daemon_node.h"
#include "identity/vavo_secret.h"
#include "management_agent/console_program.h"
#include "support/background_program.h"
#include "support/network_namespace_test.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {
namespace agent_commands {

using daemon_pair::DaemonNode;
using daemon_pair::LinesWithAll;

constexpr std::chrono::seconds kWait(120);

// A cancel command of no request, of the id given as JSON.
std::string CancelNothing(const std::string& id) {
  return R"({"m":"vostrelCpu","id":)" + id + R"(,"cmd":"cancel","cancel":[]})";
}

// The reply as JSON without the send time the agent stamps on every message.
std::string Unstamped(BencodedDict reply) {
  EXPECT_NE(reply.Find("ts"), nullptr) << reply.ToJson();
  reply.Remove("ts");
  return reply.ToJson();
}

class AgentCommandsDaemonTest : public NetworkNamespaceTest {
 protected:
  void SetUp() override {
    NetworkNamespaceTest::SetUp();
    if (IsSkipped()) return;
    const std::optional<std::pair<int, int>> ports = daemon_pair::TwoFreeLoopbackPorts();
    ASSERT_TRUE(ports);
    node_ = std::make_unique<DaemonNode>(dir_, "a", "", ports->first, ports->second,
                                         ManagedDaemonSettings(console_, dir_.Path("a/managed")));
    node_->SetNoConfiguredFolders();
  }

  void TearDown() override {
    if (node_) {
      EXPECT_TRUE(node_->Stop()) << node_->Log();
    }
  }

  // Started and approved; the connection it talks on.
  void StartApproved(size_t& connection) {
    ASSERT_TRUE(node_->Start()) << node_->Log();
    ASSERT_TRUE(console_.WaitFor([&] { return !console_.introductions().empty(); })) << node_->Log();
    connection = console_.introductions().back().connection;
    ASSERT_TRUE(console_.Approve());
  }
  // A policy of the workflow run "J".
  bool SendRunPolicy() {
    return console_.Send(R"({"m":"policy","id":1,"folders":{"items":[)"
                         R"({"type":"workflowJob","id":"J","workflowRunId":"J","secret":")" +
                         secret_ + R"("}]}})");
  }

  // Waits for the n-th reply to the request id; none (with a failure) when
  // it did not come.
  std::optional<BencodedDict> WaitForReply(const std::string& id, size_t n = 1) {
    if (!console_.WaitFor([&] { return console_.CommandRepliesFor(id).size() >= n; }, kWait)) {
      ADD_FAILURE() << "no reply " << n << " to " << id << "\n" << node_->Log();
      return std::nullopt;
    }
    return console_.CommandRepliesFor(id).at(n - 1);
  }

  size_t LogLines(size_t offset, const std::string& text) const {
    return LinesWithAll(node_->Log(), offset, {text});
  }

  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.MakeDirs("home").c_str()};
  ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF"};
  ScopedEnv debug_features_{"QUORVIK_VAVO_DEBUG_FEATURES", nullptr};
  const std::string secret_ = VavoSecret::GenerateReadWrite().value_or("");
  ConsoleProgram console_;
  std::unique_ptr<DaemonNode> node_;
};

TEST_F(AgentCommandsDaemonTest, CommandsAreAnsweredOnceAndMalformedOnesLeaveTheConnectionUp) {
  size_t connection = 0;
  ASSERT_NO_FATAL_FAILURE(StartApproved(connection));
  const std::string first = R"({"job":"J","n":1})";

  // Before the run exists the command waits, unanswered, for its policy.
  ASSERT_TRUE(console_.Send(CancelNothing(first)));
  ASSERT_TRUE(WaitUntil([&] { return LogLines(0, "Request queued and will be executed on policy arrival") > 0; },
                        kWait))
      << node_->Log();
  EXPECT_TRUE(console_.CommandRepliesFor(first).empty());
  ASSERT_TRUE(SendRunPolicy());
  const std::optional<BencodedDict> ok = WaitForReply(first);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Unstamped(*ok), R"({"m":"vostrelCpu","reqId":{"job":"J","n":1},"value":"ok"})");

  struct Case {
    std::string command;
    std::string logged;  // "" for none
    std::string reply_id;  // "" where the command has none
    std::string error;  // the error reply; "" for no reply at all
  };
  const std::string failed = "VostrelCPU: error processing command: ";
  const std::vector<Case> cases = {
      {R"({"m":"vostrelCpu","cmd":"cancel","cancel":[]})", failed + "missing request id", "", ""},
      {R"({"m":"vostrelCpu","id":"J","cmd":"cancel","cancel":[]})", failed + "missing request id", "", ""},
      {R"({"m":"vostrelCpu","id":[{"job":"J","n":2}],"cmd":"cancel","cancel":[]})", failed + "missing request id",
       "", ""},
      {R"({"m":"vostrelCpu","id":{"job":"J","n":3},"cmd":"cancel","cancel":{"job":"J","n":1}})", "",
       R"({"job":"J","n":3})", "cancel function is incorrectly formatted"},
      {R"({"m":"vostrelCpu","id":{"job":"J","n":4},"cmd":"cancel","cancel":"all"})", "", R"({"job":"J","n":4})",
       "cancel function is incorrectly formatted"},
      {R"({"m":"vostrelCpu","id":{"job":"J","n":5},"cmd":"x"})", failed + "unknown command `x`",
       R"({"job":"J","n":5})", ""},
      {R"({"m":"vostrelCpu","id":{"job":"J","n":6}})", failed + "unknown command ``", R"({"job":"J","n":6})", ""},
  };
  int probes = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const size_t offset = node_->Log().size();
    const size_t replies = console_.MessagesOf("vostrelCpu").size();
    ASSERT_TRUE(console_.Send(c.command));
    // The agent takes a connection's messages in turn: once a later good
    // command is answered, whatever the bad one brought has come.
    const std::string probe = R"({"job":"J","n":)" + std::to_string(++probes) + "}";
    ASSERT_TRUE(console_.Send(CancelNothing(probe)));
    const std::optional<BencodedDict> answer = WaitForReply(probe);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetString("value"), "ok");
    if (!c.logged.empty()) {
      EXPECT_EQ(LogLines(offset, c.logged), 1u) << node_->Log().substr(offset);
    }
    const size_t expected_replies = c.error.empty() ? 1 : 2;
    EXPECT_EQ(console_.MessagesOf("vostrelCpu").size(), replies + expected_replies);
    if (!c.reply_id.empty()) {
      const std::vector<BencodedDict> own = console_.CommandRepliesFor(c.reply_id);
      ASSERT_EQ(own.size(), c.error.empty() ? 0u : 1u);
      if (!c.error.empty()) {
        EXPECT_EQ(own[0].GetString("error"), c.error) << own[0].ToJson();
      }
    }
  }

  // The first id again, its members in another order: the stored reply,
  // without a second run.
  const size_t offset = node_->Log().size();
  ASSERT_TRUE(console_.Send(CancelNothing(R"({"n":1,"job":"J"})")));
  const std::optional<BencodedDict> again = WaitForReply(first, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(Unstamped(*again), Unstamped(*ok));
  EXPECT_EQ(LogLines(offset, "Request completed from cache"), 1u) << node_->Log().substr(offset);

  EXPECT_TRUE(console_.stand_in().IsOpen(connection));
  EXPECT_EQ(console_.stand_in().connections(), connection + 1);
}

TEST_F(AgentCommandsDaemonTest, ARunFunctionsJsonOutputComesBackAsItsValue) {
  size_t connection = 0;
  ASSERT_NO_FATAL_FAILURE(StartApproved(connection));
  ASSERT_TRUE(SendRunPolicy());
  BencodedDict command;
  command.SetTextCStr("m", "vostrelCpu");
  command.SetTextCStr("cmd", "runfunction");
  command.SetTextCStr("lang", "sh");
  command.SetTextCStr("name", "object");
  command.SetTextCStr("shell", "/bin/sh");
  command.AddList("args");
  command.SetTextCStr("text", R"(echo '{"a":1}')");
  BencodedDict* id = command.AddDict("id");
  id->SetTextCStr("job", "J");
  id->SetInt("n", 1);
  ASSERT_TRUE(console_.Send(command.ToJson()));
  const std::optional<BencodedDict> reply = WaitForReply(R"({"job":"J","n":1})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(Unstamped(*reply), R"({"m":"vostrelCpu","reqId":{"job":"J","n":1},"value":{"a":1}})");
}

}  // namespace agent_commands
}  // namespace zuza
