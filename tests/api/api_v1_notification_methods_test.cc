// API version 1's notification methods: against a made manager that has not
// loaded its state (nothing listed), the list, deletion by id, and the
// marketing notification made from JSON, whose text must parse whole; and
// against a loaded manager with a my-devices folder, the notifications the
// web UI shows and the marketing messages the debug method adds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/vavo_api.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications.h"
#include "notifications/md_event_notifications.h"
#include "notifications/notification_test_support.h"
#include "notifications/trigger_notification_controller.h"
#include "settings/global_settings_test.h"

namespace zuza {
namespace {

struct NotificationAnswer {
  int32_t code = -1;
  std::string reply;
};

class ApiV1NotificationMethodsTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    CreateVavoManager();
  }
  void TearDown() override { DestroyVavoManager(); }

  NotificationAnswer Call(const std::string& method,
                          const std::vector<std::pair<std::string, std::string>>& params = {}) {
    BencodedDict dict;
    dict.SetStringObj("method", method);
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    NotificationAnswer answer;
    CoreLock lock;
    answer.code = api_.Dispatch(method, dict, answer.reply);
    return answer;
  }

  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1NotificationMethodsTest, NotificationsAreListedAndDeletedById) {
  const NotificationAnswer listed = Call("get_notifications");
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.reply, R"({"value":[]})");

  const NotificationAnswer missing = Call("delete_notification");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.reply, "");
  for (const std::string& id : {std::string("n1"), std::string(), std::string("n\0", 2)}) {
    const NotificationAnswer unknown = Call("delete_notification", {{"id", id}});
    EXPECT_EQ(unknown.code, 0);
    EXPECT_EQ(unknown.reply, R"({"error":1})") << id;
  }
}

TEST_F(ApiV1NotificationMethodsTest, AMarketingNotificationNeedsJsonThatParsesWhole) {
  EXPECT_EQ(Call("debug_create_marketing_notifications").code, 2);

  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const struct {
    std::string json;
    int32_t code;
  } cases[] = {
      {R"({"type":1,"title":"Sa)", 3},
      {R"({"type":1,"title":"Sale"})", 0},
      {R"({"type":1} {"type":1})", 3},
      {"", 3},
      {deep, 3},
      // Another type, or a value that is no description, makes none.
      {R"({"type":9})", 0},
      {R"([{"type":1}])", 0},
      {"7", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const NotificationAnswer answer = Call("debug_create_marketing_notifications", {{"json", c.json}});
    EXPECT_EQ(answer.code, c.code);
    // Nothing is added: none of them is a message, and the state is not
    // loaded.
    EXPECT_EQ(answer.reply, c.code == 0 ? R"({"error":1})" : "");
  }
  EXPECT_EQ(Call("get_notifications").reply, R"({"value":[]})");
}

// A text as the JSON writer quotes it.
std::string JsonQuoted(const std::string& text) {
  BencodedDict holder;
  holder.SetText("t", text);
  const std::string json = holder.ToJson();  // {"t":<text>}
  return json.substr(5, json.size() - 6);
}

class ApiV1LoadedNotificationsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (!IsSkipped()) manager_ = LoadManager();
  }

  NotificationAnswer Call(const std::string& method,
                          const std::vector<std::pair<std::string, std::string>>& params = {}) {
    BencodedDict dict;
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    NotificationAnswer answer;
    CoreLock lock;
    answer.code = api_.Dispatch(method, dict, answer.reply);
    return answer;
  }
  // What the web UI's list action answers.
  std::string Shown() {
    CoreLock lock;
    BencodedDict shown;
    manager_->GetEventNotifications().Serialize(shown);
    return shown.ToJson();
  }

  VavoManager* manager_ = nullptr;
  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1LoadedNotificationsTest, TheListIsTheWebUisAndDeletionReachesEveryScope) {
  auto trigger = std::make_shared<TriggerEventNotification>();
  auto feedback = std::make_shared<FeedbackNotification>(12, 4);
  {
    CoreLock lock;
    EventNotificationsController& notifications = manager_->GetEventNotifications();
    EXPECT_FALSE(notifications.AddNotification(trigger)) << "no my-devices folder yet";
    ASSERT_NE(MakeMyDevicesFolder(*manager_, Owner()), nullptr);
    trigger->SetTrigger(2, 0, trigger->GetDate() + 1000);
    ASSERT_TRUE(notifications.AddNotification(trigger));
    ASSERT_TRUE(notifications.AddNotification(feedback));
  }
  const std::string date = std::to_string(trigger->GetDate());
  const std::string both = R"({"value":[{"data":{"exp":)" + std::to_string(trigger->GetDate() + 1000) +
                           R"(,"id":2,"start":0,"text":)" + JsonQuoted(TriggerNotificationController::GetTriggerText(2)) +
                           R"(},"date":)" + date + R"(,"id":")" + trigger->GetId() +
                           R"(","type":"trigger"},{"data":{"feedbackID":12,"state":4},"date":)" +
                           std::to_string(feedback->GetDate()) + R"(,"id":")" + feedback->GetId() +
                           R"(","type":"feedback"}]})";
  const NotificationAnswer listed = Call("get_notifications");
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.reply, both);
  EXPECT_EQ(Shown(), both);

  struct Case {
    std::string id;
    const char* reply;
  };
  for (const Case& c : std::vector<Case>{{trigger->GetId() + "0", R"({"error":1})"},
                                         {trigger->GetId(), R"({"error":0})"},
                                         {feedback->GetId(), R"({"error":0})"},
                                         {"", R"({"error":1})"}}) {
    EXPECT_EQ(Call("delete_notification", {{"id", c.id}}).reply, c.reply) << c.id;
  }
  EXPECT_EQ(Call("get_notifications").reply, R"({"value":[]})");
  EXPECT_TRUE(trigger->IsUsed());
  EXPECT_TRUE(feedback->IsUsed());
}

TEST_F(ApiV1LoadedNotificationsTest, TheDebugMethodAddsAMarketingMessageOnce) {
  ScopedNotificationTime clock(2000000000);
  const auto message = [](int id, int type, int64_t exp) {
    return R"({"id":)" + std::to_string(id) + R"(,"type":)" + std::to_string(type) + R"(,"start":1999999000,"exp":)" +
           std::to_string(exp) + R"(,"notification":[{"language":"en","text":"Try it","benchid":"b1"}]})";
  };
  const auto add = [&](const std::string& json) {
    return Call("debug_create_marketing_notifications", {{"json", json}}).reply;
  };
  EXPECT_EQ(add(message(5, 5, 2000001000)), R"({"error":0})") << "a message of this device";
  EXPECT_EQ(add(message(5, 5, 2000001000)), R"({"error":1})") << "the same message again";
  EXPECT_EQ(add(message(6, 1, 2000001000)), R"({"error":1})") << "a shared one needs the my-devices folder";
  const std::string listed = Call("get_notifications").reply;
  EXPECT_NE(listed.find(R"("type":"local_marketing")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("benchId":"b1")"), std::string::npos) << listed;
  {
    CoreLock lock;
    ASSERT_NE(MakeMyDevicesFolder(*manager_, Owner()), nullptr);
  }
  EXPECT_EQ(add(message(6, 1, 2000001000)), R"({"error":0})");
  EXPECT_EQ(add(message(7, 1, 1999999999)), R"({"error":1})") << "a shared one whose window has closed";
  EXPECT_NE(Call("get_notifications").reply.find(R"("type":"marketing")"), std::string::npos);
}

}  // namespace
}  // namespace zuza
