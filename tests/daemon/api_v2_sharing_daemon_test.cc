// The daemon's version 2 owner, users, secret, link and access request
// routes as a script meets them, with curl, on a daemon whose web UI has a
// password: every route asks for the credentials and each changing one for
// the session's token, and what is refused runs nothing; with both, the
// owner is made with the my-devices folder whose users it joins, secrets
// and links are made and read, and a link that asks for approval brings a
// second daemon's request, which is listed with its address and answered.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/api_daemon_fixture.h"
#include "daemon/daemon_node.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/run_program.h"
#include "support/scoped_env.h"

namespace zuza {

namespace {

// The id of the folder version 1's add_folder answer names, as the version 2
// paths name it (version 1 writes it signed); empty when it names none.
std::string AddedFolderId(const std::string& added) {
  std::smatch match;
  EXPECT_TRUE(std::regex_match(added, match, std::regex(R"(\{"error":0,"id":(-?[0-9]+)\})"))) << added;
  return match.empty() ? std::string() : std::to_string(static_cast<uint64_t>(std::stoll(match[1])));
}

class ApiV2SharingDaemonTest : public ApiDaemonTest {
 protected:
  // A daemon with the web UI's password, loaded.
  void SetUp() override {
    ApiDaemonTest::SetUp();
    if (IsSkipped()) return;
    daemon_ = StartWithPassword();
    const std::string port = WaitForPort(*daemon_);
    ASSERT_NE(port, "");
    base_ = "http://127.0.0.1:" + port;
    ASSERT_TRUE(WaitForLoad(base_, {"-u", Credentials()})) << daemon_->Errors();
  }

  // With the credentials and, once the session has one, its token.
  ProgramRun Ask(const std::string& method, const std::string& path, const std::string& json = "") {
    const std::string query =
        token_.empty() ? "" : (path.find('?') == std::string::npos ? "?" : "&") + token_;
    return Request(true, method, base_ + path + query, json);
  }

  void TakeToken() {
    const std::string issued = Body(Ask("GET", "/api/v2/token"));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(issued, match, std::regex(R"re("token":"([A-Za-z0-9_-]{64})")re")))
        << issued;
    token_ = "token=" + std::string(match[1]);
  }

  // A folder added through version 1 with the session's token; its id.
  std::string AddFolder(const std::string& name) {
    const std::string path = dir_.MakeDirs("one/" + name);
    return AddedFolderId(Body(Ask("GET", "/api?method=add_folder&dir=" + path)));
  }

  // The HTTP API's lines: each handler logs its name as it runs.
  const ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", "400"};
  std::unique_ptr<BackgroundProgram> daemon_;
  std::string base_;
  std::string token_;
};

TEST_F(ApiV2SharingDaemonTest, EveryRouteNeedsTheCredentialsAndEachChangeTheToken) {
  TakeToken();
  const std::string fid = AddFolder("shared");
  ASSERT_FALSE(fid.empty());
  const std::string saved = token_;
  token_.clear();
  struct Row {
    const char* method;
    std::string path;
    const char* json;  // what the request would change, were it run
    const char* handler;
  };
  const std::string folder = "/api/v2/folders/" + fid;
  const Row rows[] = {
      {"GET", folder + "/users", "", "getFolderUsers"},
      {"GET", folder + "/users/AAAA", "", "getFolderUser"},
      {"POST", folder + "/link", R"({"timelimit":0})", "postFolderLink"},
      {"GET", folder + "/accessrequests", "", "getFolderAccessrequests"},
      {"PATCH", folder + "/accessrequests/AAAA", R"({"status":3})", "patchFolderAccessrequest"},
      {"GET", "/api/v2/accessrequests", "", "getAccessrequests"},
      {"GET", "/api/v2/owner", "", "getOwner"},
      {"POST", "/api/v2/owner", R"({"username":"changed"})", "postOwner"},
      {"GET", "/api/v2/users", "", "getUsers"},
      {"GET", "/api/v2/users/AAAA", "", "getUsersById"},
      {"POST", "/api/v2/secret", "", "postSecret"},
      {"POST", "/api/v2/link/parse", R"({"link":"x"})", "getLinkParse"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    const ProgramRun anonymous = Request(false, row.method, base_ + row.path, row.json);
    EXPECT_TRUE(anonymous.output.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << anonymous.output;
    if (std::string_view(row.method) == "GET") continue;
    const ProgramRun tokenless = Ask(row.method, row.path, row.json);
    EXPECT_TRUE(tokenless.output.starts_with(kInvalidRequest)) << tokenless.output;
    EXPECT_TRUE(tokenless.output.ends_with("invalid request")) << tokenless.output;
  }
  // None of them ran.
  const auto ran = [&](const char* handler) {
    return daemon_->Errors().find(std::string("Dispatching ") + handler) != std::string::npos;
  };
  for (const Row& row : rows) EXPECT_FALSE(ran(row.handler)) << row.handler;

  token_ = saved;
  EXPECT_EQ(Body(Ask("GET", "/api/v2/owner")),
            R"({"error":9,"message":"Owner not associated with this installation","method":"GET",)"
            R"("path":"/api/v2/owner","status":2})");
  // A new owner comes with the my-devices folder that holds it.
  const ProgramRun made = Ask("POST", "/api/v2/owner", R"({"username":"u"})");
  EXPECT_TRUE(made.output.starts_with("HTTP/1.1 201 ")) << made.output;
  std::smatch owner;
  const std::string made_body = Body(made);
  ASSERT_TRUE(std::regex_match(made_body, owner, std::regex(R"re(\{"data":\{"id":"([A-Z2-7]{52})",.*)re")))
      << made.output;
  EXPECT_TRUE(Ask("GET", "/api/v2/owner").output.starts_with("HTTP/1.1 200 ")) << "no owner was made";
  // The users are the my-devices folder's identity database: the owner,
  // set just before the folder was made, is in it once the folder has read
  // its files, after its first second.
  const std::string owner_listed = R"({"data":{"users":[{"id":")" + std::string(owner[1]) +
                                   R"(","username":"u"}]},"method":"GET","path":"/api/v2/users","status":0})";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string users = Body(Ask("GET", "/api/v2/users"));
  while (users != owner_listed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    users = Body(Ask("GET", "/api/v2/users"));
  }
  EXPECT_EQ(users, owner_listed);
  EXPECT_EQ(Body(Ask("POST", "/api/v2/owner", R"({"username":""})")),
            R"({"method":"POST","path":"/api/v2/owner","status":0})");
  // A record outlives the owner who brought it.
  EXPECT_EQ(Body(Ask("GET", "/api/v2/users")), owner_listed);
  EXPECT_EQ(Body(Ask("GET", folder + "/users")),
            R"({"data":{"users":[]},"method":"GET","path":")" + folder + R"(/users","status":0})");
  EXPECT_TRUE(ran("postOwner"));
  ASSERT_EQ(daemon_->Signal(SIGTERM), true);
  EXPECT_EQ(daemon_->Wait(), 0) << daemon_->Errors();
}

TEST_F(ApiV2SharingDaemonTest, SecretsAndLinksAreMadeAndRead) {
  TakeToken();
  const std::string fid = AddFolder("shared");
  ASSERT_FALSE(fid.empty());
  std::smatch match;
  const std::string secret = Body(Ask("POST", "/api/v2/secret"));
  EXPECT_TRUE(std::regex_match(
      secret, std::regex(R"(\{"data":\{"rosecret":"B[A-Z2-7]{32}","secret":"A[A-Z2-7]{32}"\},)"
                         R"("method":"POST","path":"/api/v2/secret","status":0\})")))
      << secret;
  EXPECT_NE(Body(Ask("POST", "/api/v2/secret", R"({"type":1})")).find(R"("secret":"D)"), std::string::npos);
  EXPECT_EQ(Body(Ask("POST", "/api/v2/secret", R"({"type":2})")),
            R"({"error":3,"message":"SE_UNKNOWN_ERROR","method":"POST","path":"/api/v2/secret","status":2})");

  const std::string link = "/api/v2/folders/" + fid + "/link";
  EXPECT_NE(Body(Ask("POST", link, R"({"permissions":2})")).find("command requires 'timelimit' parameter"),
            std::string::npos);
  for (const char* json : {R"({"timelimit":0,"permissions":5})", R"({"timelimit":0,"permissions":1})",
                           R"({"timelimit":0,"linktype":"HTTPS"})"}) {
    const ProgramRun answer = Ask("POST", link, json);
    EXPECT_TRUE(answer.output.starts_with(kInvalidRequest)) << answer.output;
    EXPECT_TRUE(Body(answer).starts_with(R"({"error":8,)")) << answer.output;
  }
  EXPECT_NE(daemon_->Errors().find("postFolderLink called with bad parameters."), std::string::npos);
  const ProgramRun app = Ask("POST", link, R"({"timelimit":3600,"linktype":"zorvex","permissions":3})");
  EXPECT_TRUE(app.output.starts_with("HTTP/1.1 201 ")) << app.output;
  EXPECT_TRUE(Body(app).starts_with(R"({"data":{"link":"vandric://f=shared&)")) << app.output;
  const std::string web = Body(Ask("POST", link, R"({"timelimit":3600,"linktype":"https"})"));
  ASSERT_TRUE(
      std::regex_search(web, match, std::regex(R"re(^\{"data":\{"link":"(http[^"]+#f=shared&[^"]+)"\})re")))
      << web;
  const std::string made = match[1];
  const std::string parsed = Body(Ask("POST", "/api/v2/link/parse", R"({"link":")" + made + R"("})"));
  EXPECT_NE(parsed.find(R"("expired":false,)"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(R"("link":")" + made + R"(","name":"shared",)"), std::string::npos) << parsed;

  EXPECT_EQ(Body(Ask("GET", "/api/v2/accessrequests")),
            R"({"data":{"requests":[]},"method":"GET","path":"/api/v2/accessrequests","status":0})");
  EXPECT_EQ(Body(Ask("PATCH", "/api/v2/folders/" + fid + "/accessrequests/AAAAAAAA", R"({"status":3})")),
            R"({"data":{},"method":"PATCH","path":"/api/v2/folders/)" + fid +
                R"(/accessrequests/AAAAAAAA","status":0})");
}

// Two daemons in the test's namespace, each the other's known host for every
// folder, their web UIs without a password (loopback clients are served):
// one shares a folder by a link that asks for approval, the other joins
// through it as its owner identity.
class ApiV2AccessRequestPairTest : public ApiDaemonTest {
 protected:
  // One daemon as curl meets it, with a cookie jar of its own.
  struct Side {
    std::unique_ptr<daemon_pair::DaemonNode> node;
    std::string jar;
    std::string base;
    std::string token;
  };

  void SetUp() override {
    ApiDaemonTest::SetUp();
    if (IsSkipped()) return;
    const std::optional<std::pair<int, int>> ports = daemon_pair::TwoFreeLoopbackPorts();
    ASSERT_TRUE(ports);
    for (Side* side : {&owner_, &joiner_}) {
      const bool first = side == &owner_;
      const int port = first ? ports->first : ports->second;
      const int other = first ? ports->second : ports->first;
      const std::string settings =
          "  \"agree_to_EULA\": \"yes\",\n  \"net.enable_api\": true,\n"
          "  \"folder_defaults.use_tracker\": false,\n"
          "  \"folder_defaults.use_relay\": false,\n"
          "  \"folder_defaults.known_hosts\": \"127.0.0.1:" +
          std::to_string(other) + "\",\n";
      const std::string name = first ? "owner" : "joiner";
      const ProgramRun secret = RunProgram(kDaemon, {"--generate-secret"}, dir_.path());
      ASSERT_EQ(secret.status, 0) << secret.errors;
      side->node = std::make_unique<daemon_pair::DaemonNode>(dir_, name, secret.output.substr(0, 33), port,
                                                             other, settings);
      side->jar = dir_.Path(name + "/cookies");
      ASSERT_TRUE(side->node->Start()) << side->node->Log();
    }
    for (Side* side : {&owner_, &joiner_}) {
      const std::string file = side->node->storage() + "/http.port";
      ASSERT_TRUE(WaitUntil([&] { return !ContentsOf(file).empty(); }, kStartUp)) << side->node->Log();
      side->base = "http://127.0.0.1:" + ContentsOf(file);
      ASSERT_TRUE(WaitUntil(
          [&] { return Fetch(*side, "GET", "/api/v2/client").starts_with("HTTP/1.1 200 "); }, kStartUp))
          << side->node->Log();
      const std::string page = Fetch(*side, "GET", "/api/v2/token");
      std::smatch match;
      ASSERT_TRUE(std::regex_search(page, match, std::regex(R"re("token":"([A-Za-z0-9_-]{64})")re"))) << page;
      side->token = match[1];
    }
  }

  void TearDown() override {
    for (Side* side : {&owner_, &joiner_}) {
      if (!side->node) continue;
      EXPECT_TRUE(side->node->Stop()) << side->node->Log();
    }
    ApiDaemonTest::TearDown();
  }

  // curl's whole response, with the side's cookie jar and more of curl's
  // arguments.
  ProgramRun Run(const Side& side, const std::string& method, const std::string& path,
                 const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"-s", "-i", "-c", side.jar, "-b", side.jar, "-X", method};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(side.base + path);
    return RunProgram(kCurl, arguments, dir_.path());
  }
  std::string Fetch(const Side& side, const std::string& method, const std::string& path) {
    return Run(side, method, path, {}).output;
  }
  // A version 2 request with the session's token and the JSON body.
  std::string AskV2(const Side& side, const std::string& method, const std::string& path,
                    const std::string& json = "") {
    std::vector<std::string> more;
    if (!json.empty()) more = {"-H", "Content-Type: application/json", "--data", json};
    return Body(Run(side, method, path + "?token=" + side.token, more));
  }
  // A version 1 method with the session's token and its fields.
  std::string AskV1(const Side& side, const std::string& method, const std::vector<std::string>& fields) {
    std::vector<std::string> more = {"-G", "--data-urlencode", "token=" + side.token, "--data-urlencode",
                                     "method=" + method};
    for (const std::string& field : fields) more.insert(more.end(), {"--data-urlencode", field});
    return Body(Run(side, "GET", "/api", more));
  }

  std::string AddFolder(const Side& side, const std::vector<std::string>& fields) {
    return AddedFolderId(AskV1(side, "add_folder", fields));
  }

  Side owner_;
  Side joiner_;
};

TEST_F(ApiV2AccessRequestPairTest, ARequestThroughALinkIsListedWithItsAddressAndAnsweredOnce) {
  const std::string fid = AddFolder(owner_, {"dir=" + dir_.MakeDirs("owner/shared")});
  ASSERT_FALSE(fid.empty());
  const std::string made =
      AskV2(owner_, "POST", "/api/v2/folders/" + fid + "/link", R"({"timelimit":0,"askapproval":2})");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(made, match, std::regex(R"re(^\{"data":\{"link":"([^"]+)"\})re"))) << made;
  const std::string link = match[1];

  EXPECT_EQ(AskV1(joiner_, "set_identity", {"username=bob"}), R"({"error":0})");
  const std::string identity = AskV1(joiner_, "get_identity", {});
  ASSERT_TRUE(std::regex_search(identity, match, std::regex(R"re("id":"([A-Z2-7]+)")re"))) << identity;
  const std::string bob = match[1];
  ASSERT_FALSE(AddFolder(joiner_, {"dir=" + dir_.MakeDirs("joiner/joined"), "link=" + link}).empty());

  // The joiner asks; the owner lists the request until it is answered.
  const std::string folder_requests = "/api/v2/folders/" + fid + "/accessrequests";
  std::string listed;
  ASSERT_TRUE(WaitUntil(
      [&] {
        listed = AskV2(owner_, "GET", "/api/v2/accessrequests");
        return listed.find(bob) != std::string::npos;
      },
      daemon_pair::kFind))
      << listed << "\n--- owner:\n"
      << owner_.node->Log() << "\n--- joiner:\n"
      << joiner_.node->Log();
  EXPECT_TRUE(std::regex_search(
      listed,
      std::regex(R"re(^\{"data":\{"requests":\[\{"access_level":2,"accesslevelname":"read-only","id":")re" +
                 fid +
                 R"re(","ip":"127\.0\.0\.1","pending":true,"readwrite":false,"time":[0-9]+,)re"
                 R"re("user_identity":\{"devicename":"device","fingerprint":")re" +
                 bob + R"re(","username":"bob"\}\}\]\},)re")))
      << listed;
  EXPECT_NE(AskV2(owner_, "GET", folder_requests).find(bob), std::string::npos);

  EXPECT_TRUE(
      AskV2(owner_, "PATCH", folder_requests + "/" + bob, R"({"status":5})").starts_with(R"({"error":8,)"));
  EXPECT_EQ(AskV2(owner_, "PATCH", folder_requests + "/" + bob, R"({"status":3})"),
            R"({"data":{},"method":"PATCH","path":")" + folder_requests + "/" + bob + R"(","status":0})");
  EXPECT_EQ(AskV2(owner_, "GET", "/api/v2/accessrequests"),
            R"({"data":{"requests":[]},"method":"GET","path":"/api/v2/accessrequests","status":0})");
  EXPECT_EQ(AskV2(owner_, "GET", folder_requests),
            R"({"data":{"requests":[]},"method":"GET","path":")" + folder_requests + R"(","status":0})");
  // The approved joiner is sent the folder's key.
  EXPECT_TRUE(
      WaitUntil([&] { return joiner_.node->Log().find("Received key for folder") != std::string::npos; },
                daemon_pair::kFind))
      << joiner_.node->Log();
}

}  // namespace

}  // namespace zuza
