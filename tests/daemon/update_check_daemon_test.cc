// The update check of a running daemon: a check the user asks for through
// the API reaches the main thread, asks the update server given in
// debug.txt (a stand-in of the test's, on loopback) and the client record
// shows its answer; a check while none is set would send nothing.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "daemon/api_daemon_fixture.h"
#include "daemon/update_server_stand_in.h"
#include "support/background_program.h"

namespace zuza {

namespace {

class UpdateCheckDaemonTest : public ApiDaemonTest {};

TEST_F(UpdateCheckDaemonTest, AUsersCheckAsksTheUpdateServerAndTheClientRecordShowsTheAnswer) {
  const std::map<std::string, std::string> bodies = {
      {"/cfu.php", "d6:updated5:u.msg12:Zuza 3.1.3 !5:u.url20:https://dl.test/zuza5:u.veri30103eee"}};
  UpdateServerStandIn server(bodies);
  ASSERT_NE(server.port(), 0);
  dir_.MakeDirs("one/storage");
  dir_.WriteFile("one/storage/debug.txt", "{\"update_server\": \"" + server.url() + "\"}");
  std::unique_ptr<BackgroundProgram> daemon = StartWithPassword();
  const std::string port = WaitForPort(*daemon);
  ASSERT_NE(port, "");
  const std::string base = "http://127.0.0.1:" + port + "/api/v2/";
  ASSERT_TRUE(WaitForLoad("http://127.0.0.1:" + port, {"-u", Credentials()})) << daemon->Errors();
  const auto ask = [&](const std::string& method, const std::string& url) { return Request(true, method, url); };

  // No check yet (automatic ones are off): version 0, the check's address.
  const std::string before = Body(ask("GET", base + "client"));
  EXPECT_NE(before.find(R"("version":0)"), std::string::npos) << before;
  EXPECT_NE(before.find("\"url\":\"" + server.url() + "/cfu.php\""), std::string::npos) << before;
  EXPECT_TRUE(server.targets().empty());

  std::smatch match;
  const std::string issued = ask("GET", base + "token").output;
  ASSERT_TRUE(std::regex_search(issued, match, std::regex(R"re("token":"([A-Za-z0-9_-]{64})")re"))) << issued;
  const ProgramRun posted = ask("POST", base + "client/update?token=" + std::string(match[1]));
  EXPECT_TRUE(posted.output.starts_with("HTTP/1.1 202 ")) << posted.output;

  ASSERT_TRUE(WaitUntil([&] { return Body(ask("GET", base + "client")).find(R"("version":30103)") != std::string::npos; },
                        kStartUp))
      << Body(ask("GET", base + "client")) << daemon->Errors();
  const std::string after = Body(ask("GET", base + "client"));
  EXPECT_NE(after.find(R"("url":"https://dl.test/zuza")"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("versionmessage":"Zuza 3.1.3 !")"), std::string::npos) << after;

  const std::vector<std::string> targets = server.targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_TRUE(targets[0].starts_with("/cfu.php?arch=")) << targets[0];
  EXPECT_TRUE(targets[0].ends_with("&forced=1")) << targets[0];
  EXPECT_EQ(targets[0].find(' '), std::string::npos) << targets[0];

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

}  // namespace

}  // namespace zuza
