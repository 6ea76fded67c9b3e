// The web UI's support commands ("runcommand") on a started manager, run
// from the test's thread as a host would: the texts that are no command,
// making the my-devices folder anew and joining the folder of a secret,
// the controller's refusal as the answer, the refusals while shutting down;
// and, over the manager's own web server with the session's token as a
// browser sends them, the answers' HTTP statuses and the log of the action
// message, which never shows the command that carries a secret.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/url.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/json_reader.h"
#include "core/core_lock.h"
#include "http/http_test_server.h"
#include "http/reverse_http_connection.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "webui/js_api_test_util.h"
#include "webui/started_js_api_fixture.h"
#include "webui/vavo_js_api.h"
#include "webui/webui_connection.h"

namespace zuza {

namespace {

// Generating RSA keys is slow: one owner serves the file.
const std::shared_ptr<UserIdentity>& CommandOwner() {
  static const std::shared_ptr<UserIdentity> identity = UserIdentity::Generate("owner");
  return identity;
}

// The outcome a command answers with status 200.
void ExpectOutcome(const ActionReply& reply, VAVO_ERROR code) {
  EXPECT_EQ(reply.code, 200u) << reply.Error();
  EXPECT_EQ(reply.Status(), 200);
  EXPECT_EQ(reply.result.Find("error"), nullptr);
  ASSERT_NE(reply.Value(), nullptr);
  EXPECT_EQ(reply.Value()->Size(), 2u);
  EXPECT_EQ(reply.Value()->GetBool("reload", code != VAVO_ERROR::SE_NO_ERROR), code == VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(reply.Value()->GetInt("error", -1), static_cast<int32_t>(code));
}

class SupportCommandActionsTest : public StartedJsApiTest {
 protected:
  MasterFolderController& Controller() { return manager_->GetMasterFolderController(); }
  std::string MasterSecret() {
    CoreLock lock;
    return Controller().GetMasterSecretText();
  }
  void SetOwner() {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(CommandOwner()), VAVO_ERROR::SE_NO_ERROR);
  }
  ActionReply Command(const std::string& text) { return Run("runcommand", {{"cmd", text.c_str()}}); }
};

TEST_F(SupportCommandActionsTest, TextsThatAreNoSupportCommandAreRefusedAndChangeNothing) {
  SetOwner();
  ExpectOutcome(Command("rscmd support md_new"), VAVO_ERROR::SE_NO_ERROR);
  const std::string secret = MasterSecret();
  ASSERT_FALSE(secret.empty());
  struct Case {
    const char* cmd;  // null: absent
    const char* error;
  };
  const Case cases[] = {
      {nullptr, "cmd is empty"},
      {"", "invalid command format"},
      {"   ", "invalid command format"},
      {"rscmd support", "invalid command format"},
      {"RSCMD support md_new", "invalid command format"},
      {"rscmdx support md_new", "invalid command format"},
      {"x rscmd support md_new", "invalid command format"},
      // A tab is no separator.
      {"rscmd\tsupport md_new extra", "invalid command format"},
      {"rscmd x y", "unknown command"},
      {"rscmd Support md_new", "unknown command"},
      {"rscmd support nothing", "unknown support command"},
      {"rscmd support md_newer", "unknown support command"},
      {"rscmd support md_apply", "invalid command format"},
      {"  rscmd   support   md_apply   ", "invalid command format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd ? std::string("\"") + c.cmd + "\"" : std::string("absent"));
    const ActionReply reply = c.cmd ? Command(c.cmd) : Run("runcommand");
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), c.error);
    EXPECT_EQ(reply.Value(), nullptr);
    EXPECT_EQ(MasterSecret(), secret);
  }
  // A fourth word that names no my-devices folder is the controller's
  // refusal, with 200; the folder stays.
  const std::string read_write = *VavoSecret::GenerateReadWrite();
  ASSERT_NE(read_write[0], 'M');
  const std::string read_only = VavoSecret::Create(secret)->GetReadOnlyText();
  for (const std::string& word : {std::string("notasecret"), std::string("x "), read_write, read_only}) {
    SCOPED_TRACE(word);
    ExpectOutcome(Command("rscmd support md_apply " + word), VAVO_ERROR::SE_SM_INVALID_SECRET);
    EXPECT_EQ(MasterSecret(), secret);
  }
  CoreLock lock;
  ASSERT_NE(Controller().GetMasterFolder(), nullptr);
  EXPECT_FALSE(Controller().GetMasterFolder()->IsDisconnected());
}

TEST_F(SupportCommandActionsTest, MdNewMakesANewFolderAndMdApplyJoinsTheFolderOfTheSecret) {
  // Without the owner's identity there is nothing to make a folder for:
  // the controller's code is the answer.
  ExpectOutcome(Command("rscmd support md_new"), VAVO_ERROR::SE_SM_NO_IDENTITY);
  EXPECT_EQ(MasterSecret(), "");

  SetOwner();
  // Repeated spaces separate as one does.
  ExpectOutcome(Command("rscmd  support  md_new"), VAVO_ERROR::SE_NO_ERROR);
  const std::string first = MasterSecret();
  ASSERT_NE(VavoSecret::Create(first), nullptr);
  EXPECT_TRUE(VavoSecret::Create(first)->IsMasterSecret());

  // A second one replaces the first, which is deleted at once; the owner's
  // identity stays.
  ExpectOutcome(Command("rscmd support md_new"), VAVO_ERROR::SE_NO_ERROR);
  const std::string second = MasterSecret();
  EXPECT_NE(second, first);
  ASSERT_NE(VavoSecret::Create(second), nullptr);
  {
    CoreLock lock;
    EXPECT_EQ(Controller().GetDisconnectedFolder(), nullptr);
    EXPECT_EQ(manager_->GetUserIdentity(), CommandOwner());
  }

  // The folder of a secret given is joined; words after the secret are
  // ignored.
  const std::string joined = *VavoSecret::GenerateWithPrefixM();
  ExpectOutcome(Command("rscmd support md_apply " + joined + " and more"), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(MasterSecret(), joined);
  CoreLock lock;
  EXPECT_EQ(Controller().GetDisconnectedFolder(), nullptr);
  EXPECT_EQ(manager_->GetUserIdentity(), CommandOwner());
}

TEST_F(SupportCommandActionsTest, OnlyTheTwoFolderCommandsRefuseWhileShuttingDown) {
  SetOwner();
  api_->Shutdown();
  const std::string secret = *VavoSecret::GenerateWithPrefixM();
  for (const std::string& text : {std::string("rscmd support md_new"), "rscmd support md_apply " + secret}) {
    SCOPED_TRACE(text);
    const ActionReply reply = Command(text);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), "Zuza is shutting down");
    EXPECT_EQ(reply.Value(), nullptr);
  }
  EXPECT_EQ(MasterSecret(), "");
  // The text is checked first.
  EXPECT_EQ(Command("rscmd x y").Error(), "unknown command");
  EXPECT_EQ(Command("rscmd support md_apply").Error(), "invalid command format");
  ExpectOutcome(Command("rscmd support md_apply notasecret"), VAVO_ERROR::SE_SM_INVALID_SECRET);
}

// The reply's JSON body; none when it holds none.
BencEntity JsonBody(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  const std::string body = end == std::string::npos ? "" : response.substr(end + 4);
  std::unique_ptr<BencJson> parsed = BencJson::FromText(body.c_str(), static_cast<ptrdiff_t>(body.size()));
  if (!parsed || parsed->Root().Size() != 1) return {};
  return BencEntity(*parsed->Root().At(0));
}

// A browser's session with the manager's web server: the token page sets
// the session's cookie and gives its token; every action goes with both.
class BrowserSession {
 public:
  explicit BrowserSession(uint16_t port) : port_(port) {}

  bool Open() {
    const std::string page = Get("/gui/token.html");
    std::smatch cookie;
    std::smatch token;
    if (!std::regex_search(page, cookie, std::regex("\r\nSet-Cookie: (GUID_[0-9A-F]{40}_[0-9]+=[0-9a-zA-Z]{20});")) ||
        !std::regex_search(page, token, std::regex("<div id='token' style='display:none;'>([A-Za-z0-9_-]{64})<")))
      return false;
    cookie_ = cookie[1];
    token_ = token[1];
    return true;
  }

  // The whole response to the action with its query fields.
  std::string Action(const std::string& fields) { return Get("/gui/?token=" + token_ + "&" + fields); }

 private:
  std::string Get(const std::string& target) {
    http_test::Client client(port_);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!cookie_.empty()) request += "Cookie: " + cookie_ + "\r\n";
    client.Send(request + "\r\n");
    return client.ReadResponse();
  }

  const uint16_t port_;
  std::string cookie_;
  std::string token_;
};

class SupportCommandsOverHttpTest : public SupportCommandActionsTest {
 protected:
  void SetUp() override {
    SupportCommandActionsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manager_->SetWebuiActionProcessor(api_);
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kWebui, MakeWebuiConnection);
    token_auth_before_ = g_webui_settings.token_auth.load();
    g_webui_settings.token_auth = 1;
  }
  void TearDown() override {
    if (manager_) {
      manager_->SetWebuiActionProcessor(nullptr);
      NetworkLockGuard lock;
      g_webui_settings.token_auth = token_auth_before_;
    }
    SupportCommandActionsTest::TearDown();
  }

  // The port the manager's web server got; 0 when it never said.
  uint16_t WebPort() const {
    const std::string file = dir_.Path("http.port");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ContentsOf(file);
      if (!text.empty()) return static_cast<uint16_t>(std::stoi(text));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  uint8_t token_auth_before_ = 1;
};

TEST_F(SupportCommandsOverHttpTest, TheAnswersStatusesAreTheActionsAndTheCommandNeverReachesTheLog) {
  SetOwner();
  const uint16_t port = WebPort();
  ASSERT_NE(port, 0);
  BrowserSession browser(port);
  ASSERT_TRUE(browser.Open());
  // Every component's lines are written.
  const ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;

  const std::string joined = *VavoSecret::GenerateWithPrefixM();
  const std::string command = "rscmd  support md_apply " + joined;
  const std::string applied = browser.Action("action=runcommand&cmd=" + UrlEncode(command));
  ASSERT_TRUE(applied.starts_with("HTTP/1.1 200 ")) << applied;
  {
    const BencEntity reply = JsonBody(applied);
    ASSERT_NE(reply.AsDict(), nullptr) << applied;
    const BencodedDict* value = reply.AsDict()->GetDictConst("value");
    ASSERT_NE(value, nullptr) << applied;
    EXPECT_TRUE(value->GetBool("reload", false));
    EXPECT_EQ(value->GetInt("error", -1), 0);
    EXPECT_EQ(reply.AsDict()->GetInt("status", -1), 200);
  }
  EXPECT_EQ(MasterSecret(), joined);

  // An id no notification has: 200, the code under "status" and its text.
  const std::string unknown = browser.Action("action=deletenotification&id=nothing");
  ASSERT_TRUE(unknown.starts_with("HTTP/1.1 200 ")) << unknown;
  {
    const BencEntity reply = JsonBody(unknown);
    ASSERT_NE(reply.AsDict(), nullptr) << unknown;
    EXPECT_EQ(reply.AsDict()->GetInt("status", -1), 1);
    EXPECT_EQ(reply.AsDict()->GetString("error"), GetVavoErrorText(static_cast<VAVO_ERROR>(1)));
  }
  // A refusal is a 500.
  const std::string refused = browser.Action("action=getchartdata&type=4");
  ASSERT_TRUE(refused.starts_with("HTTP/1.1 500 ")) << refused;
  EXPECT_EQ(JsonBody(refused).AsDict() ? JsonBody(refused).AsDict()->GetString("error") : "", "invalid chart type");

  EXPECT_TRUE(log.Contains("API: --> runcommand("));
  EXPECT_TRUE(log.Contains("[command]"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(joined), std::string::npos) << line;
    EXPECT_EQ(line.find("md_apply"), std::string::npos) << line;
  }
}

}  // namespace

}  // namespace zuza
