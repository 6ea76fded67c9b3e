#pragma once
// VavoManagerNotificationsTest: a running manager whose notification clock
// is held by "notifications_time_adj", from StartClock() on (a fixed time
// by default), with a core listener recording the ids of the event
// notifications it is told of and the log masks of the notifications and
// the my-devices folder on.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/vavo_core_listener.h"
#include "logging/debug_options.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/event_notification.h"
#include "notifications/event_notifications_controller.h"
#include "support/background_program.h"
#include "support/scoped_log_mask.h"

namespace zuza {

// The notification clock the fixture starts with unless told otherwise.
inline constexpr int64_t kNotificationsFixtureStart = 1900000000;

class HeardNotifications : public VavoCoreListener {
 public:
  void OnEventNotification(EventNotification& notification) override { ids.push_back(notification.GetId()); }
  std::vector<std::string> ids;
};

class VavoManagerNotificationsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    previous_time_ = options_->notifications_time.exchange(StartClock());
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
    RegisterCoreListener(CoreListenerEntry(&heard_, "HeardNotifications"));
  }
  void TearDown() override {
    if (manager_) UnregisterCoreListener(&heard_);
    VavoManagerTest::TearDown();
    if (!IsSkipped()) options_->notifications_time.store(previous_time_);
  }

  // The notification clock while the manager starts.
  virtual int64_t StartClock() const { return kNotificationsFixtureStart; }
  void SetClock(int64_t time) { options_->notifications_time.store(time); }

  EventNotificationsController& Notifications() { return manager_->GetEventNotifications(); }

  std::vector<std::string> VisibleIds() {
    std::vector<std::string> ids;
    for (const auto& notification : Notifications().GetVisibleNotifications()) ids.push_back(notification->GetId());
    return ids;
  }

  // Moves the clock a sweep interval on and waits for the tick's sweep to
  // leave the local list empty.
  bool SweepLocalList() {
    SetClock(options_->notifications_time.load() + 30);
    bool empty = false;
    return WaitUntil(
        [&] {
          OnCore([&] { empty = Notifications().GetLocal().GetList().empty(); });
          return empty;
        },
        std::chrono::seconds(30));
  }

  // The options first: made for the first time, they publish their own
  // log mask, which the test's mask must replace.
  DebugOptions* const options_ = CreateDebugOptions();
  ScopedLogMask mask_{kLogMyDevices | kLogNotifications};
  int64_t previous_time_ = 0;
  VavoManager* manager_ = nullptr;
  HeardNotifications heard_;
};

}  // namespace zuza
