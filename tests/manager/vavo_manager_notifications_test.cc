// The event notifications of a running manager: shared ones in its
// my-devices folder's list, the sweep its seconds tick runs, a scheduled
// promotion, with the notification clock held by "notifications_time_adj".

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/vavo_core_listener.h"
#include "logging/debug_options.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "mydevices/md_serializable.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications.h"
#include "notifications/md_event_notifications.h"
#include "support/background_program.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace vavo_manager_notifications_test {

constexpr int64_t kStart = 1900000000;

// The ids of the notifications the core listeners were told of, in order;
// a full disk is offered as a folder-error notification, as the rules of
// folder events do.
class HeardNotifications : public VavoCoreListener {
 public:
  void OnEventNotification(EventNotification& notification) override { ids.push_back(notification.GetId()); }
  void OnFolderDiskFull(BaseTransfer* folder) override {
    auto error = std::make_shared<FolderErrorNotification>();
    if (!error->Init(folder, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE)) return;
    added.push_back(GetVavoManager()->GetEventNotifications().AddNotification(error));
  }
  std::vector<std::string> ids;
  std::vector<bool> added;
};

class VavoManagerNotificationsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    options_ = CreateDebugOptions();
    previous_time_ = options_->notifications_time.exchange(kStart);
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
    RegisterCoreListener(CoreListenerEntry(&heard_, "HeardNotifications"));
  }
  void TearDown() override {
    if (manager_) UnregisterCoreListener(&heard_);
    VavoManagerTest::TearDown();
    if (options_) options_->notifications_time.store(previous_time_);
  }

  EventNotificationsController& Notifications() { return manager_->GetEventNotifications(); }

  std::vector<std::string> VisibleIds() {
    std::vector<std::string> ids;
    for (const auto& notification : Notifications().GetVisibleNotifications()) ids.push_back(notification->GetId());
    return ids;
  }

  // Moves the clock a sweep interval on and waits for the tick's sweep to
  // leave the local list empty.
  bool SweepLocalList() {
    options_->notifications_time.store(kStart + 30);
    bool empty = false;
    return WaitUntil(
        [&] {
          OnCore([&] { empty = Notifications().GetLocal().GetList().empty(); });
          return empty;
        },
        std::chrono::seconds(30));
  }

  ScopedLogMask mask_{kLogMyDevices | kLogNotifications};
  DebugOptions* options_ = nullptr;
  int64_t previous_time_ = 0;
  VavoManager* manager_ = nullptr;
  HeardNotifications heard_;
};

TEST_F(VavoManagerNotificationsTest, SharedNotificationsNeedTheMyDevicesFolderAndRefuseDuplicates) {
  auto trigger = std::make_shared<TriggerEventNotification>();
  trigger->SetTrigger(1, kStart, kStart + 100);
  OnCore([&] { EXPECT_FALSE(Notifications().AddNotification(trigger)) << "no my-devices folder yet"; });

  VavoMasterFolder* master = nullptr;
  OnCore([&] { master = MakeMyDevicesFolder(*manager_, Owner()); });
  ASSERT_NE(master, nullptr);
  auto again = std::make_shared<TriggerEventNotification>();
  again->SetTrigger(1, kStart, kStart + 500);
  auto other = std::make_shared<TriggerEventNotification>();
  other->SetTrigger(2, kStart + 10, kStart + 500);
  OnCore([&] {
    EXPECT_TRUE(Notifications().AddNotification(trigger));
    EXPECT_FALSE(Notifications().AddNotification(again));
    EXPECT_TRUE(Notifications().AddNotification(other));
    ASSERT_EQ(master->GetNotifications().size(), 2u);
    EXPECT_EQ(master->GetNotifications()[0].get(), trigger.get());
    // The second hint's window has not opened: listed, not shown.
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{trigger->GetId()}));
    EXPECT_EQ(Notifications().CountUnread(), 1u);
  });
  EXPECT_TRUE(log_.Contains("Add notification failed: notification is already added"));
  EXPECT_EQ(heard_.ids, (std::vector<std::string>{trigger->GetId()}));

  OnCore([&] {
    trigger->ClearDirty();
    EXPECT_EQ(Notifications().DeleteNotification(trigger->GetId()), 0);
    EXPECT_TRUE(trigger->IsUsed());
    EXPECT_TRUE(trigger->IsDirty()) << "a used mark is written for the other devices";
    EXPECT_TRUE(VisibleIds().empty());
    EXPECT_EQ(master->GetNotifications().size(), 2u) << "a shared notification stays listed";
    EXPECT_EQ(Notifications().DeleteNotification("1" + trigger->GetId()), 1);
  });
}

TEST_F(VavoManagerNotificationsTest, TheTickMarksAnUnusedSharedOnePastItsTtlUsed) {
  VavoMasterFolder* master = nullptr;
  OnCore([&] { master = MakeMyDevicesFolder(*manager_, Owner()); });
  ASSERT_NE(master, nullptr);
  auto acl = std::make_shared<ACLEventNotification>();
  OnCore([&] {
    ASSERT_TRUE(Notifications().AddNotification(acl));
    acl->ClearDirty();
  });
  // Past the ttl and a sweep interval after the last sweep: the next tick
  // sweeps.
  options_->notifications_time.store(acl->GetTtl() + 31);
  bool used = false;
  EXPECT_TRUE(WaitUntil(
      [&] {
        OnCore([&] { used = acl->IsUsed(); });
        return used;
      },
      std::chrono::seconds(30)));
  OnCore([&] {
    EXPECT_TRUE(acl->IsDirty());
    BencodedDict record;
    ASSERT_EQ(acl->Save(&record), 0);
    EXPECT_EQ(record.GetInt64("md_used"), 1);
    EXPECT_EQ(master->GetNotifications().size(), 1u);
  });
}

TEST_F(VavoManagerNotificationsTest, AScheduledPromotionWaitsForItsDate) {
  VavoMasterFolder* master = nullptr;
  OnCore([&] { master = MakeMyDevicesFolder(*manager_, Owner()); });
  ASSERT_NE(master, nullptr);
  auto promo = std::make_shared<NewVavoEventNotification>(3, true);
  OnCore([&] {
    ASSERT_TRUE(Notifications().AddNotification(promo));
    EXPECT_TRUE(VisibleIds().empty());
    EXPECT_EQ(Notifications().CountUnread(), 0u);
  });
  EXPECT_TRUE(heard_.ids.empty()) << "not announced before its date";
  options_->notifications_time.store(kStart + 604800);
  OnCore([&] {
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{promo->GetId()}));
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{promo->GetId()}));
    EXPECT_EQ(Notifications().CountUnread(), 0u) << "a promotion is not counted as unread";
  });
  EXPECT_EQ(heard_.ids, (std::vector<std::string>{promo->GetId()})) << "announced once, when it first shows";
}

TEST_F(VavoManagerNotificationsTest, LocalOnesNeedNoMyDevicesFolderAndLeaveInTheSweep) {
  auto feedback = std::make_shared<FeedbackNotification>(5, 3);
  OnCore([&] {
    ASSERT_TRUE(Notifications().AddNotification(feedback));
    EXPECT_FALSE(Notifications().AddNotification(std::make_shared<FeedbackNotification>(5, 4)));
    EXPECT_EQ(Notifications().DeleteNotification(feedback->GetId()), 0);
  });
  EXPECT_TRUE(SweepLocalList());
  // Added, used, dropped.
  EXPECT_EQ(heard_.ids, (std::vector<std::string>(3, feedback->GetId())));
}

TEST_F(VavoManagerNotificationsTest, AFullDiskIsShownOnceUntilUsedAndSwept) {
  VavoFolder* folder = AddDeviceFolder(*manager_, dir_.Path("full"));
  ASSERT_NE(folder, nullptr);
  const auto offer = [&] {
    auto error = std::make_shared<FolderErrorNotification>();
    EXPECT_TRUE(error->Init(folder, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE));
    return Notifications().AddNotification(error);
  };
  OnCore([&] {
    folder->OnNotEnoughDiskSpace(nullptr, 4096);
    ASSERT_EQ(heard_.added, (std::vector<bool>{true}));
    EXPECT_FALSE(offer()) << "the same folder and error is shown once";
    const auto shown = Notifications().GetVisibleNotifications();
    ASSERT_EQ(shown.size(), 1u);
    BencodedDict value;
    EXPECT_EQ(shown[0]->Serialize(value), 0);
    EXPECT_EQ(value.GetDictConst("data")->GetString("folder"), std::to_string(folder->GetId()));
    EXPECT_EQ(Notifications().DeleteNotification(shown[0]->GetId()), 0);
    EXPECT_FALSE(offer()) << "the used one is still listed";
  });
  EXPECT_TRUE(SweepLocalList());
  OnCore([&] {
    EXPECT_TRUE(offer());
    EXPECT_EQ(VisibleIds().size(), 1u);
    // A folder that left the manager's list is shown no more.
    ASSERT_TRUE(manager_->RemoveFolderById(folder->GetId(), false, false));
    EXPECT_TRUE(VisibleIds().empty());
  });
}

TEST_F(VavoManagerNotificationsTest, AnAccessNotificationNamesItsFolder) {
  VavoFolder* folder = AddDeviceFolder(*manager_, dir_.Path("Photos"));
  ASSERT_NE(folder, nullptr);
  OnCore([&] {
    // No access entry: no time, no author; the date is the clock's.
    ACLEventNotification acl;
    ASSERT_TRUE(acl.Init(*folder, nullptr, kNotificationAccessReadOnly));
    EXPECT_TRUE(acl.IsDirty());
    EXPECT_EQ(acl.GetFolderId(), folder->GetId());
    EXPECT_EQ(acl.GetFolderName(), "Photos");
    EXPECT_EQ(acl.GetAclTime(), 0);
    EXPECT_EQ(acl.GetDate(), kStart);
    EXPECT_TRUE(acl.GetAuthorId().empty());
    BencodedDict shown;
    ASSERT_EQ(acl.Serialize(shown), 0);
    EXPECT_EQ(shown.GetDictConst("data")->ToJson(),
              R"({"folderid":")" + std::to_string(folder->GetId()) + R"(","foldername":"Photos","newaccess":2})");
  });
}

}  // namespace vavo_manager_notifications_test
}  // namespace zuza
