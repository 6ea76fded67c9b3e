// The update check: the address and query it builds, what it does without
// an update server or before the manager's state is loaded, and, against a
// loopback update server of the test's and a started manager, the answers it
// takes (bencoding with or without "update", empty, not bencoding, not 200),
// a check refused while one is in flight, the completion on the core message
// thread that tells the interfaces (callback 61), and the readers of the web
// UI and the device figures of the owner's devices.

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/localized_text_table.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "base/version.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "http/held_server.h"
#include "lang/localization.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/notification_test_support.h"
#include "peers/vavo_peer.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "statistics/stat_common_query.h"
#include "support/capture_log.h"
#include "webui/auto_updater.h"
#include "webui/js_api_test_util.h"
#include "webui/my_devices_fixture.h"
#include "webui/vavo_ui_event_callback_listener.h"

namespace zuza {

namespace {

using http_client_test::HeldServer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr char kComputerId[] = "Q0lEMQ";

// The query's pairs in their order, split at "&" and the first "=".
Pairs QueryPairs(const std::string& url) {
  Pairs pairs;
  const size_t mark = url.find('?');
  if (mark == std::string::npos) return pairs;
  size_t start = mark + 1;
  while (start <= url.size()) {
    size_t end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(start, end - start);
    const size_t equals = pair.find('=');
    pairs.emplace_back(pair.substr(0, equals), equals == std::string::npos ? "" : pair.substr(equals + 1));
    start = end + 1;
  }
  return pairs;
}

std::vector<std::string> Keys(const Pairs& pairs) {
  std::vector<std::string> keys;
  for (const auto& pair : pairs) keys.push_back(pair.first);
  return keys;
}

std::string ValueOf(const Pairs& pairs, const std::string& key) {
  for (const auto& pair : pairs) {
    if (pair.first == key) return pair.second;
  }
  return "<none>";
}

std::string MachineName() {
  struct utsname names {};
  return uname(&names) == 0 ? names.machine : "unknown";
}

std::string Reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The request line's target.
std::string TargetOf(const std::string& head) {
  const size_t start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

// The interfaces' callbacks that a new version brings, with the thread
// each came on.
class VersionCallbacks final : public VavoUIEventCallbackListener {
 public:
  bool CallCallback(CallbackId id, std::string_view text, bool) override {
    if (id == CallbackId::kNewVersionAvailable) {
      texts.push_back(std::string(text));
      threads.push_back(std::this_thread::get_id());
    }
    return true;
  }
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;
};

// Settings as a test of the query wants them, and the language's code
// restored after.
class AutoUpdaterQueryTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    language_ = GetLanguageCode();
    LocalizedTextTable::Set(kLanguageCodeRow, "x y");
    g_main_settings.computer_id.Set(std::string(kComputerId));
    g_main_settings.campaign_code.store(7);
    ForgetStatComputerId();
  }
  void TearDown() override {
    LocalizedTextTable::Set(kLanguageCodeRow, language_);
    ForgetStatComputerId();
  }

  std::string language_;
};

TEST_F(AutoUpdaterQueryTest, TheQueryIsInKeyOrderWithSpacesEscapedAndForcedLast) {
  ScopedUpdateServer server("http://updates.test");
  const UsageCounters& counters = GetUsageCounters();
  const std::vector<std::string> keys = {"arch", "b", "cc", "cid", "lang", "pl", "rn",
                                         "sysver", "tbd", "tbu", "v", "wsu"};

  const std::string plain = AutoUpdater::BuildCheckUrl(0);
  EXPECT_TRUE(plain.starts_with("http://updates.test/cfu.php?arch=")) << plain;
  Pairs pairs = QueryPairs(plain);
  EXPECT_EQ(Keys(pairs), keys) << plain;
  EXPECT_EQ(ValueOf(pairs, "lang"), "x%20y");
  EXPECT_EQ(ValueOf(pairs, "arch"), MachineName());
  EXPECT_EQ(ValueOf(pairs, "cid"), kComputerId);
  EXPECT_EQ(ValueOf(pairs, "cc"), "7");
  EXPECT_EQ(ValueOf(pairs, "b"), "vavo");
  EXPECT_EQ(ValueOf(pairs, "v"), std::to_string(GetPackedProgramVersion()));
  EXPECT_EQ(ValueOf(pairs, "rn"), std::to_string(static_cast<uint32_t>(counters.GetRandomNumber())));
  EXPECT_EQ(ValueOf(pairs, "tbd"), std::to_string(static_cast<uint32_t>(counters.GetTotalDownloadBytes())));
  EXPECT_EQ(ValueOf(pairs, "tbu"), std::to_string(static_cast<uint32_t>(counters.GetTotalUploadBytes())));
  EXPECT_EQ(ValueOf(pairs, "wsu"), "0");
  EXPECT_EQ(plain.find(' '), std::string::npos);

  // A user's check after a version change; other bits change nothing.
  const std::string forced =
      AutoUpdater::BuildCheckUrl(AutoUpdater::kForced | AutoUpdater::kAfterVersionChange | 0x1 | 0x10 | 0x80);
  pairs = QueryPairs(forced);
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>("forced", "1")));
  pairs.pop_back();
  EXPECT_EQ(Keys(pairs), keys);
  EXPECT_EQ(ValueOf(pairs, "wsu"), "1");
  EXPECT_EQ(AutoUpdater::BuildCheckUrl(AutoUpdater::kAfterVersionChange | 0x1 | 0x10 | 0x80),
            AutoUpdater::BuildCheckUrl(AutoUpdater::kAfterVersionChange));

  // Statistics off: the computer id goes nowhere.
  g_main_settings.send_statistics.store(0);
  const std::string anonymous = AutoUpdater::BuildCheckUrl(0);
  EXPECT_EQ(anonymous.find("cid="), std::string::npos) << anonymous;
  EXPECT_EQ(anonymous.find(kComputerId), std::string::npos) << anonymous;
  // No my-devices folder (no manager at all): no device figures.
  EXPECT_EQ(anonymous.find("lp"), std::string::npos) << anonymous;
}

TEST_F(AutoUpdaterQueryTest, TheAddressIsCutToItsBuffer) {
  const std::string long_server = "http://updates.test/" + std::string(3000, 'a');
  ScopedUpdateServer server(long_server);
  ASSERT_EQ(GetUpdateCheckUrl(), long_server + "/cfu.php");
  const std::string url = AutoUpdater::BuildCheckUrl(AutoUpdater::kForced);
  EXPECT_EQ(url.size(), AutoUpdater::kMaxUrlBytes - 1);
  EXPECT_EQ(url, long_server.substr(0, AutoUpdater::kMaxUrlBytes - 1));
}

// Without the manager's state a check asks nothing and ends as an empty
// answer; without an update server it fails. Neither tells anyone.
TEST_F(AutoUpdaterQueryTest, NothingIsAskedWithoutAServerOrBeforeTheStateIsLoaded) {
  VersionCallbacks callbacks;
  CoreLock lock;
  ASSERT_TRUE(RegisterCoreListener(CoreListenerEntry(&callbacks, "callbacks")));
  {
    AutoUpdater updater;
    EXPECT_EQ(updater.GetState(), AutoUpdater::State::kNoCheck);
    EXPECT_EQ(updater.GetNewVersion(), 0);
    EXPECT_EQ(updater.GetDownloadUrl(), GetUpdateCheckUrl());
    EXPECT_EQ(updater.GetNewVersionMessage(), "");

    CaptureLog log;
    EXPECT_TRUE(updater.CheckNewVersion(AutoUpdater::kForced));
    EXPECT_EQ(updater.GetState(), AutoUpdater::State::kFailed);
    EXPECT_EQ(updater.GetNewVersion(), 0);
    EXPECT_EQ(updater.GetDownloadUrl(), "/cfu.php");
    EXPECT_TRUE(log.Contains("no update server is set"));
  }
  {
    ScopedUpdateServer server("http://updates.test");
    AutoUpdater updater;
    CaptureLog log;
    EXPECT_TRUE(updater.CheckNewVersion(0));
    EXPECT_EQ(updater.GetState(), AutoUpdater::State::kAnswered);
    EXPECT_EQ(updater.GetNewVersion(), 0);
    EXPECT_EQ(updater.GetDownloadUrl(), "http://updates.test/cfu.php");
    EXPECT_TRUE(log.Contains("http://updates.test/cfu.php?arch="));
    // Completed: the next check may start at once.
    EXPECT_TRUE(updater.CheckNewVersion(0));
  }
  EXPECT_TRUE(callbacks.texts.empty());
  UnregisterCoreListener(&callbacks);
}

// A started manager and an update server on loopback that answers as each
// test says.
class AutoUpdaterServerTest : public MyDevicesActionsTest {
 protected:
  void SetUp() override {
    MyDevicesActionsTest::SetUp();
    if (IsSkipped()) return;
    server_ = std::make_unique<HeldServer>();
    update_server_ = std::make_unique<ScopedUpdateServer>("http://127.0.0.1:" + std::to_string(server_->port()));
    CoreLock lock;
    ASSERT_TRUE(RegisterCoreListener(CoreListenerEntry(&callbacks_, "callbacks")));
  }
  void TearDown() override {
    if (server_) {
      CoreLock lock;
      UnregisterCoreListener(&callbacks_);
    }
    update_server_.reset();
    server_.reset();
    MyDevicesActionsTest::TearDown();
  }

  // Waits, at most a minute, until the check is no longer in flight.
  static bool WaitForCompletion(const AutoUpdater& updater) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (updater.GetState() == AutoUpdater::State::kInFlight) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The index of the server's next request for "/cfu.php", once it came;
  // other requests (the marketing fetch asks the same server) are passed
  // over. The number of requests when none came.
  size_t WaitForCheckRequest() {
    for (;;) {
      const std::vector<HeldServer::Request> requests = server_->WaitForRequests(examined_ + 1);
      if (requests.size() <= examined_) return requests.size();
      const size_t index = examined_++;
      if (TargetOf(requests[index].head).starts_with("/cfu.php?")) {
        check_heads_.push_back(requests[index].head);
        return index;
      }
    }
  }

  // Starts a check, answers its request with the reply and waits for its
  // end; the request's head.
  std::string CheckAnswered(AutoUpdater& updater, uint32_t flags, const std::string& reply) {
    EXPECT_TRUE(updater.CheckNewVersion(flags));
    const size_t index = WaitForCheckRequest();
    if (index >= examined_) {
      ADD_FAILURE() << "no check came";
      return "";
    }
    server_->Answer(index, reply);
    EXPECT_TRUE(WaitForCompletion(updater));
    return check_heads_.back();
  }

  size_t Callbacks() {
    CoreLock lock;
    return callbacks_.texts.size();
  }

  std::unique_ptr<HeldServer> server_;
  std::unique_ptr<ScopedUpdateServer> update_server_;
  VersionCallbacks callbacks_;
  // The server's requests looked at so far, and the heads of the checks
  // among them.
  size_t examined_ = 0;
  std::vector<std::string> check_heads_;
};

TEST_F(AutoUpdaterServerTest, AnswersThatParseAreKeptAndOthersFail) {
  constexpr auto kAnswered = AutoUpdater::State::kAnswered;
  constexpr auto kFailed = AutoUpdater::State::kFailed;
  constexpr char kNotADictionary[] = "Update check failed: the answer is no bencoded dictionary";
  struct Case {
    const char* name;
    std::string reply;
    AutoUpdater::State state;
    int32_t version;
    std::string message;
    std::string url;  // "<check>": the check's own address
    size_t callbacks;
    const char* logged;  // a failure's line; null for an answer
  };
  const Case cases[] = {
      {"an update dictionary", Reply(200, "d6:updated5:u.veri30102eee"), kAnswered, 30102, "", "", 1, nullptr},
      {"the keys at the top", Reply(200, "d5:u.msg5:Hello5:u.url17:https://x.test/dl5:u.veri30103ee"), kAnswered,
       30103, "Hello", "https://x.test/dl", 1, nullptr},
      {"update wins over the top", Reply(200, "d6:updated5:u.msg2:in5:u.veri7ee5:u.veri8ee"), kAnswered, 7, "in",
       "", 1, nullptr},
      {"an empty dictionary", Reply(200, "de"), kAnswered, 0, "", "<check>", 0, nullptr},
      {"an empty update dictionary", Reply(200, "d6:updatedee"), kAnswered, 0, "", "<check>", 0, nullptr},
      {"not bencoding", Reply(200, "<html>new version!</html>"), kFailed, 0, "", "<check>", 0, kNotADictionary},
      {"a list", Reply(200, "li30102ee"), kFailed, 0, "", "<check>", 0, kNotADictionary},
      {"a cut dictionary", Reply(200, "d6:updated5:u.veri3"), kFailed, 0, "", "<check>", 0, kNotADictionary},
      {"no body", Reply(200, ""), kFailed, 0, "", "<check>", 0, kNotADictionary},
      {"not found", Reply(404, "d6:updated5:u.veri30102eee"), kFailed, 0, "", "<check>", 0,
       "Update check failed: http response(404)"},
      {"a server error", Reply(500, "de"), kFailed, 0, "", "<check>", 0, "Update check failed: http response(500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoUpdater updater;
    const size_t before = Callbacks();
    CaptureLog log;
    const std::string head = CheckAnswered(updater, 0, c.reply);
    EXPECT_TRUE(TargetOf(head).starts_with("/cfu.php?arch=")) << head;
    EXPECT_EQ(updater.GetState(), c.state);
    EXPECT_EQ(log.Contains("Update check failed"), c.logged != nullptr);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
    CoreLock lock;
    EXPECT_EQ(updater.GetNewVersion(), c.version);
    EXPECT_EQ(updater.GetNewVersionMessage(), c.message);
    EXPECT_EQ(updater.GetDownloadUrl(), c.url == "<check>" ? GetUpdateCheckUrl() : c.url);
    EXPECT_EQ(callbacks_.texts.size() - before, c.callbacks);
  }
  CoreLock lock;
  EXPECT_EQ(callbacks_.texts, (std::vector<std::string>{"", "", ""})) << "callback 61 has no payload";
}

// The main thread starts the check; its answer is taken on the core message
// thread, which tells the interfaces there.
TEST_F(AutoUpdaterServerTest, TheAnswerIsTakenOnTheCoreMessageThread) {
  std::thread::id core_thread;
  OnCore([&] { core_thread = std::this_thread::get_id(); });
  AutoUpdater updater;
  std::thread main_thread([&] { CheckAnswered(updater, 0, Reply(200, "d6:updated5:u.veri30102eee")); });
  main_thread.join();
  EXPECT_EQ(updater.GetState(), AutoUpdater::State::kAnswered);
  CoreLock lock;
  ASSERT_EQ(callbacks_.threads.size(), 1u);
  EXPECT_EQ(callbacks_.threads[0], core_thread);
  EXPECT_EQ(updater.GetNewVersion(), 30102);
}

TEST_F(AutoUpdaterServerTest, ACheckWhileOneIsInFlightChangesNothing) {
  AutoUpdater updater;
  ASSERT_TRUE(updater.CheckNewVersion(0));
  const size_t first = WaitForCheckRequest();
  ASSERT_LT(first, examined_);
  EXPECT_EQ(updater.GetState(), AutoUpdater::State::kInFlight);
  EXPECT_FALSE(updater.CheckNewVersion(AutoUpdater::kForced));
  EXPECT_FALSE(updater.CheckNewVersion(0));
  EXPECT_EQ(updater.GetState(), AutoUpdater::State::kInFlight);

  server_->Answer(first, Reply(200, "d6:updated5:u.veri30102eee"));
  ASSERT_TRUE(WaitForCompletion(updater));
  EXPECT_EQ(updater.GetState(), AutoUpdater::State::kAnswered);
  {
    CoreLock lock;
    EXPECT_EQ(updater.GetNewVersion(), 30102);
  }

  // A cancelled check is closed and its answer never taken.
  ASSERT_TRUE(updater.CheckNewVersion(0));
  const size_t second = WaitForCheckRequest();
  ASSERT_LT(second, examined_);
  updater.Cancel();
  EXPECT_EQ(updater.GetState(), AutoUpdater::State::kInFlight);
  server_->Answer(second, Reply(200, "d6:updated5:u.veri30103eee"));
  EXPECT_TRUE(server_->WaitForClosed(2));
  // The refused checks sent nothing: the server saw the two checks only.
  EXPECT_EQ(check_heads_.size(), 2u);
  std::vector<HeldServer::Request> requests = server_->WaitForRequests(0);
  size_t checks = 0;
  for (const HeldServer::Request& request : requests) checks += TargetOf(request.head).starts_with("/cfu.php?");
  EXPECT_EQ(checks, 2u);
  CoreLock lock;
  EXPECT_EQ(updater.GetNewVersion(), 30102) << "the answer held stays";
}

// What "checknewversion" shows is the process's checker's: the check's
// address and no message until an answer with a version came, then the
// answer's.
TEST_F(AutoUpdaterServerTest, TheWebUIShowsTheCheckersAnswer) {
  g_main_settings.display_new_version.store(1);
  AutoUpdater& updater = GetAutoUpdater();
  CheckAnswered(updater, AutoUpdater::kForced, Reply(404, ""));
  ActionReply reply = Run("checknewversion");
  ASSERT_NE(reply.result.GetDictConst("version"), nullptr);
  EXPECT_EQ(reply.result.GetDictConst("version")->GetInt("version", -1), 0);
  EXPECT_EQ(reply.result.GetDictConst("version")->GetString("url"), GetUpdateCheckUrl());
  ASSERT_NE(reply.result.GetDictConst("version")->Find("message"), nullptr);
  EXPECT_EQ(reply.result.GetDictConst("version")->GetString("message"), "");

  const std::string head = CheckAnswered(
      updater, AutoUpdater::kForced, Reply(200, "d6:updated5:u.msg10:<b>3.1</b>5:u.url10:http://d/x5:u.veri30102eee"));
  EXPECT_TRUE(TargetOf(head).ends_with("&wsu=0&forced=1")) << head;
  reply = Run("checknewversion");
  ASSERT_NE(reply.result.GetDictConst("version"), nullptr);
  EXPECT_EQ(reply.result.GetDictConst("version")->GetInt("version", -1), 30102);
  EXPECT_EQ(reply.result.GetDictConst("version")->GetString("url"), "http://d/x");
  // The answer's words as they came: the browser puts them in as text.
  EXPECT_EQ(reply.result.GetDictConst("version")->GetString("message"), "<b>3.1</b>");

  g_main_settings.display_new_version.store(0);
  EXPECT_EQ(Run("checknewversion").result.Find("version"), nullptr);

  // The process's checker is left holding no answer, as other tests of the
  // readers expect it.
  CheckAnswered(updater, 0, Reply(404, ""));
  CoreLock lock;
  EXPECT_EQ(updater.GetNewVersion(), 0);
}

// With a my-devices folder the query counts the owner's other devices, those
// of them online among the folder's peers and their versions.
TEST_F(AutoUpdaterServerTest, TheOwnersDevicesAreCountedOnlyWithAMyDevicesFolder) {
  EXPECT_EQ(AutoUpdater::BuildCheckUrl(0).find("lp"), std::string::npos);
  VavoMasterFolder* master = MakeMaster();
  ASSERT_NE(master, nullptr);
  AddDeskRecord(*master, "desk");
  Pairs pairs = QueryPairs(AutoUpdater::BuildCheckUrl(0));
  EXPECT_EQ(ValueOf(pairs, "lpnum"), "1");
  EXPECT_EQ(ValueOf(pairs, "lponline"), "0");
  EXPECT_EQ(ValueOf(pairs, "lpv_1"), "<none>") << "the desk is no peer yet";

  {
    CoreLock lock;
    master->OnPeerFound(DeskPeer(), SockAddr::Parse("127.0.0.2:4100"), TRANSPORT::TCP, 0x03010207, ByteVector(),
                        false);
    // A peer that is no listed device adds nothing.
    master->OnPeerFound(PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, 0x33)),
                        SockAddr::Parse("127.0.0.3:4100"), TRANSPORT::TCP, 0x03010207, ByteVector(), false);
  }
  pairs = QueryPairs(AutoUpdater::BuildCheckUrl(0));
  EXPECT_EQ(ValueOf(pairs, "lpnum"), "1");
  EXPECT_EQ(ValueOf(pairs, "lponline"), "1");
  EXPECT_EQ(ValueOf(pairs, "lpv_1"), std::to_string(0x03010207));
  EXPECT_EQ(ValueOf(pairs, "lpv_1_n"), "1");
  EXPECT_EQ(ValueOf(pairs, "lpv_2"), "<none>");
  const std::vector<std::string> keys = Keys(pairs);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << AutoUpdater::BuildCheckUrl(0);

  // What the server sees carries no name of a device, no path and no secret.
  AutoUpdater updater;
  const std::string target = TargetOf(CheckAnswered(updater, 0, Reply(200, "de")));
  for (const std::string& hidden : {std::string("desk"), master->GetPath(), MasterSecret(), DeskPeer().ToBase32()}) {
    EXPECT_EQ(target.find(hidden), std::string::npos) << hidden << " in " << target;
  }
}

}  // namespace

}  // namespace zuza
