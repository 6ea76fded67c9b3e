// One running daemon and the servers it reports to, driven with curl as the
// web UI and the API drive it: a stand-in on loopback, named in the
// daemon's debug.txt as both the update server and the statistics domain,
// answers the update check, the feedback upload, the marketing fetch, the
// e-mail subscription and the usage events, and records every request. The
// daemon holds the owner's my-devices folder and a folder of the user's; it
// runs in a network and mount namespace of the test's own (nothing routes
// out; a hosts file bound over /etc/hosts gives the statistics host names
// 127.0.0.1) under a host name of the test's, its device name. A marketing
// message of the stand-in is listed and dismissed, a feedback report
// uploaded, usage events received and a newer version found; the stand-in
// was asked only for its own paths and, but for the report's "Device:" line
// and the peer id of its query, was told no secret, token, path, file,
// owner or device name. Answers that do not parse are logged, leave the
// check failed and the daemon running.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/url.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "daemon/api_daemon_fixture.h"
#include "daemon/update_server_stand_in.h"
#include "daemon/web_api.h"
#include "feedback/upload_checks.h"
#include "identity/peer_id.h"
#include "statistics/statistics_hosts.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/text_bytes.h"

namespace zuza {
namespace update_server_milestone_test {

namespace {

using daemon_pair::DictOf;
using daemon_pair::Json;

constexpr char kHostName[] = "zuza-milestone-q7x";
constexpr char kOwner[] = "owner-wquist";
constexpr char kFolderName[] = "Quarterly Plans";
constexpr char kFileName[] = "Budget Draft.txt";
constexpr char kMarketingText[] = "The new sharing page is here";
constexpr char kFeedbackText[] = "The folder list stays empty";
constexpr char kEmail[] = "someone@example.org";
// The paths the stand-in serves; the statistics events come as "/e".
const std::set<std::string> kServedPaths = {"/cfu.php", "/feedback2.php", "/promo/p.php", "/subscribe.php", "/e"};

// Moves the calling thread into a UTS namespace of its own named kHostName,
// and back when it goes; processes it starts meanwhile are born in it.
class PrivateHostName {
 public:
  PrivateHostName() {
    saved_ = open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0 || unshare(CLONE_NEWUTS) != 0) return;
    moved_ = true;
    named_ = sethostname(kHostName, sizeof kHostName - 1) == 0;
  }
  ~PrivateHostName() {
    if (moved_) {
      EXPECT_EQ(setns(saved_, CLONE_NEWUTS), 0);
    }
    if (saved_ >= 0) close(saved_);
  }
  PrivateHostName(const PrivateHostName&) = delete;
  PrivateHostName& operator=(const PrivateHostName&) = delete;

  bool named() const { return named_; }

 private:
  int saved_ = -1;
  bool moved_ = false;
  bool named_ = false;
};

// The stand-in's answers: a newer version, a marketing message (Base64 of
// JSON after a "begin" line), and plain acknowledgements.
constexpr char kNewVersion[] = "d6:updated5:u.msg12:Zuza 3.1.2 !5:u.url20:https://dl.test/zuza5:u.veri30102eee";
std::string MarketingReply() {
  const std::string messages = R"([{"id":501,"type":1,"ttl":86400,"notification":[{"language":"en","text":")" +
                               std::string(kMarketingText) + R"(","benchid":"bench-501"}]}])";
  return "begin 644 promo\n" + Base64Encode(TextBytes(messages), true);
}
std::map<std::string, std::string> GoodAnswers() {
  return {{"/cfu.php", kNewVersion},
          {"/feedback2.php", ""},
          {"/promo/p.php", MarketingReply()},
          {"/subscribe.php", "ok"},
          {"/e", "ok"}};
}

// The query without the named parameter.
std::string WithoutParameter(const std::string& target, const std::string& name) {
  return std::regex_replace(target, std::regex("([?&])" + name + "=[^&]*"), "$1");
}

class UpdateServerMilestoneTest : public ApiDaemonTest {
 protected:
  void SetUp() override {
    ApiDaemonTest::SetUp();
    if (IsSkipped()) return;
    if (!hosts_.bound() || !host_name_.named())
      GTEST_SKIP() << "no mount and UTS namespace with a private /etc/hosts and host name can be made here";
  }
  ~UpdateServerMilestoneTest() override {
    EXPECT_TRUE(hosts_.Leave()) << "a thread of the test still shares the private mount namespace";
  }

  // The daemon, with the stand-in as its update server and statistics
  // domain and the notifications' lines in its log (its standard error).
  std::unique_ptr<BackgroundProgram> StartWith(const UpdateServerStandIn& server) {
    dir_.MakeDirs("one/storage");
    dir_.WriteFile("one/storage/debug.txt", "{\"log_mask\": \"80080000\", \"update_server\": \"" + server.url() +
                                                "\", \"statistics_domain\": \"stats.test:" +
                                                std::to_string(server.port()) + "\"}");
    std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0");
    const std::string port = WaitForPort(*daemon);
    if (port.empty()) return daemon;
    base_ = "http://127.0.0.1:" + port;
    if (!WaitForLoad(base_)) return daemon;
    std::smatch match;
    const std::string issued = Curl(base_ + "/api/v2/token").output;
    if (std::regex_search(issued, match, std::regex(R"re("token":"([A-Za-z0-9_-]{64})")re"))) api_token_ = match[1];
    page_token_ = Token(base_);
    return daemon;
  }
  bool Connected() const { return !api_token_.empty() && !page_token_.empty(); }

  // A version 2 request with the API token: curl's output.
  std::string Api(const std::string& method, const std::string& path, const std::string& json = "") {
    const std::string url =
        base_ + "/api/v2/" + path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + api_token_;
    return Request(false, method, url, json).output;
  }
  // The web UI's action with its fields ("name=value", each URL-encoded by
  // curl), with the page token: the answer's JSON.
  BencEntity Act(const std::string& action, const std::vector<std::string>& fields = {}) {
    std::vector<std::string> more = {"-G", "--data-urlencode", "token=" + page_token_, "--data-urlencode",
                                     "action=" + action};
    for (const std::string& field : fields) more.insert(more.end(), {"--data-urlencode", field});
    return Json(Curl(base_ + "/gui/", more).output);
  }

  // The client record's "version"; -1 without a record.
  int64_t ShownVersion() {
    const BencEntity client = Json(Api("GET", "client"));
    const BencodedDict* data = DictOf(client).GetDictConst("data");
    return data ? data->GetInt64("version", -1) : -1;
  }

  // The ids of the listed marketing notifications whose text is ours.
  std::vector<std::string> ListedMarketing() {
    std::vector<std::string> ids;
    const BencEntity listed = Act("getnotifications");
    const BencodedList* value = DictOf(listed).GetListConst("value");
    for (size_t i = 0; value && i < value->Size(); ++i) {
      const BencodedDict* notification = value->GetDictConst(i);
      const BencodedDict* data = notification ? notification->GetDictConst("data") : nullptr;
      if (data && notification->GetString("type") == "marketing" && data->GetString("text") == kMarketingText)
        ids.push_back(notification->GetString("id"));
    }
    return ids;
  }

  PrivateHostsFile hosts_;
  PrivateHostName host_name_;
  std::string base_;
  std::string api_token_;
  std::string page_token_;
};

TEST_F(UpdateServerMilestoneTest, TheUsersActionsReachTheServerWhichLearnsNothingPrivate) {
  const int64_t began = time(nullptr);
  UpdateServerStandIn server(GoodAnswers());
  ASSERT_NE(server.port(), 0);
  dir_.MakeDirs(std::string(kFolderName));
  dir_.WriteFile(std::string(kFolderName) + "/" + kFileName, "figures of the quarter");
  std::unique_ptr<BackgroundProgram> daemon = StartWith(server);
  ASSERT_TRUE(Connected()) << daemon->Errors();

  // A folder of the user's, then the owner with the my-devices folder.
  const std::string added =
      Api("POST", "folders", R"({"path":")" + dir_.Path(kFolderName) + R"(","force":true})");
  ASSERT_TRUE(added.starts_with("HTTP/1.1 201 ")) << added;
  const BencEntity added_record = Json(added);
  const BencodedDict* added_data = DictOf(added_record).GetDictConst("data");
  const std::string folder_id = added_data ? added_data->GetString("id") : std::string();
  ASSERT_FALSE(folder_id.empty()) << added;
  const std::string owner = Api("POST", "owner", std::string(R"({"username":")") + kOwner + R"("})");
  ASSERT_TRUE(owner.starts_with("HTTP/1.1 201 ")) << owner;
  std::string master_secret;
  ASSERT_TRUE(WaitUntil([&] {
    const BencEntity shown = Act("getmasterfolder");
    const BencodedDict* value = DictOf(shown).GetDictConst("value");
    master_secret = value ? value->GetString("secret") : std::string();
    return !master_secret.empty();
  }, kStartUp));

  // The stand-in's marketing message, fetched once the my-devices folder
  // is there, is listed, then dismissed.
  std::vector<std::string> listed;
  ASSERT_TRUE(WaitUntil([&] { return !(listed = ListedMarketing()).empty(); }, kStartUp))
      << DictOf(Act("getnotifications")).ToJson() << daemon->Errors();
  ASSERT_EQ(listed.size(), 1u);
  const BencEntity dismissed = Act("deletenotification", {"id=" + listed[0]});
  EXPECT_EQ(DictOf(dismissed).GetStringPtr("error"), nullptr) << DictOf(dismissed).ToJson();
  EXPECT_TRUE(ListedMarketing().empty());
  EXPECT_EQ(server.RequestsTo("/promo/p.php?").size(), 1u);

  // The user's feedback, without logs.
  const BencEntity sent = Act("sendfeedback", {std::string("email=") + kEmail, "issue=sync",
                                               std::string("feedback=") + kFeedbackText, "sendlogs=false"});
  EXPECT_EQ(DictOf(sent).GetStringPtr("error"), nullptr) << DictOf(sent).ToJson();
  ASSERT_TRUE(WaitUntil([&] { return !server.RequestsTo("/feedback2.php?").empty(); }, kStartUp)) << daemon->Errors();
  const UpdateServerStandIn::Request report = server.RequestsTo("/feedback2.php?")[0];
  EXPECT_EQ(report.method, "POST");
  EXPECT_EQ(feedback_test::QueryValue(report.target, "last_query"), "1") << report.target;
  const std::optional<std::map<std::string, std::string>> entries = feedback_test::UnzipEntries(report.body);
  ASSERT_TRUE(entries && entries->count("feedback.txt")) << report.target;
  const std::string feedback_text = entries->at("feedback.txt");
  EXPECT_NE(feedback_text.find(std::string("Device: ") + kHostName + "\r\n"), std::string::npos) << feedback_text;
  EXPECT_NE(feedback_text.find(std::string("Email: ") + kEmail + "\r\n"), std::string::npos) << feedback_text;
  EXPECT_TRUE(feedback_text.ends_with(std::string("\r\nFeedback:\r\n") + kFeedbackText)) << feedback_text;

  // The e-mail subscription.
  Act("setemail", {std::string("email=") + kEmail, "target=dialog"});
  ASSERT_TRUE(WaitUntil([&] { return !server.RequestsTo("/subscribe.php?").empty(); }, kStartUp)) << daemon->Errors();
  EXPECT_EQ(feedback_test::QueryValue(server.RequestsTo("/subscribe.php?")[0].target, "email"),
            Base64Encode(TextBytes(kEmail)));

  // A newer version, found by a check the user asked for.
  EXPECT_EQ(ShownVersion(), 0);
  const std::string asked = Api("POST", "client/update");
  EXPECT_TRUE(asked.starts_with("HTTP/1.1 202 ")) << asked;
  ASSERT_TRUE(WaitUntil([&] { return ShownVersion() == 30102; }, kStartUp)) << daemon->Errors();
  const BencEntity checked = Act("checknewversion");
  const BencodedDict* version = DictOf(checked).GetDictConst("version");
  ASSERT_NE(version, nullptr) << DictOf(checked).ToJson();
  EXPECT_EQ(version->GetInt64("version"), 30102);
  EXPECT_EQ(version->GetString("url"), "https://dl.test/zuza");

  // Usage events, each under the event id's host name.
  const std::string stat_host = "i-2000.b-3-1-2.stats.test:" + std::to_string(server.port());
  ASSERT_TRUE(WaitUntil([&] { return !server.RequestsTo("/e?i=2000&e=").empty(); }, kStartUp)) << daemon->Errors();

  // What names the user, the device, their folders and secrets.
  const std::string client = Api("GET", "client");
  const std::string peer_text = DictOf(Json(client)).GetDictConst("data")->GetString("peerid");
  const std::optional<PeerID> peer = PeerID::Parse(peer_text);
  ASSERT_TRUE(peer) << client;
  std::vector<std::string> private_texts = {dir_.path(), "Quarterly", "Budget", kOwner, kHostName,
                                            master_secret, api_token_, page_token_, peer_text, peer->Format()};
  // The web UI session's cookie (the jar's lines end in the name and the
  // value; an HttpOnly cookie's line begins "#HttpOnly_", other lines
  // beginning '#' are comments).
  size_t cookies = 0;
  std::istringstream jar(ContentsOf(jar_));
  for (std::string line; std::getline(jar, line);) {
    const size_t tab = line.rfind('\t');
    const bool comment = line.starts_with("#") && !line.starts_with("#HttpOnly_");
    if (comment || tab == std::string::npos || line.size() - tab - 1 < 8) continue;
    private_texts.push_back(line.substr(tab + 1));
    ++cookies;
  }
  EXPECT_GE(cookies, 1u) << ContentsOf(jar_);
  // The folder's secret and its read-only and encryption forms, as its
  // record shows them.
  const BencEntity record = Json(Api("GET", "folders/" + folder_id));
  const BencodedDict* shown = DictOf(record).GetDictConst("data");
  ASSERT_NE(shown, nullptr) << DictOf(record).ToJson();
  size_t folder_secrets = 0;
  for (const char* key : {"secretkey", "readonlysecret", "encryptedsecret"}) {
    if (shown->GetString(key).empty()) continue;
    private_texts.push_back(shown->GetString(key));
    ++folder_secrets;
  }
  EXPECT_GE(folder_secrets, 2u) << DictOf(record).ToJson();

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  // Seconds since the daemon started, as the requests tell them, are no
  // more than the test took.
  const int64_t ran = time(nullptr) - began + 1;

  // Every request the stand-in saw, as the daemon sent it and decoded: the
  // statistics events' JSON, the marketing query's values; of the feedback
  // report all but its "Device:" line and its query's peer id.
  const std::vector<UpdateServerStandIn::Request> requests = server.requests();
  std::set<std::string> events;
  for (const UpdateServerStandIn::Request& request : requests) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    EXPECT_EQ(kServedPaths.count(path), 1u) << request.target;
    std::vector<std::string> seen = {request.host, UrlDecode(request.target)};
    if (path == "/e") {
      EXPECT_EQ(request.host, stat_host);
      const std::string json = StatEventJson(request.target);
      ASSERT_FALSE(json.empty()) << request.target;
      const BencEntity event = Json(json);
      EXPECT_NE(DictOf(event).GetStringPtr("cid"), nullptr) << json;
      events.insert(DictOf(event).GetString("eventName") + "/" + DictOf(event).GetString("action"));
      EXPECT_LE(DictOf(event).GetInt64("ssb", -1), ran) << json;
      EXPECT_GE(DictOf(event).GetInt64("ssb", -1), 0) << json;
      seen.push_back(json);
    } else if (path == "/feedback2.php") {
      seen[1] = UrlDecode(WithoutParameter(request.target, "peerid"));
      const std::optional<std::map<std::string, std::string>> files = feedback_test::UnzipEntries(request.body);
      ASSERT_TRUE(files) << request.target;
      for (const auto& [name, content] : *files) {
        seen.push_back(name);
        seen.push_back(std::regex_replace(content, std::regex("\r\nDevice: [^\r]*\r\n"), "\r\n"));
      }
    } else {
      if (path == "/promo/p.php") {
        const std::optional<std::string> since = feedback_test::QueryValue(request.target, "ssb");
        ASSERT_TRUE(since) << request.target;
        EXPECT_LE(std::stoll(*since), ran) << request.target;
      }
      seen.push_back(request.body);
    }
    for (const std::string& text : seen) {
      for (const std::string& secret : private_texts) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << request.target << ":\n" << text;
      }
    }
  }
  EXPECT_EQ(events.count("vavoBasic/startup"), 1u) << testing::PrintToString(events);
}

// The stand-in answers the update check with no bencoding and the marketing
// fetch with no Base64: both failures are logged, the check shows no
// version, nothing is listed, and the daemon goes on answering and takes the
// next good answer.
TEST_F(UpdateServerMilestoneTest, AnswersThatDoNotParseAreLoggedAndTheDaemonRunsOn) {
  std::map<std::string, std::string> answers = GoodAnswers();
  answers["/cfu.php"] = "<html>no update here</html>";
  answers["/promo/p.php"] = "%%% not Base64 %%%";
  UpdateServerStandIn server(answers);
  ASSERT_NE(server.port(), 0);
  std::unique_ptr<BackgroundProgram> daemon = StartWith(server);
  ASSERT_TRUE(Connected()) << daemon->Errors();
  const std::string owner = Api("POST", "owner", std::string(R"({"username":")") + kOwner + R"("})");
  ASSERT_TRUE(owner.starts_with("HTTP/1.1 201 ")) << owner;

  const auto logged = [&](const std::string& line) { return daemon->Errors().find(line) != std::string::npos; };
  ASSERT_TRUE(WaitUntil([&] { return logged("Invalid content encoding from marketing message server."); }, kStartUp))
      << daemon->Errors();
  EXPECT_EQ(server.RequestsTo("/promo/p.php?").size(), 1u);
  EXPECT_TRUE(ListedMarketing().empty());

  const std::string asked = Api("POST", "client/update");
  EXPECT_TRUE(asked.starts_with("HTTP/1.1 202 ")) << asked;
  ASSERT_TRUE(WaitUntil([&] { return logged("Update check failed: the answer is no bencoded dictionary"); }, kStartUp))
      << daemon->Errors();
  const BencEntity client = Json(Api("GET", "client"));
  const BencodedDict* data = DictOf(client).GetDictConst("data");
  ASSERT_NE(data, nullptr) << DictOf(client).ToJson();
  EXPECT_EQ(data->GetInt64("version", -1), 0);
  EXPECT_EQ(data->GetString("url"), server.url() + "/cfu.php");
  const BencEntity checked = Act("checknewversion");
  const BencodedDict* version = DictOf(checked).GetDictConst("version");
  ASSERT_NE(version, nullptr) << DictOf(checked).ToJson();
  EXPECT_EQ(version->GetInt64("version", -1), 0);

  server.SetBody("/cfu.php", kNewVersion);
  const std::string again = Api("POST", "client/update");
  EXPECT_TRUE(again.starts_with("HTTP/1.1 202 ")) << again;
  EXPECT_TRUE(WaitUntil([&] { return ShownVersion() == 30102; }, kStartUp)) << daemon->Errors();
  EXPECT_EQ(server.RequestsTo("/cfu.php?").size(), 2u);

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

}  // namespace

}  // namespace update_server_milestone_test
}  // namespace zuza
