// The daemon program with a management console configured: vavo.conf's
// management_server starts the agent, the "server" option wins over the
// file, and without either the daemon keeps nothing of an agent. Each runs in
// the test's own network namespace with the stand-in console on its
// loopback, LAN discovery, trackers, relays and port mapping off.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "daemon/daemon_path.h"
#include "files/file_ops.h"
#include "codec/benc_dict.h"
#include "management_agent/console_stand_in.h"
#include "support/json_dict.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/network_namespace_test.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

class AgentDaemonTest : public NetworkNamespaceTest {
 protected:
  // The daemon's managed folders root, its storage and the vavo.conf naming
  // the host (none: no management_server).
  std::unique_ptr<BackgroundProgram> Start(const std::string& host, std::vector<std::string> extra = {}) {
    std::string config = "{\n";
    config += "  \"storage_path\": \"" + storage_ + "\",\n";
    config += "  \"agree_to_EULA\": \"yes\",\n";
    config += "  \"use_upnp\": false,\n";
    config += "  \"check_for_updates\": false,\n";
    config += "  \"folder_defaults.use_tracker\": false,\n";
    config += "  \"folder_defaults.use_relay\": false,\n";
    config += "  \"folder_defaults.lan_discovery_mode\": 0,\n";
    config += "  \"folders_storage_path\": \"" + managed_ + "\",\n";
    if (!host.empty()) config += "  \"management_server\": {\"host\": \"" + host + "\"},\n";
    config += extra_config_;
    config += "  \"webui\": {\"listen\": \"127.0.0.1:0\"}\n}\n";
    const std::string path = dir_.WriteFile("vavo.conf", config);
    std::vector<std::string> arguments = {"--nodaemon", "--config", path};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<BackgroundProgram>(kDaemon, arguments, dir_.path(), dir_.Path("run"));
  }

  // Stops the daemon, which writes its state on the way out.
  static void Stop(BackgroundProgram& daemon) {
    ASSERT_TRUE(daemon.Signal(SIGTERM));
    EXPECT_EQ(daemon.Wait(), 0) << daemon.Errors();
  }

  // Once the daemon dialled the console: approves it, asks for a restart and
  // answers the reply's "info" (empty when none came).
  std::string Restart(const BackgroundProgram& daemon) {
    EXPECT_TRUE(console_.WaitForConnections(1)) << daemon.Errors();
    EXPECT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"approved"})"));
    EXPECT_TRUE(console_.Send(R"({"m":"action","action":"restart","token":"r"})"));
    std::string reply;
    EXPECT_TRUE(console_.WaitFor([&] {
      for (const ConsoleStandIn::Message& message : console_.received()) {
        if (message.json.find(R"("token":"r")") != std::string::npos) reply = message.json;
      }
      return !reply.empty();
    })) << daemon.Errors();
    return reply.empty() ? std::string() : JsonDict(reply).GetString("info");
  }

  std::string StateFile() const { return ContentsOf(storage_ + "/vavo.dat"); }

  // Further "key": value lines of vavo.conf, each ended by ",\n".
  std::string extra_config_;
  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.MakeDirs("home").c_str()};
  const std::string storage_ = dir_.MakeDirs("storage");
  const std::string managed_ = dir_.Path("managed");
  ConsoleStandIn console_;
};

TEST_F(AgentDaemonTest, TheConfiguredConsoleIsDialledAndTheAgentsStateKept) {
  std::unique_ptr<BackgroundProgram> daemon = Start(console_.address());
  ASSERT_TRUE(console_.WaitForMessages(1)) << daemon->Errors();
  EXPECT_EQ(JsonDict(console_.received()[0].json).GetString("m"), "id");
  EXPECT_TRUE(DirectoryExists(managed_.c_str()));
  Stop(*daemon);
  const std::string state = StateFile();
  EXPECT_NE(state.find("3:VYXd7:contextd25:management_server_address" + std::to_string(console_.address().size()) +
                       ":" + console_.address()),
            std::string::npos);
}

TEST_F(AgentDaemonTest, TheServerOptionWinsOverTheFile) {
  // Nobody listens at the file's address.
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:1", {"--server", console_.address()});
  ASSERT_TRUE(console_.WaitForMessages(1)) << daemon->Errors();
  Stop(*daemon);
  EXPECT_NE(StateFile().find(console_.address()), std::string::npos);
}

TEST_F(AgentDaemonTest, WithoutAConsoleNothingOfAnAgentIsKept) {
  std::unique_ptr<BackgroundProgram> daemon = Start("");
  const std::string state_path = storage_ + "/vavo.dat";
  ASSERT_TRUE(WaitUntil([&] { return IsRegularFile(state_path.c_str()); }, kStartUp)) << daemon->Errors();
  Stop(*daemon);
  EXPECT_EQ(StateFile().find("3:VYX"), std::string::npos);
  EXPECT_FALSE(DirectoryExists(managed_.c_str()));
  EXPECT_EQ(console_.attempts(), 0u);
}

TEST_F(AgentDaemonTest, TheConsolesRestartStartsTheDaemonAgain) {
  std::unique_ptr<BackgroundProgram> daemon = Start(console_.address());
  EXPECT_EQ(Restart(*daemon), "Ok");
  // The program started again dials the console anew.
  ASSERT_TRUE(console_.WaitForConnections(2)) << daemon->Errors();
  Stop(*daemon);
}

// With mgmt_server_peer on, the management server's agent starts the daemon
// again: the restart only quits, with status 0, and nothing dials the console
// anew.
TEST_F(AgentDaemonTest, UnderAManagementServerTheRestartOnlyQuits) {
  extra_config_ = "  \"mgmt_server_peer\": true,\n";
  std::unique_ptr<BackgroundProgram> daemon = Start(console_.address());
  EXPECT_EQ(Restart(*daemon), "Ok");
  // A process that re-executed itself would still be running.
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  EXPECT_EQ(console_.attempts(), 1u);
}

}  // namespace
}  // namespace zuza
