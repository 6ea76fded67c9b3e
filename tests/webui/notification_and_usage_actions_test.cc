// The web UI's notifications on a started manager ("getnotifications",
// "deletenotification": an id no notification has is answered with 200 and
// the store's code) and the usage events the page reports ("sendstat"), as
// the usage collector sees them, on a manager that was never started.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications.h"
#include "platform/vavo_error.h"
#include "statistics/stat.h"
#include "webui/js_api_manager_fixture.h"
#include "webui/js_api_test_util.h"
#include "webui/started_js_api_fixture.h"

namespace zuza {

namespace {

using NotificationActionsTest = StartedJsApiTest;

// The ids of the notifications the list action shows.
std::vector<std::string> ListedIds(const ActionReply& reply) {
  std::vector<std::string> ids;
  const BencodedList* value = reply.result.GetListConst("value");
  if (!value) return ids;
  for (size_t i = 0; i < value->Size(); ++i) ids.push_back(value->GetDictConst(i)->GetString("id"));
  return ids;
}

TEST_F(NotificationActionsTest, NotificationsAreListedAndDeletedAndAnUnknownIdAnswersItsCode) {
  auto notification = std::make_shared<FeedbackNotification>(12, 4);
  {
    CoreLock lock;
    ASSERT_TRUE(manager_->GetEventNotifications().AddNotification(notification));
  }
  const ActionReply listed = Run("getnotifications");
  EXPECT_EQ(listed.code, 200u) << listed.Error();
  EXPECT_EQ(ListedIds(listed), std::vector<std::string>{notification->GetId()});
  {
    // Each as the notification writes itself.
    CoreLock lock;
    BencodedDict own;
    manager_->GetEventNotifications().Serialize(own);
    EXPECT_EQ(listed.result.GetListConst("value")->ToJson(), own.GetListConst("value")->ToJson());
  }

  const ActionReply missing = Run("deletenotification");
  EXPECT_EQ(missing.code, 500u);
  EXPECT_EQ(missing.Error(), "Missing required parameter \"id\".");
  EXPECT_EQ(missing.Status(), 500);

  const std::string near_miss = notification->GetId() + "0";
  for (const std::string& id : {std::string("nothing"), std::string(), near_miss}) {
    SCOPED_TRACE("\"" + id + "\"");
    const ActionReply unknown = Run("deletenotification", {{"id", id.c_str()}});
    EXPECT_EQ(unknown.code, 200u);
    EXPECT_EQ(unknown.Status(), 1);
    EXPECT_EQ(unknown.Error(), GetVavoErrorText(static_cast<VAVO_ERROR>(1)));
    EXPECT_FALSE(notification->IsUsed());
  }

  const ActionReply deleted = Run("deletenotification", {{"id", notification->GetId().c_str()}});
  EXPECT_EQ(deleted.code, 200u) << deleted.Error();
  EXPECT_EQ(deleted.Status(), 200);
  EXPECT_EQ(deleted.result.Find("error"), nullptr);
  EXPECT_TRUE(notification->IsUsed());
  EXPECT_EQ(ListedIds(Run("getnotifications")), std::vector<std::string>{});
}

TEST_F(NotificationActionsTest, BothRefuseOnceShuttingDownAfterTheIdIsChecked) {
  auto notification = std::make_shared<FeedbackNotification>(3, 1);
  {
    CoreLock lock;
    ASSERT_TRUE(manager_->GetEventNotifications().AddNotification(notification));
  }
  api_->Shutdown();
  const struct {
    const char* action;
    ActionParams params;
    const char* error;
  } cases[] = {
      {"getnotifications", {}, "Zuza is shutting down"},
      {"deletenotification", {{"id", notification->GetId().c_str()}}, "Zuza is shutting down"},
      {"deletenotification", {}, "Missing required parameter \"id\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const ActionReply reply = Run(c.action, c.params);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), c.error);
    EXPECT_EQ(reply.Status(), 500);
    EXPECT_EQ(reply.result.GetListConst("value"), nullptr);
  }
  EXPECT_FALSE(notification->IsUsed());
}

// The events the usage collector was given, as it saw them.
class UsageEventActionsTest : public JsApiManagerTest {
 protected:
  void SetUp() override {
    JsApiManagerTest::SetUp();
    GetStat().Reset();
    GetStat().SetEventObserver([this](const Stat::StatEvent& event) {
      seen_.push_back({event.name, event.action, event.fields.ToJson(), event.id});
    });
  }
  void TearDown() override {
    GetStat().SetEventObserver(nullptr);
    GetStat().Reset();
    JsApiManagerTest::TearDown();
  }

  struct Seen {
    std::string name;
    std::string action;
    std::string fields;
    int32_t id;
  };
  std::vector<Seen> seen_;
};

TEST_F(UsageEventActionsTest, AnEventIsReportedWithTheFieldsOfAnObjectOnly) {
  struct Case {
    const char* what;
    ActionParams params;
    const char* fields;  // as JSON
    int32_t id;
  };
  const Case cases[] = {
      {"no extra", {{"eventname", "vavoUi"}, {"eventaction", "open"}}, "{}", Stat::kEventId},
      {"an empty extra", {{"eventname", "vavoUi"}, {"eventaction", "open"}, {"extra", ""}}, "{}", Stat::kEventId},
      {"an object",
       {{"eventname", "vavoUi"}, {"eventaction", "open"}, {"extra", R"({"page":"folders","n":2})"}},
       R"({"n":2,"page":"folders"})", Stat::kEventId},
      // Any other JSON value parses and gives no fields.
      {"an array", {{"eventname", "vavoUi"}, {"eventaction", "open"}, {"extra", R"([{"page":"x"}])"}}, "{}",
       Stat::kEventId},
      {"a number", {{"eventname", "vavoUi"}, {"eventaction", "open"}, {"extra", "7"}}, "{}", Stat::kEventId},
      {"a link event",
       {{"eventname", "vavoShareLink"}, {"eventaction", "copied"}, {"is_link_event", "true"}}, "{}",
       Stat::kShareLinkEventId},
      {"not a link event",
       {{"eventname", "vavoShareLink"}, {"eventaction", "copied"}, {"is_link_event", "0"}}, "{}", Stat::kEventId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen_.clear();
    const ActionReply reply = RunAction(*api_, "sendstat", c.params);
    EXPECT_EQ(reply.code, 200u) << reply.Error();
    EXPECT_EQ(reply.Value(), nullptr);
    ASSERT_EQ(seen_.size(), 1u);
    BencodedDict asked;
    for (const auto& [key, value] : c.params) asked.SetTextCStr(key, value);
    EXPECT_EQ(seen_[0].name, asked.GetString("eventname"));
    EXPECT_EQ(seen_[0].action, asked.GetString("eventaction"));
    EXPECT_EQ(seen_[0].fields, c.fields);
    EXPECT_EQ(seen_[0].id, c.id);
  }
}

TEST_F(UsageEventActionsTest, AnEventWithoutItsNamesOrWithFieldsThatDoNotParseIsRefused) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  struct Case {
    const char* what;
    ActionParams params;
    const char* error;
  };
  const Case cases[] = {
      {"no name", {{"eventaction", "open"}}, "'eventname' parameter is required"},
      {"an empty name", {{"eventname", ""}, {"eventaction", "open"}}, "'eventname' parameter is required"},
      {"no action", {{"eventname", "vavoUi"}}, "'eventaction' parameter is required"},
      {"an empty action", {{"eventname", "vavoUi"}, {"eventaction", ""}}, "'eventaction' parameter is required"},
      {"not JSON", {{"eventname", "vavoUi"}, {"eventaction", "open"}, {"extra", "page=folders"}},
       "'extra' parameter is not a valid JSON dictionary."},
      {"cut off", {{"eventname", "vavoUi"}, {"eventaction", "open"}, {"extra", R"({"page":"fol)"}},
       "'extra' parameter is not a valid JSON dictionary."},
      {"two values", {{"eventname", "vavoUi"}, {"eventaction", "open"}, {"extra", "{} {}"}},
       "'extra' parameter is not a valid JSON dictionary."},
      {"nested too deep", {{"eventname", "vavoUi"}, {"eventaction", "open"}, {"extra", deep.c_str()}},
       "'extra' parameter is not a valid JSON dictionary."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ActionReply reply = RunAction(*api_, "sendstat", c.params);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), c.error);
  }
  EXPECT_TRUE(seen_.empty());
}

// The page's last reports still count while the action set shuts down.
TEST_F(UsageEventActionsTest, EventsAreReportedWhileShuttingDown) {
  api_->Shutdown();
  const ActionReply reply = RunAction(*api_, "sendstat", {{"eventname", "vavoUi"}, {"eventaction", "close"}});
  EXPECT_EQ(reply.code, 200u) << reply.Error();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].action, "close");
}

}  // namespace

}  // namespace zuza
