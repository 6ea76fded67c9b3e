// Web UI action requests end to end over loopback: the web UI connection
// hands each one to a queue the test drains, the test runs the message as
// the core thread would (under the core lock) and reads the reply. A made
// but not started manager supplies the folder path rules.

#include "webui/rori_dodcess_webui_action_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "http/http_test_server.h"
#include "logging/zklog.h"
#include "manager/vavo_manager.h"
#include "manager/webui_action_processor.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "webui/web_cache.h"
#include "webui/webui_connection.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::TestServer;

// The messages the connections posted, in order.
struct PostedMessages {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::unique_ptr<VavoThreadMessage>> queue;
};

PostedMessages& Posted() {
  static auto* posted = new PostedMessages();
  return *posted;
}

int QueueMessage(std::unique_ptr<VavoThreadMessage> message) {
  PostedMessages& posted = Posted();
  {
    std::lock_guard<std::mutex> lock(posted.mutex);
    posted.queue.push_back(std::move(message));
  }
  posted.posted.notify_all();
  return 1;
}

// A stand-in for the action table: answers "ping" with {"pong": <secret>},
// anything else "Unknown action" with 400.
class FakeProcessor final : public WebuiActionProcessor {
 public:
  unsigned ProcessAction(std::string_view action, const BencodedDict& params, BencodedDict& result,
                         VavoApiActionSource source) override {
    sources.push_back(source);
    if (action != "ping") {
      result.SetStringObj("error", "Unknown action");
      result.SetInt("status", 400);
      return 400;
    }
    result.SetStringObj("secret", params.GetString("secret"));
    return 200;
  }
  void Shutdown() override { shut_down = true; }

  std::vector<VavoApiActionSource> sources;
  bool shut_down = false;
};

class WebuiActionMessageTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    locale_ = setlocale(LC_ALL, nullptr);
    SetStoragePath(storage_.path());
    CreateVavoManager();
    g_main_settings.is_firstrun_window_shown = 1;
    server_ = std::make_unique<TestServer>();
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kWebui, MakeWebuiConnection);
    SetWebuiActionPoster(&QueueMessage);
    g_webui_settings.token_auth = 0;
  }

  void TearDown() override {
    server_.reset();
    {
      NetworkLockGuard lock;
      SetWebuiActionPoster(nullptr);
    }
    DropPosted();
    DestroyVavoManager();
    {
      NetworkLockGuard lock;
      g_webui_settings.username.Set(std::nullopt);
      g_webui_settings.hashword.Set(ByteVector());
      g_webui_settings.salt.Set(std::nullopt);
    }
    SetStoragePath("");
    setlocale(LC_ALL, locale_.c_str());
  }

  // Destroys the posted messages unrun, outside the queue's lock: they take
  // the network lock.
  static void DropPosted() {
    std::deque<std::unique_ptr<VavoThreadMessage>> dropped;
    {
      std::lock_guard<std::mutex> lock(Posted().mutex);
      dropped.swap(Posted().queue);
    }
  }

  // Whether a message was posted within 20 s.
  static bool WaitForPost() {
    PostedMessages& posted = Posted();
    std::unique_lock<std::mutex> lock(posted.mutex);
    return posted.posted.wait_for(lock, std::chrono::seconds(20), [&] { return !posted.queue.empty(); });
  }

  // Runs the next posted message as the core thread does; false when none
  // comes within 20 s.
  static bool RunNextMessage() {
    if (!WaitForPost()) return false;
    std::unique_ptr<VavoThreadMessage> message;
    {
      std::lock_guard<std::mutex> lock(Posted().mutex);
      message = std::move(Posted().queue.front());
      Posted().queue.pop_front();
    }
    CoreLock core;
    message->Run();
    return true;
  }

  // header: one more header line, when not empty.
  static void Send(Client& client, const std::string& query, const std::string& cookie = "",
                   const std::string& header = "") {
    std::string request = "GET /gui/?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    if (!header.empty()) request += header + "\r\n";
    client.Send(request + "\r\n");
  }

  // One action on a new connection: the whole response.
  std::string Act(const std::string& query, const std::string& cookie = "", const std::string& header = "") {
    Client client(server_->port());
    Send(client, query, cookie, header);
    EXPECT_TRUE(RunNextMessage()) << query;
    return client.ReadResponse();
  }

  static std::string Body(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
  }

  static std::string SetCookie(const std::string& response) {
    std::smatch match;
    if (!std::regex_search(response, match,
                           std::regex("Set-Cookie: (GUID_[0-9A-Z]+_[0-9]+=[0-9a-zA-Z]{20}); path=/; HttpOnly; SameSite=Strict\r\n"))) {
      return "";
    }
    return match[1];
  }

  TempDir storage_;
  TempDir dir_;
  std::string locale_;
  std::unique_ptr<TestServer> server_;
};

constexpr char kJsonOk[] = "HTTP/1.1 200 OK\r\n";

// 400 "invalid request" (with the session's cookie when it was made now).
bool IsInvalidRequest(const std::string& response) {
  return response.starts_with("HTTP/1.1 400 ERROR\r\n") && response.ends_with("\r\n\r\ninvalid request");
}

TEST_F(WebuiActionMessageTest, ARequestWithoutAnActionIsInvalidAndUnlogged) {
  ScopedLogMask mask(1);
  CaptureLog log;
  EXPECT_PRED1(IsInvalidRequest, Act("x=1"));
  EXPECT_FALSE(log.Contains("API:"));
}

TEST_F(WebuiActionMessageTest, GetdirListsFoldersAndFilesInCaseInsensitiveOrder) {
  dir_.MakeDirs("b");
  dir_.MakeDirs("A");
  dir_.MakeDirs("c/inner");
  dir_.WriteFile("file.txt", "x");
  dir_.Symlink("link", dir_.Path("c"));
  const std::string root = dir_.path();

  const std::string listed = Act("action=getdir&files=1&dir=" + root);
  ASSERT_TRUE(listed.starts_with(kJsonOk)) << listed;
  EXPECT_EQ(Body(listed), R"({"files":[")" + root + R"(/file.txt"],"folders":[")" + root + R"(/A",")" + root +
                              R"(/b",")" + root + R"(/c",")" + root + R"(/link"]})");
  // Without "files" no file list; the separator is added whatever the end.
  EXPECT_EQ(Body(Act("action=getdir&dir=" + root + "/c/")), R"({"folders":[")" + root + R"(/c//inner"]})");
  EXPECT_NE(Body(Act("action=getdir&dir=/")).find(R"("//home")"), std::string::npos);

  // The link is a folder to browse, but its own attributes are a link's.
  const std::string link = Body(Act("action=getattr&path=" + root + "/link"));
  EXPECT_NE(link.find(R"("dir":false)"), std::string::npos) << link;
  const std::string folder = Body(Act("action=getattr&path=" + root + "/A"));
  EXPECT_NE(folder.find(R"("dir":true)"), std::string::npos) << folder;
  EXPECT_NE(folder.find(R"("read":true)"), std::string::npos) << folder;
  EXPECT_NE(folder.find(R"("available_space":)"), std::string::npos) << folder;
}

TEST_F(WebuiActionMessageTest, DirectoryErrorsAreCodesInAnOkReply) {
  dir_.WriteFile("file.txt", "x");
  dir_.MakeDirs("exists");
  dir_.MakeDirs("other");
  struct Case {
    std::string query;
    int error;
  };
  const Case cases[] = {
      {"action=getdir&dir=" + dir_.Path("missing"), 100},
      {"action=getdir&files=1&dir=" + dir_.Path("missing"), 100},
      {"action=getattr&path=" + dir_.Path("missing"), 101},
      {"action=adddir&dir=" + dir_.Path("exists"), 109},
      {"action=adddir&dir=" + dir_.Path("file.txt/under"), 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string response = Act(c.query);
    EXPECT_TRUE(response.starts_with(kJsonOk)) << response;
    const std::string body = Body(response);
    EXPECT_NE(body.find("\"error\":" + std::to_string(c.error) + ",\"message\":\""), std::string::npos)
        << body;
    EXPECT_EQ(body.find("\"files\""), std::string::npos) << body;
    EXPECT_EQ(body.find("\"status\""), std::string::npos) << body;
  }
  // A folder outside the directory root (and not on the way to it) is
  // refused before anything is read.
  ASSERT_TRUE(GetVavoManager()->SetDirectoryRoot(dir_.Path("exists")));
  GetVavoManager()->SetDirectoryRootPolicy(DirectoryRootPolicy::kBelowRoot);
  EXPECT_NE(Body(Act("action=getdir&dir=" + dir_.Path("other"))).find("\"error\":108,"), std::string::npos);
  EXPECT_NE(Body(Act("action=adddir&dir=" + dir_.Path("new"))).find("\"error\":108,"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("new")));
}

TEST_F(WebuiActionMessageTest, AdddirCreatesTheFolderWithItsParents) {
  const std::string real = std::filesystem::canonical(dir_.path()).string();
  EXPECT_EQ(Body(Act("action=adddir&dir=" + dir_.Path("new/deeper"))),
            R"({"path":")" + real + R"(/new/deeper/"})");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("new/deeper")));
  EXPECT_PRED1(IsInvalidRequest, Act("action=adddir"));
}

TEST_F(WebuiActionMessageTest, CredentialsAndTheDefaultFolderLocation) {
  {
    NetworkLockGuard lock;
    g_webui_settings.username.Set(std::string("admin"));
  }
  EXPECT_EQ(Body(Act("action=credentials")), R"({"value":{"haspassword":false,"username":"admin"}})");
  ASSERT_TRUE(HashWebuiPassword("pw"));
  // admin:pw
  EXPECT_EQ(Body(Act("action=credentials", "", "Authorization: Basic YWRtaW46cHc=")),
            R"({"value":{"haspassword":true,"username":"admin"}})");
  EXPECT_EQ(Body(Act("action=getfoldersettings", "", "Authorization: Basic YWRtaW46cHc=")),
            R"({"folders":{"default":"/"}})");
}

TEST_F(WebuiActionMessageTest, AllClientsShareOneCursorOfNewLogLines) {
  ReadNewLogLines([](void*, const std::string*) { return true; }, nullptr);
  GetLogger()->WriteLogLine("first marker", -1);
  const std::string first = Body(Act("action=getlog"));
  EXPECT_NE(first.find("first marker"), std::string::npos) << first;
  const std::string second = Body(Act("action=getlog"));
  EXPECT_EQ(second.find("first marker"), std::string::npos) << second;
}

TEST_F(WebuiActionMessageTest, BeforeTheTermsAreAgreedLocalAndConnectionActionsAreRefused) {
  g_main_settings.is_firstrun_window_shown = 0;
  for (const char* query :
       {"action=getdir&dir=/", "action=events", "action=downloadlog", "action=credentials"}) {
    SCOPED_TRACE(query);
    EXPECT_PRED1(IsInvalidRequest, Act(query));
  }
  // With an action table the local names are its to answer.
  auto processor = std::make_shared<FakeProcessor>();
  GetVavoManager()->SetWebuiActionProcessor(processor);
  const std::string unknown = Act("action=getdir&dir=/");
  EXPECT_TRUE(unknown.starts_with("HTTP/1.1 400 ERROR\r\n")) << unknown;
  EXPECT_EQ(Body(unknown), R"({"error":"Unknown action","status":400})");
}

TEST_F(WebuiActionMessageTest, OtherActionsGoToTheActionTableAndAreLoggedMasked) {
  EXPECT_PRED1(IsInvalidRequest, Act("action=ping&secret=abc"));

  auto processor = std::make_shared<FakeProcessor>();
  GetVavoManager()->SetWebuiActionProcessor(processor);
  ScopedLogMask mask(1);
  CaptureLog log;
  const std::string response = Act("action=ping&secret=ABCDEFGH");
  EXPECT_TRUE(response.starts_with(kJsonOk)) << response;
  EXPECT_NE(response.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos)
      << response;
  EXPECT_NE(response.find("Cache-Control: no-cache, no-store, must-revalidate\r\n"), std::string::npos);
  EXPECT_EQ(Body(response), R"({"secret":"ABCDEFGH"})");
  EXPECT_EQ(processor->sources, std::vector<VavoApiActionSource>{VavoApiActionSource::kWebuiMessage});
  EXPECT_TRUE(log.Contains(R"(API: --> ping({"action":"ping","secret":"[secret]"}))"));
  EXPECT_TRUE(log.Contains(R"(API: <-- ping({"secret":"[secret]"}))"));
  EXPECT_FALSE(log.Contains("ABCDEFGH"));

  EXPECT_TRUE(Act("action=nothing").starts_with("HTTP/1.1 400 ERROR\r\n"));

  // A table gone before the message runs is noticed.
  Client client(server_->port());
  Send(client, "action=ping");
  ASSERT_TRUE(WaitForPost());
  GetVavoManager()->SetWebuiActionProcessor(nullptr);
  processor.reset();
  ASSERT_TRUE(RunNextMessage());
  EXPECT_PRED1(IsInvalidRequest, client.ReadResponse());
}

TEST_F(WebuiActionMessageTest, TheManagersShutdownStopsTheActionTable) {
  auto processor = std::make_shared<FakeProcessor>();
  GetVavoManager()->SetWebuiActionProcessor(processor);
  // The manager's shutdown stops the network thread, the server's too.
  server_.reset();
  DestroyVavoManager();
  EXPECT_TRUE(processor->shut_down);
  CreateVavoManager();
}

TEST_F(WebuiActionMessageTest, LogRequestsAreNeverLoggedAndLocalStorageWithoutItsParameters) {
  ScopedLogMask mask(1);
  CaptureLog log;
  LogWebuiAction("log", R"({"action":"log"})", "{}");
  LogWebuiAction("setlocalstorage", R"({"action":"setlocalstorage","value":"x"})", "{}");
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("API: --> setlocalstorage")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("API: <-- setlocalstorage({})")) << lines[1];
}

// The my-devices stores' entries may hold folder keys and commands: their
// exchanges are logged in the usual form, with each "value" masked whole,
// escaped quotes and all; other actions keep theirs.
TEST_F(WebuiActionMessageTest, TheMyDevicesStoresValuesAreMaskedInTheLog) {
  const std::string entries = R"("{\"key\":\"DSECRETTEXT\",\"run\":\"rm -rf x\"}")";
  const struct {
    const char* action;
    std::string request;
    std::string reply;
    const char* request_line;
    const char* reply_line;
  } cases[] = {
      {"setmdlocalstorage", R"({"action":"setmdlocalstorage","value":)" + entries + "}", "{}",
       R"(API: --> setmdlocalstorage({"action":"setmdlocalstorage","value":"[value]"}))",
       "API: <-- setmdlocalstorage({})"},
      {"setmdcommands", R"({"action":"setmdcommands","value":)" + entries + "}", R"({"error":"Failed to set data"})",
       R"(API: --> setmdcommands({"action":"setmdcommands","value":"[value]"}))",
       R"(API: <-- setmdcommands({"error":"Failed to set data"}))"},
      {"mdlocalstorage", R"({"action":"mdlocalstorage"})", R"({"value":)" + entries + "}",
       R"(API: --> mdlocalstorage({"action":"mdlocalstorage"}))", R"(API: <-- mdlocalstorage({"value":"[value]"}))"},
      {"mdcommands", R"({"action":"mdcommands"})", R"({"value":)" + entries + "}",
       R"(API: --> mdcommands({"action":"mdcommands"}))", R"(API: <-- mdcommands({"value":"[value]"}))"},
      {"getsettings", R"({"action":"getsettings"})", R"({"value":"kept"})",
       R"(API: --> getsettings({"action":"getsettings"}))", R"(API: <-- getsettings({"value":"kept"}))"},
  };
  ScopedLogMask mask(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    CaptureLog log;
    LogWebuiAction(c.action, c.request, c.reply);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(c.request_line)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(c.reply_line)) << lines[1];
  }
}

TEST_F(WebuiActionMessageTest, EventsParkAFullSessionsPollThatTheNextActionAnswers) {
  const std::string refused = Act("action=events");
  EXPECT_TRUE(refused.starts_with(kJsonOk)) << refused;
  EXPECT_EQ(Body(refused), R"({"error":")" + GetVavoErrorText(VAVO_ERROR::SE_WU_CONNECTION_NOT_INITIALIZED) +
                               R"(","status":506})");
  const std::string cookie = SetCookie(refused);
  ASSERT_FALSE(cookie.empty()) << refused;

  Client poll(server_->port());
  Send(poll, "action=events", cookie);
  ASSERT_TRUE(RunNextMessage());
  WebUIGuid id;
  ASSERT_TRUE(id.Parse(cookie.substr(cookie.find('=') + 1)));
  const SockAddr remote = SockAddr::Parse("127.0.0.1:1");
  {
    NetworkLockGuard lock;
    WebUISession* session = GetWebCache().GetSession(&id, false, &remote);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->guest());
    EXPECT_EQ(session->waiting_count(), 1u);
    // Fed by an action, the event reaches the poll when that action is done.
    EXPECT_TRUE(session->QueueEvent(9, "e", false));
  }
  EXPECT_TRUE(Act("action=getfoldersettings").starts_with(kJsonOk));
  const std::string events = poll.ReadResponse();
  EXPECT_TRUE(events.starts_with(kJsonOk)) << events;
  EXPECT_NE(Body(events).find(R"("id":9)"), std::string::npos) << events;
}

TEST_F(WebuiActionMessageTest, TheLogDownloadIsAnAttachmentOfTheRecentLines) {
  GetLogger()->WriteLogLine("download marker", -1);
  Client client(server_->port());
  Send(client, "action=downloadlog");
  ASSERT_TRUE(RunNextMessage());
  const std::optional<std::string> response = client.ReadUntilClosed();
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->starts_with(kJsonOk)) << *response;
  EXPECT_NE(response->find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << *response;
  EXPECT_TRUE(std::regex_search(
      *response,
      std::regex(
          "\r\nContent-Disposition: attachment; filename=\"FernwicketVavo[0-9]{14}_[0-9]{8}\\.log\"\r\n")))
      << *response;
  EXPECT_NE(response->find("download marker\n"), std::string::npos) << *response;
}

TEST_F(WebuiActionMessageTest, TheSocketOfAClientThatLeftGoesOnceTheMessageRanOrWasDropped) {
  for (const bool run : {true, false}) {
    SCOPED_TRACE(run);
    {
      Client client(server_->port());
      Send(client, "action=getfoldersettings");
      ASSERT_TRUE(WaitForPost());
    }
    // The network thread sees the client leave while the message holds the
    // socket.
    server_->RunIterations(3);
    if (run) {
      ASSERT_TRUE(RunNextMessage());
    } else {
      DropPosted();
    }
    EXPECT_TRUE(server_->WaitOnNetworkThread([] { return HttpConnection::ServerConnectionCount() == 0; }));
  }
  EXPECT_TRUE(Act("action=getfoldersettings").starts_with(kJsonOk));
}

// An action's answer, and the socket of an action dropped unrun, wake the
// network loop even while it is busy: the wake-up takes effect, where one
// that is not forced would leave the answer to the end of the loop's wait.
// The fake clock's second tells it from any earlier wake-up.
TEST_F(WebuiActionMessageTest, AnswersWakeABusyNetworkLoopAtOnce) {
  server_->KeepLoopBusy();
  for (const bool run : {true, false}) {
    SCOPED_TRACE(run ? "answered" : "dropped unrun");
    Client client(server_->port());
    Send(client, "action=getfoldersettings");
    ASSERT_TRUE(WaitForPost());
    const int64_t second = server_->FreshWakeupSecond();
    if (run) {
      ASSERT_TRUE(RunNextMessage());
    } else {
      DropPosted();
    }
    EXPECT_EQ(Network_GetLastWakeupRequest(), second);
    if (run) {
      EXPECT_TRUE(client.ReadResponse().starts_with(kJsonOk));
    }
  }
}

}  // namespace
}  // namespace zuza
