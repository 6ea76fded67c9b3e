// The hints of the first days in a running manager with a my-devices
// folder: what adding, removing and switching its folders makes and uses,
// with the notification clock at the daemon's start and moved from there.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/vavo_core_listener.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/notifications_fixture.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/md_event_notifications.h"
#include "platform/vavo_error.h"
#include "support/benc_values.h"
#include "support/file_checks.h"
#include "support/scoped_start_time.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace vavo_manager_trigger_notifications_test {

constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 7 * kDay;
// The first moment the rules rest.
constexpr int64_t kDay31 = 30 * kDay + 1;

class VavoManagerTriggersTest : public VavoManagerNotificationsTest {
 protected:
  void SetUp() override {
    LocalizedTextTable::BuildDefaultStrings();
    VavoManagerNotificationsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OnCore([&] { master_ = MakeMyDevicesFolder(*manager_, Owner()); });
    ASSERT_NE(master_, nullptr);
    ASSERT_TRUE(WaitUnderLock([&] { return !master_->IsInitialLoading(); }));
  }

  int64_t StartClock() const override { return start_.wall_clock(); }
  int64_t T() const { return start_.wall_clock(); }

  VavoFolder* Add(const std::string& name) { return AddDeviceFolder(*manager_, dir_.Path(name)); }
  void Remove(VavoFolder* folder) {
    ASSERT_NE(folder, nullptr);
    OnCore([&] { ASSERT_TRUE(manager_->RemoveFolderById(folder->GetId(), false, false)); });
  }
  void SwitchSelective(VavoFolder* folder, bool on) {
    ASSERT_NE(folder, nullptr);
    OnCore([&] { ASSERT_EQ(folder->SetSelectiveVavoMode(on, true, nullptr), VAVO_ERROR::SE_NO_ERROR); });
    // The folder tells its listeners as it takes the mode.
    ASSERT_TRUE(WaitUnderLock([&] { return folder->IsSelective() == on; }));
  }

  // The hints in the my-devices folder's list, in its order.
  std::vector<std::shared_ptr<TriggerEventNotification>> Hints() {
    std::vector<std::shared_ptr<TriggerEventNotification>> hints;
    OnCore([&] {
      for (const auto& notification : master_->GetNotifications()) {
        if (auto hint = std::dynamic_pointer_cast<TriggerEventNotification>(notification)) hints.push_back(hint);
      }
    });
    return hints;
  }
  std::shared_ptr<TriggerEventNotification> Hint(int64_t id) {
    for (const auto& hint : Hints()) {
      if (hint->GetTriggerId() == id) return hint;
    }
    return nullptr;
  }
  bool IsUsed(const std::shared_ptr<TriggerEventNotification>& hint) {
    bool used = false;
    OnCore([&] { used = hint->IsUsed(); });
    return used;
  }

  // What a folder's members list tells when an owner changed a member's
  // access type.
  void ChangeAMembersAccess() {
    OnCore([&] {
      GetCoreListenerList().Notify(&VavoCoreListener::OnVavoFolderPermissionChanged,
                                   static_cast<FolderUsersController*>(nullptr), *Owner(), 2);
    });
  }

  ScopedStartTime start_;
  VavoMasterFolder* master_ = nullptr;
};

TEST_F(VavoManagerTriggersTest, TheFirstFolderMakesTheSelectiveAndThePermissionsHints) {
  ChangeAMembersAccess();
  EXPECT_TRUE(log_.Contains("Trigger notifications: permissions changed: no notification id 2"));
  EXPECT_TRUE(Hints().empty());

  ASSERT_NE(Add("first"), nullptr);
  const auto hints = Hints();
  ASSERT_EQ(hints.size(), 2u);
  const auto& selective = hints[0];
  const auto& permissions = hints[1];
  struct Case {
    const std::shared_ptr<TriggerEventNotification>& hint;
    int64_t id;
    int64_t start;
  };
  for (const Case& c : {Case{selective, 3, T() + kWeek}, Case{permissions, 2, T() + 2 * kWeek}}) {
    EXPECT_EQ(c.hint->GetTriggerId(), c.id);
    EXPECT_EQ(c.hint->GetStart(), c.start) << c.id;
    EXPECT_EQ(c.hint->GetExp(), T() + 30 * kDay) << c.id;
    EXPECT_FALSE(IsUsed(c.hint)) << c.id;
    EXPECT_TRUE(log_.Contains("Trigger notifications: create notification " + std::to_string(c.id) + ", added = 1"));
  }
  OnCore([&] {
    EXPECT_TRUE(VisibleIds().empty()) << "neither is shown before its start";
    ASSERT_TRUE(master_->SaveNotifications());
  });

  // The record every device of the owner reads.
  const std::string path = master_->GetRootPath() + "/notifications/" + selective->GetId() + ".dat";
  const BencodedDict record = DecodeDict(ContentsOf(path));
  EXPECT_EQ(record.GetString("md_id"), selective->GetId());
  EXPECT_EQ(record.GetString("md_type"), "trigger");
  struct Key {
    const char* name;
    int64_t value;
  };
  for (const Key& key : {Key{"md_date", T()}, Key{"md_used", 0}, Key{"md_ttl", T() + 30 * kDay},
                         Key{"triggerId", 3}, Key{"start", T() + kWeek}, Key{"exp", T() + 30 * kDay}}) {
    ASSERT_NE(record.Find(key.name), nullptr) << key.name;
    EXPECT_EQ(record.GetInt64(key.name), key.value) << key.name;
  }

  ASSERT_NE(Add("second"), nullptr);
  EXPECT_EQ(Hints().size(), 2u) << "a hint that exists is not made again";

  SetClock(T() + kWeek);
  OnCore([&] { EXPECT_EQ(VisibleIds(), (std::vector<std::string>{selective->GetId()})); });

  ChangeAMembersAccess();
  EXPECT_TRUE(IsUsed(permissions));
  EXPECT_FALSE(IsUsed(selective));
  EXPECT_TRUE(log_.Contains("Trigger notifications: OnVavoFolderPermissionChanged: mark notification used 2"));
}

TEST_F(VavoManagerTriggersTest, SwitchingToSelectiveSyncUsesTheSelectiveHint) {
  VavoFolder* folder = Add("folder");
  ASSERT_NE(folder, nullptr);
  const auto selective = Hint(3);
  ASSERT_NE(selective, nullptr);

  // Switched on while the rules rest, then off while they act: the hint
  // stays as it was.
  SetClock(T() + kDay31);
  SwitchSelective(folder, true);
  SetClock(T() + kDay);
  SwitchSelective(folder, false);
  EXPECT_FALSE(IsUsed(selective));
  EXPECT_FALSE(log_.Contains("OnVavoFolderSelectiveVavoModeChanged: mark notification used"));

  SwitchSelective(folder, true);
  EXPECT_TRUE(IsUsed(selective));
  EXPECT_FALSE(IsUsed(Hint(2)));
  EXPECT_TRUE(log_.Contains("Trigger notifications: OnVavoFolderSelectiveVavoModeChanged: mark notification used 3"));
}

TEST_F(VavoManagerTriggersTest, ASelectiveFolderAlreadyThereUsesTheNewSelectiveHintAtOnce) {
  // On day 31 no rule acts: adding makes nothing.
  SetClock(T() + kDay31);
  VavoFolder* already = Add("already");
  SwitchSelective(already, true);
  EXPECT_TRUE(Hints().empty());

  SetClock(T() + kDay);
  ASSERT_NE(Add("new"), nullptr);
  const auto selective = Hint(3);
  ASSERT_NE(selective, nullptr);
  EXPECT_TRUE(IsUsed(selective));
  EXPECT_EQ(selective->GetStart(), T() + kDay + kWeek) << "made for now, not for the start";
  ASSERT_NE(Hint(2), nullptr);
  EXPECT_FALSE(IsUsed(Hint(2)));
  EXPECT_TRUE(log_.Contains("Trigger notifications: OnVavoFolderAdded: mark notification used 3"));
}

TEST_F(VavoManagerTriggersTest, RemovingTheLastFolderInTheFirstWeekMakesTheFirstHint) {
  VavoFolder* only = Add("only");
  ASSERT_NE(only, nullptr);
  SetClock(T() + 3600);
  Remove(only);
  const auto first = Hint(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetStart(), T() + kWeek) << "made for the start";
  EXPECT_EQ(first->GetExp(), T() + 30 * kDay);
  EXPECT_FALSE(IsUsed(first));
  EXPECT_TRUE(log_.Contains("Trigger notifications: create notification 1, added = 1"));

  SetClock(T() + 2 * 3600);
  ASSERT_NE(Add("later"), nullptr);
  EXPECT_TRUE(IsUsed(first));
  EXPECT_TRUE(log_.Contains("Trigger notifications: OnVavoFolderAdded: mark notification used 1"));
}

// The folders here are added while the rules rest, so that only the
// removals act.
TEST_F(VavoManagerTriggersTest, RemovalsActOnlyInTheFirstWeekAndARemovalThatLeavesFoldersUsesTheFirstHint) {
  SetClock(T() + kDay31);
  VavoFolder* a = Add("a");
  VavoFolder* b = Add("b");
  SetClock(T() + kWeek);
  Remove(b);
  Remove(a);
  EXPECT_TRUE(Hints().empty()) << "the first week is over";

  SetClock(T() + kDay31);
  VavoFolder* c = Add("c");
  VavoFolder* d = Add("d");
  SetClock(T() + kWeek - 1);
  Remove(d);
  EXPECT_TRUE(Hints().empty()) << "a folder is left";
  Remove(c);
  const auto first = Hint(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetStart(), T() + kWeek);
  EXPECT_EQ(Hints().size(), 1u);

  SetClock(T() + kDay31);
  Add("e");
  VavoFolder* f = Add("f");
  SetClock(T() + kWeek - 1);
  EXPECT_FALSE(IsUsed(first));
  Remove(f);
  EXPECT_TRUE(IsUsed(first));
  EXPECT_TRUE(log_.Contains("Trigger notifications: OnTransferRemoved: mark notification used 1"));
}

}  // namespace vavo_manager_trigger_notifications_test
}  // namespace zuza
