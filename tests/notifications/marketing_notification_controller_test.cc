// The marketing fetch against a scripted HTTP server on loopback, through
// the real network and core message threads: the request it sends, a reply
// turned into notifications, the bad replies that change nothing but the
// attempt, its saved state. When a fetch is due (it needs a my-devices
// folder) is shown with a running manager (test_manager).

#include "notifications/marketing_notification_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "http/client_loopback.h"
#include "lang/localization.h"
#include "notification_test_support.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications_controller.h"
#include "notifications/marketing_notification.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/scoped_start_time.h"

namespace zuza {
namespace {

using http_client_test::ScriptedServer;

constexpr int64_t kNow = kNotificationTestNow;

std::string Reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

std::string Base64Of(const std::string& text, bool line_breaks = false) {
  return Base64Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), line_breaks);
}

// A message of this device only, which the tests' host can take.
std::string LocalMessage(int64_t id) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"type":5,"start":1799999000,"ttl":86400,"notification":[{"language":"en","text":"Hi","benchid":"b"}]})";
}

// The request line's target.
std::string TargetOf(const std::string& head) {
  const size_t start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

class MarketingNotificationControllerTest : public http_client_test::ClientLoopbackTest {
 protected:
  void SetUp() override {
    ClientLoopbackTest::SetUp();
    ResetGlobalSettingsToDefaults();
    g_main_settings.computer_id.Set(std::string("Q0lEMQ"));
    g_main_settings.campaign_code.store(7);
    language_ = GetLanguageCode();
    LocalizedTextTable::Set(kLanguageCodeRow, "fr");
    host_.run_context = context_;
    host_.figures = MarketingFigures{.transfers = 3,
                                     .folders = 2,
                                     .files = 6,
                                     .peers = 4,
                                     .recent_peers = 5,
                                     .first_engagement = kNow - 3 * 86400 - 5,
                                     .random_number = 42,
                                     .user_id = 77};
    controller_ = std::make_unique<EventNotificationsController>(host_);
  }
  void TearDown() override {
    // A request still in flight is closed on its thread.
    OnCore([this] { controller_.reset(); });
    LocalizedTextTable::Set(kLanguageCodeRow, language_);
    ClientLoopbackTest::TearDown();
  }

  MarketingNotificationController& Marketing() { return controller_->GetMarketing(); }

  // Fetches from the server at the port and waits until the exchange ended.
  void FetchFrom(uint16_t port) {
    ScopedUpdateServer server("http://127.0.0.1:" + std::to_string(port));
    OnCore([this] { Marketing().FetchMarketingMessageFromServer(); });
    EXPECT_TRUE(WaitOnCore([this] { return !Marketing().IsRequestPending(); }));
  }

  // The ids of the local list's marketing notifications.
  std::vector<int64_t> LocalMessages() {
    std::vector<int64_t> ids;
    OnCore([&] {
      for (const auto& notification : controller_->GetLocal().GetList()) {
        if (const auto* message = dynamic_cast<const BaseMarketingEventNotification*>(notification.get()))
          ids.push_back(message->GetMessageId());
      }
    });
    return ids;
  }

  ScopedNotificationTime clock_{kNow};
  ScopedLogMask mask_{kLogNotifications};
  FakeNotificationsHost host_;
  std::unique_ptr<EventNotificationsController> controller_;
  std::string language_;
};

TEST_F(MarketingNotificationControllerTest, TheRequestCarriesTheCommonParametersThenTheCounts) {
  ScriptedServer server({{Reply(404, "")}, {Reply(404, "")}});
  BencodedDict notifications;
  notifications.AddDict("marketing")->SetStringObj("_last_message_id", "a&b#c\r\nd");
  OnCore([&] { controller_->Load(&notifications); });
  CaptureLog log;
  // The run began just now: "ssb", the seconds since, is small, whichever
  // clock the start was taken on.
  const ScopedStartTime started;
  FetchFrom(server.port());
  g_main_settings.send_statistics.store(0);
  FetchFrom(server.port());
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);

  const std::string common = "b=vavo&cc=7&cid=Q0lEMQ&lang=fr&pl=linux&rn=42&sysver=linux&v=50397186";
  const std::regex first("/promo/p\\.php\\?" + common +
                         "&cc=7&cid=Q0lEMQ&ed=3&fil=6&fol=2&fs=1&lid=a%26b%23c%0D%0Ad&peers=4&refs=5&ssb=([0-9]+)"
                         "&trfc=3&uid=77");
  const std::string target = TargetOf(requests[0]);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(target, match, first)) << requests[0];
  EXPECT_LE(std::stoll(match[1]), 600) << requests[0];
  EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(log.Contains("Fetching marketing information from server:  http://127.0.0.1:"));

  // Statistics off: neither the computer id nor the user's number; an
  // attempt was made before.
  const std::string second = TargetOf(requests[1]);
  EXPECT_EQ(second.find("cid="), std::string::npos) << second;
  EXPECT_EQ(second.find("uid="), std::string::npos) << second;
  EXPECT_NE(second.find("&fs=0&"), std::string::npos) << second;
}

// The parameters are the host's record's: the process's record says
// statistics on and campaign 7, the host's neither.
TEST_F(MarketingNotificationControllerTest, TheParametersAreReadFromTheHostsOwnRecord) {
  ScriptedServer server({{Reply(404, "")}});
  RunContext own(SettingsView(host_.main_settings));
  own.set_settings(context_->settings());
  own.set_worker_pool(context_->worker_pool());
  host_.run_context = MakeRunContext(own);
  host_.main_settings.campaign_code.store(3);
  OnCore([&] { controller_->Load(nullptr); });
  FetchFrom(server.port());
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string target = TargetOf(requests[0]);
  EXPECT_EQ(target.rfind("/promo/p.php?b=vavo&cc=3&lang=fr&", 0), 0u) << target;
  EXPECT_NE(target.find("&cc=3&ed=3&"), std::string::npos) << target;
  EXPECT_EQ(target.find("cid="), std::string::npos) << target;
  EXPECT_EQ(target.find("uid="), std::string::npos) << target;
}

TEST_F(MarketingNotificationControllerTest, AReplyBecomesNotificationsAtTheNextTick) {
  struct Case {
    const char* name;
    std::string body;
    const char* lid;
  };
  const std::string list = "[" + LocalMessage(11) + "," + LocalMessage(12) + "]";
  for (const Case& c : std::vector<Case>{
           {"a bare list after a begin line", "begin 644 promo\n" + Base64Of(list, true), ""},
           {"an object with the last id", Base64Of(R"({"lid":"L7","data":)" + list + "}"), "L7"},
       }) {
    ScriptedServer server({{Reply(200, c.body)}});
    controller_ = std::make_unique<EventNotificationsController>(host_);
    host_.saves = 0;
    OnCore([this] { controller_->Load(nullptr); });
    FetchFrom(server.port());
    OnCore([&] {
      EXPECT_TRUE(Marketing().HasBody()) << c.name << ": kept for the tick";
      EXPECT_EQ(Marketing().GetDownloadAttempted(), kNow) << c.name;
      EXPECT_EQ(Marketing().GetDownloaded(), 0) << c.name;
      controller_->OnSecondsTick();
      EXPECT_FALSE(Marketing().HasBody()) << c.name;
      EXPECT_EQ(Marketing().GetDownloaded(), kNow) << c.name;
      EXPECT_EQ(Marketing().GetLastMessageId(), c.lid) << c.name;
    });
    EXPECT_EQ(LocalMessages(), (std::vector<int64_t>{11, 12})) << c.name;
    EXPECT_GT(host_.saves, 0) << c.name;
  }
}

TEST_F(MarketingNotificationControllerTest, ABadReplyChangesNothingButTheAttempt) {
  struct Case {
    const char* name;
    std::string reply;  // empty: the server closes without one
    const char* logged;
  };
  for (const Case& c : std::vector<Case>{
           {"not Base64", Reply(200, "!!not base64!!"), "Invalid content encoding from marketing message server."},
           {"an empty body", Reply(200, "begin 644 promo"), "Invalid content encoding from marketing message server."},
           {"not JSON", Reply(200, Base64Of("{\"data\": [")),
            "Could not parse JSON marketing message: {\"data\": ["},
           {"a cut body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + Base64Of("[]"),
            "Fetch marketing messages failure: http response(200)"},
           {"not found", Reply(404, Base64Of("[" + LocalMessage(5) + "]")),
            "Fetch marketing messages failure: http response(404)"},
           {"no answer", "", "Fetch marketing messages failure: http response(0)"},
       }) {
    ScriptedServer server({{c.reply}});
    controller_ = std::make_unique<EventNotificationsController>(host_);
    host_.saves = 0;
    OnCore([this] { controller_->Load(nullptr); });
    CaptureLog log;
    FetchFrom(server.port());
    OnCore([this] { controller_->OnSecondsTick(); });
    EXPECT_TRUE(log.Contains(c.logged)) << c.name;
    OnCore([&] {
      EXPECT_FALSE(Marketing().HasBody()) << c.name;
      EXPECT_EQ(Marketing().GetDownloaded(), 0) << c.name << ": tried again in an hour";
      EXPECT_EQ(Marketing().GetDownloadAttempted(), kNow) << c.name;
    });
    EXPECT_TRUE(LocalMessages().empty()) << c.name;
    EXPECT_EQ(host_.saves, 0) << c.name;
  }
}

TEST_F(MarketingNotificationControllerTest, NothingListeningIsAFailedAttempt) {
  uint16_t port = 0;
  {
    UniqueFd listener = PlainListener();
    port = LocalPort(listener.Get());
  }
  CaptureLog log;
  OnCore([this] { controller_->Load(nullptr); });
  FetchFrom(port);
  EXPECT_TRUE(log.Contains("Fetch marketing messages failure: http response(0)"));
  OnCore([this] { EXPECT_EQ(Marketing().GetDownloaded(), 0); });
}

TEST_F(MarketingNotificationControllerTest, WithoutAnUpdateServerNothingIsAsked) {
  CaptureLog log;
  OnCore([this] {
    controller_->Load(nullptr);
    for (int i = 0; i < 3; ++i) Marketing().FetchMarketingMessageFromServer();
    EXPECT_FALSE(Marketing().IsRequestPending());
    EXPECT_EQ(Marketing().GetDownloadAttempted(), 0) << "no attempt was made";
  });
  int said = 0;
  for (const std::string& line : log.Lines()) said += line.find("no update server is set") != std::string::npos;
  EXPECT_EQ(said, 1) << "said once";
}

TEST_F(MarketingNotificationControllerTest, NothingIsFetchedBeforeTheStateIsLoaded) {
  ScriptedServer server({{Reply(200, Base64Of("[]"))}});
  ScopedUpdateServer update("http://127.0.0.1:" + std::to_string(server.port()));
  OnCore([this] {
    Marketing().FetchMarketingMessageFromServer();
    EXPECT_FALSE(Marketing().IsRequestPending());
    EXPECT_EQ(Marketing().GetDownloadAttempted(), 0);
  });
}

TEST_F(MarketingNotificationControllerTest, AReplyDuringShutdownIsIgnored) {
  ScriptedServer server({{Reply(200, Base64Of("[" + LocalMessage(5) + "]"))}});
  OnCore([this] { controller_->Load(nullptr); });
  host_.shutting_down = true;
  CaptureLog log;
  FetchFrom(server.port());
  OnCore([this] { EXPECT_FALSE(Marketing().HasBody()); });
  EXPECT_FALSE(log.Contains("Fetch marketing messages failure"));
}

TEST_F(MarketingNotificationControllerTest, AControllerGoesWithARequestInFlight) {
  // The kernel accepts the connection; nobody reads the request.
  UniqueFd listener = PlainListener();
  ScopedUpdateServer update("http://127.0.0.1:" + std::to_string(LocalPort(listener.Get())));
  OnCore([this] {
    controller_->Load(nullptr);
    Marketing().FetchMarketingMessageFromServer();
    EXPECT_TRUE(Marketing().IsRequestPending());
    controller_.reset();
  });
}

TEST_F(MarketingNotificationControllerTest, TheSavedStateIsTakenWhereUnset) {
  struct Case {
    const char* name;
    const char* marketing;  // the saved dictionary, bencoded
    int64_t downloaded;
    int64_t attempted;
    const char* lid;
  };
  for (const Case& c : std::vector<Case>{
           {"all three", "d11:_downloadedi5e19:_download_attemptedi6e16:_last_message_id2:L1e", 5, 6, "L1"},
           {"an id written as a number", "d16:_last_message_idi42ee", 0, 0, "42"},
           {"nothing saved", "de", 0, 0, ""},
       }) {
    controller_ = std::make_unique<EventNotificationsController>(host_);
    const BencodedDict state = DecodeDict(std::string("d9:marketing") + c.marketing + "e");
    ASSERT_NE(state.GetDictConst("marketing"), nullptr) << c.name;
    OnCore([&] {
      controller_->Load(&state);
      EXPECT_EQ(Marketing().GetDownloaded(), c.downloaded) << c.name;
      EXPECT_EQ(Marketing().GetDownloadAttempted(), c.attempted) << c.name;
      EXPECT_EQ(Marketing().GetLastMessageId(), c.lid) << c.name;
      BencodedDict saved;
      controller_->Save(saved);
      const BencodedDict* marketing = saved.GetDictConst("marketing");
      ASSERT_NE(marketing, nullptr) << c.name;
      EXPECT_EQ(marketing->GetInt64("_downloaded"), c.downloaded) << c.name;
      EXPECT_EQ(marketing->GetInt64("_download_attempted"), c.attempted) << c.name;
      EXPECT_EQ(marketing->GetString("_last_message_id"), c.lid) << c.name;
    });
  }
}

TEST_F(MarketingNotificationControllerTest, MessagesNeedADataList) {
  OnCore([this] {
    BencodedDict none;
    none.SetStringObj("lid", "ignored");
    EXPECT_EQ(Marketing().ProcessMessages(none), -1);
    EXPECT_EQ(Marketing().GetLastMessageId(), "") << "no data: the id is not taken";
    EXPECT_TRUE(Marketing().ProcessJson(R"({"lid":"L2","data":["x",7,)" + LocalMessage(3) + "]}"));
    EXPECT_EQ(Marketing().GetLastMessageId(), "L2");
    EXPECT_TRUE(Marketing().ProcessJson(R"({"lid":"","data":[]})"));
    EXPECT_EQ(Marketing().GetLastMessageId(), "L2") << "an empty id keeps the last one";
    EXPECT_TRUE(Marketing().ProcessJson("17")) << "JSON without messages";
    EXPECT_FALSE(Marketing().ProcessJson("{"));
  });
  EXPECT_EQ(LocalMessages(), (std::vector<int64_t>{3})) << "what is no message is passed over";
}

}  // namespace
}  // namespace zuza
