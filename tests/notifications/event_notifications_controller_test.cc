#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications.h"
#include "notifications/md_event_notifications.h"
#include "notification_test_support.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

class ReportWrapper : public WrapperEventNotification {
 public:
  ReportWrapper() : WrapperEventNotification("report") { SetTtl(kNotificationTestNow + 1000); }
  int Serialize(BencodedDict& out) const override {
    SerializeBase(out);
    return 0;
  }
};

class EventNotificationsControllerTest : public ::testing::Test {
 protected:
  std::vector<std::string> VisibleIds() {
    std::vector<std::string> ids;
    for (const auto& notification : controller_.GetVisibleNotifications()) ids.push_back(notification->GetId());
    return ids;
  }

  ScopedNotificationTime clock_{kNotificationTestNow};
  FakeNotificationsHost host_;
  EventNotificationsController controller_{host_};
};

TEST_F(EventNotificationsControllerTest, RefusesExpiredDuplicateAndSharedWithoutMyDevices) {
  ScopedLogMask mask(kLogNotifications);
  CaptureLog log;
  auto used = std::make_shared<FeedbackNotification>(1, 3);
  used->MarkUsed();
  RecordingNotificationListener listener;
  EXPECT_FALSE(controller_.AddNotification(used));
  EXPECT_TRUE(log.Contains("Trying to add notification that must be deleted: " + used->GetId() + " (now = "));
  EXPECT_TRUE(log.Contains(" timeadg = " + std::to_string(kNotificationTestNow) + " is_used = 1)"));

  auto first = std::make_shared<FeedbackNotification>(2, 3);
  EXPECT_TRUE(controller_.AddNotification(first));
  EXPECT_FALSE(controller_.AddNotification(std::make_shared<FeedbackNotification>(2, 4)));
  EXPECT_TRUE(controller_.AddNotification(std::make_shared<FeedbackNotification>(3, 4)));
  EXPECT_FALSE(controller_.AddNotification(std::shared_ptr<EventNotification>(std::make_shared<TriggerEventNotification>())))
      << "no my-devices folder: no shared notification";
  EXPECT_FALSE(controller_.AddNotification(std::shared_ptr<EventNotification>()));

  // A wrapper is announced, not stored.
  auto report = std::make_shared<ReportWrapper>();
  EXPECT_TRUE(controller_.AddNotification(report));
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_EQ(controller_.GetLocal().GetList().size(), 2u);
  ASSERT_EQ(listener.ids.size(), 3u);
  EXPECT_EQ(listener.ids[0], first->GetId()) << "refused ones are not announced";
  EXPECT_EQ(listener.ids[2], report->GetId());
}

TEST_F(EventNotificationsControllerTest, DeletingMarksUsedAndTheSweepDropsIt) {
  RecordingNotificationListener listener;
  auto kept = std::make_shared<FeedbackNotification>(1, 3);
  auto deleted = std::make_shared<FeedbackNotification>(2, 3);
  ASSERT_TRUE(controller_.AddNotification(kept));
  ASSERT_TRUE(controller_.AddNotification(deleted));
  controller_.OnSecondsTick();  // the first tick sweeps
  listener.ids.clear();

  EXPECT_EQ(controller_.DeleteNotification("no such id"), 1);
  EXPECT_EQ(controller_.DeleteNotification(deleted->GetId().substr(1)), 1) << "ids compare whole";
  EXPECT_TRUE(listener.ids.empty());
  EXPECT_EQ(controller_.DeleteNotification(deleted->GetId()), 0);
  EXPECT_EQ(VisibleIds(), (std::vector<std::string>{kept->GetId()})) << "gone from the list shown at once";
  EXPECT_EQ(controller_.GetLocal().GetList().size(), 2u) << "kept in memory until the sweep";
  EXPECT_EQ(listener.ids, (std::vector<std::string>{deleted->GetId()}));

  // 29 seconds on: no sweep; 30: the sweep tells the listeners again.
  clock_.Set(kNotificationTestNow + 29);
  controller_.OnSecondsTick();
  EXPECT_EQ(controller_.GetLocal().GetList().size(), 2u);
  clock_.Set(kNotificationTestNow + 30);
  controller_.OnSecondsTick();
  ASSERT_EQ(controller_.GetLocal().GetList().size(), 1u);
  EXPECT_EQ(controller_.GetLocal().GetList()[0], kept);
  EXPECT_EQ(listener.ids, (std::vector<std::string>{deleted->GetId(), deleted->GetId()}));
  EXPECT_EQ(controller_.DeleteNotification(deleted->GetId()), 1);
}

TEST_F(EventNotificationsControllerTest, UnreadCountAddsUndecidedRequestsAndTheActiveReport) {
  host_.pending_requests = 2;
  controller_.OnSecondsTick();
  EXPECT_EQ(controller_.GetUnreadCount(), 2u) << "requests count with no notification at all";

  ASSERT_TRUE(controller_.AddNotification(std::make_shared<FeedbackNotification>(1, 3)));
  // A promotion is shown but not counted.
  ASSERT_TRUE(controller_.AddNotification(std::make_shared<PromoMDLocalEventNotification>(4)));
  auto report = std::make_shared<ReportWrapper>();
  controller_.SetActiveReportHook([report] { return report; });
  EXPECT_EQ(controller_.CountUnread(), 2u);
  controller_.OnSecondsTick();
  EXPECT_EQ(controller_.GetUnreadCount(), 4u);
  EXPECT_EQ(VisibleIds().back(), report->GetId()) << "the report's notification comes last";

  BencodedDict shown;
  controller_.Serialize(shown);
  const BencodedList* value = shown.GetListConst("value");
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(value->Size(), 3u);
  EXPECT_EQ(value->GetDictConst(0)->GetString("type"), "feedback");
  EXPECT_EQ(value->GetDictConst(1)->GetString("type"), "promo_md_local");
  EXPECT_EQ(value->GetDictConst(2)->GetString("type"), "report");

  // Nothing is shown or counted before the state is loaded or while the
  // manager shuts down.
  for (const bool loaded : {false, true}) {
    host_.loaded = loaded;
    host_.shutting_down = loaded;
    EXPECT_EQ(controller_.CountUnread(), 0u);
    EXPECT_TRUE(VisibleIds().empty());
  }
}

TEST_F(EventNotificationsControllerTest, PendingPromotionIsRaisedOnTheFifteenthTick) {
  ScopedLogMask mask(kLogNotifications);
  CaptureLog log;
  BencodedDict state = DecodeDict("d5:locald16:last_event_showni0e10:last_eventi5e6:eventsld4:typei2e15:last_fired_timei99eeee9:marketingd11:_downloadedi7eee");
  controller_.Load(&state);
  EXPECT_EQ(controller_.GetLocal().GetPendingDelay(), 15);

  BencodedDict saved;
  controller_.Save(saved);
  EXPECT_EQ(saved.ToJson(),
            R"({"local":{"events":[{"last_fired_time":99,"type":2}],"last_event":5,"last_event_shown":0,)"
            R"("last_fired_time":0},"marketing":{"_download_attempted":0,"_downloaded":7,"_last_message_id":""}})");

  for (int tick = 1; tick < 15; ++tick) {
    controller_.GetLocal().OnSecondsTick(0);
    ASSERT_TRUE(controller_.GetLocal().GetList().empty()) << tick;
  }
  controller_.GetLocal().OnSecondsTick(0);
  ASSERT_EQ(controller_.GetLocal().GetList().size(), 1u);
  const auto promo =
      std::dynamic_pointer_cast<PromoMDLocalEventNotification>(controller_.GetLocal().GetList()[0]);
  ASSERT_NE(promo, nullptr);
  EXPECT_EQ(promo->GetEventType(), 5);
  EXPECT_TRUE(log.Contains("Trigger notifications: create notification 5, added = 1"));
  controller_.GetLocal().OnSecondsTick(0);
  EXPECT_EQ(controller_.GetLocal().GetList().size(), 1u) << "raised once";

  BencodedDict after;
  controller_.Save(after);
  EXPECT_EQ(after.GetDictConst("local")->GetInt64("last_event_shown"), 1);
}

TEST_F(EventNotificationsControllerTest, StateWithoutKeysLoadsWithDefaults) {
  struct Case {
    const char* name;
    const char* state;  // empty: no saved state at all
    int64_t delay;
    int32_t event;
  };
  for (const Case& c : std::vector<Case>{{"no state", "", 0, -1},
                                         {"no local dictionary", "de", 0, -1},
                                         {"an empty local dictionary", "d5:localdee", 15, 0},
                                         {"nothing pending", "d5:locald16:last_event_showni1e10:last_eventi5eee", 0, -1}}) {
    FakeNotificationsHost host;
    EventNotificationsController controller(host);
    BencodedDict state = DecodeDict(*c.state ? c.state : "de");
    controller.Load(*c.state ? &state : nullptr);
    EXPECT_EQ(controller.GetLocal().GetPendingDelay(), c.delay) << c.name;
    BencodedDict saved;
    controller.Save(saved);
    EXPECT_EQ(saved.GetDictConst("local")->GetInt("last_event"), c.event) << c.name;
    EXPECT_EQ(saved.GetDictConst("local")->GetListConst("events")->Size(), 1u) << c.name;
    EXPECT_EQ(saved.GetDictConst("marketing")->ToJson(),
              R"({"_download_attempted":0,"_downloaded":0,"_last_message_id":""})")
        << c.name;
  }
}

}  // namespace
}  // namespace zuza
