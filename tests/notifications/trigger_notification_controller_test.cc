// The hints' texts and the rules' registration, with the tests' host (no
// my-devices folder). What the rules make in a running manager is in
// tests/manager/vavo_manager_trigger_notifications_test.cc.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/localized_text_table.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/trigger_notification_controller.h"
#include "notification_test_support.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/scoped_start_time.h"

namespace zuza {
namespace {

std::vector<std::string> ListenerNames() {
  std::vector<std::string> names;
  CoreLock lock;
  GetCoreListenerList().NotifyEach([&](const CoreListenerEntry& entry) { names.push_back(entry.name); });
  return names;
}

bool Listed(const std::string& name) {
  for (const std::string& listed : ListenerNames()) {
    if (listed == name) return true;
  }
  return false;
}

class TriggerNotificationControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { LocalizedTextTable::BuildDefaultStrings(); }
  void TearDown() override { LocalizedTextTable::BuildDefaultStrings(); }

  ScopedStartTime start_;
  ScopedNotificationTime clock_{start_.wall_clock()};
  ScopedLogMask mask_{kLogNotifications};
  CaptureLog log_;
};

TEST_F(TriggerNotificationControllerTest, HintTextsLinkToTheirHelpPages) {
  struct Case {
    int64_t id;
    const char* text;  // empty: no hint
  };
  const Case cases[] = {
      {1,
       "Zuza is great for moving your data between your devices or sharing folders with friends. "
       "<a href=\"https://help.example.net/advguide\">Click here</a> for more details"},
      {2,
       "Did you know that with Advanced folder, owners can change folder permissions on the fly? "
       "<a href=\"https://help.example.net/umanage\">Learn More</a>"},
      {3,
       "Select which files you want to receive and save space. "
       "<a href=\"https://help.example.net/selectivesync\">Learn More</a>"},
      {0, ""},
      {4, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TriggerNotificationController::GetTriggerText(c.id), c.text) << c.id;
    EXPECT_EQ(TriggerNotificationController::IsValidTrigger(c.id), *c.text != '\0') << c.id;
  }
  EXPECT_TRUE(log_.Contains("Trigger notifications: Can't find notification text for notification id = 4"));
  for (const std::string& line : log_.Lines()) {
    if (line.find("Can't find notification text") == std::string::npos) continue;
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    for (const char* hint : {"id = 1", "id = 2", "id = 3"}) EXPECT_FALSE(text.ends_with(hint)) << line;
  }
}

// The texts are the interface's: a language replaces them, and a hint whose
// row has no text is no hint.
TEST_F(TriggerNotificationControllerTest, HintTextsComeFromTheLanguageTable) {
  ASSERT_TRUE(LocalizedTextTable::SetTranslation(118, "Choisissez vos fichiers. <a href=\"%s\">Plus</a>"));
  EXPECT_EQ(TriggerNotificationController::GetTriggerText(3),
            "Choisissez vos fichiers. <a href=\"https://help.example.net/selectivesync\">Plus</a>");
  LocalizedTextTable::Set(116, "");
  EXPECT_FALSE(TriggerNotificationController::IsValidTrigger(1));
  EXPECT_TRUE(TriggerNotificationController::IsValidTrigger(2));

  FakeNotificationsHost host;
  EventNotificationsController controller(host);
  EXPECT_FALSE(controller.GetTrigger().CreateTrigger(1, 0));
  EXPECT_TRUE(log_.Contains("Trigger notifications: can't create notification with invalid id = 1"));
  EXPECT_TRUE(log_.Contains("assert failed")) << "a hint of its own without a text is a fault";
}

TEST_F(TriggerNotificationControllerTest, WithoutAMyDevicesFolderNoHintIsMade) {
  FakeNotificationsHost host;
  EventNotificationsController controller(host);
  controller.Load(nullptr);
  TriggerNotificationController& trigger = controller.GetTrigger();
  EXPECT_FALSE(trigger.CreateTrigger(2, 0));
  EXPECT_TRUE(log_.Contains("Trigger notifications: create notification 2, added = 0"));
  EXPECT_FALSE(trigger.CreateTrigger(7, 0));
  EXPECT_TRUE(log_.Contains("Trigger notifications: can't create notification with invalid id = 7"));
  EXPECT_FALSE(log_.Contains("assert failed")) << "an unknown id is the caller's, not a fault";
  EXPECT_EQ(trigger.FindTrigger(2), nullptr);

  // The rules do not act at all: not even their "no notification" lines.
  trigger.OnVavoFolderSelectiveVavoModeChanged(nullptr, true);
  trigger.OnTransferRemoved(nullptr, false);
  EXPECT_FALSE(log_.Contains("no notification id"));
  EXPECT_FALSE(log_.Contains("create notification 1"));
}

// Both rules listen from the load on and stop when the controller goes; the
// hints' rules only when the daemon started at most 30 days ago.
TEST_F(TriggerNotificationControllerTest, RulesListenFromTheLoadWithinThirtyDaysOfTheStart) {
  struct Case {
    int64_t since_start;
    bool hints_listen;
  };
  for (const Case& c : {Case{0, true}, Case{2592000, true}, Case{2592001, false}}) {
    clock_.Set(start_.wall_clock() + c.since_start);
    {
      FakeNotificationsHost host;
      EventNotificationsController controller(host);
      EXPECT_FALSE(Listed("TriggerNotificationController")) << c.since_start;
      EXPECT_FALSE(Listed("VavoListenerNotificationsController")) << c.since_start;
      controller.Load(nullptr);
      EXPECT_EQ(Listed("TriggerNotificationController"), c.hints_listen) << c.since_start;
      EXPECT_TRUE(Listed("VavoListenerNotificationsController")) << c.since_start;
      EXPECT_TRUE(Listed("LocalEventNotificationsController")) << c.since_start;
    }
    EXPECT_FALSE(Listed("TriggerNotificationController")) << c.since_start;
    EXPECT_FALSE(Listed("VavoListenerNotificationsController")) << c.since_start;
  }
}

}  // namespace
}  // namespace zuza
