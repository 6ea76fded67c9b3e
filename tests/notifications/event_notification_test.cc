#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "mydevices/md_shared_notification.h"
#include "notifications/event_notification.h"
#include "notifications/local_event_notifications.h"
#include "notifications/md_event_notifications.h"
#include "notification_test_support.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

class TestWrapper : public WrapperEventNotification {
 public:
  TestWrapper() : WrapperEventNotification("wrapper") {}
  int Serialize(BencodedDict& out) const override {
    SerializeBase(out);
    return 0;
  }
};

class EventNotificationTest : public ::testing::Test {
 protected:
  // A trigger record is read only for a hint with a text.
  void SetUp() override { LocalizedTextTable::BuildDefaultStrings(); }

  ScopedNotificationTime clock_{kNotificationTestNow};
};

TEST_F(EventNotificationTest, NewNotificationsTakeTheClockAndADecimalId) {
  TriggerEventNotification shared;
  PromoMDLocalEventNotification local(1);
  TestWrapper wrapper;
  EXPECT_EQ(shared.GetDate(), kNotificationTestNow);
  EXPECT_EQ(shared.GetTtl(), kNotificationTestNow + 2592000);
  EXPECT_EQ(local.GetTtl(), -1);
  EXPECT_EQ(wrapper.GetTtl(), -1);
  EXPECT_NE(shared.GetId(), local.GetId());
  // Eight random bytes: over a handful of ids, some exceed 32 bits.
  bool wide = false;
  for (int i = 0; i < 8; ++i) {
    PromoMDLocalEventNotification made(1);
    wide = wide || std::stoull(made.GetId()) > UINT64_C(0xFFFFFFFF);
  }
  EXPECT_TRUE(wide);
  for (const std::string& id : {shared.GetId(), local.GetId(), wrapper.GetId()}) {
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  }
  EXPECT_EQ(shared.GetScope(), NotificationScope::kShared);
  EXPECT_EQ(local.GetScope(), NotificationScope::kLocal);
  EXPECT_EQ(wrapper.GetScope(), NotificationScope::kWrapper);
  EXPECT_EQ(shared.GetKind(), MdRecordKind::kNotifications);
}

TEST_F(EventNotificationTest, ExpiryDependsOnTheScope) {
  // A wrapper whose ttl was never set has expired at once.
  TestWrapper wrapper;
  EXPECT_TRUE(wrapper.IsExpired());
  wrapper.SetTtl(kNotificationTestNow);
  EXPECT_FALSE(wrapper.IsExpired());

  // A shared one expires by its ttl alone, used or not.
  ACLEventNotification acl;
  EXPECT_FALSE(acl.IsExpired());
  acl.MarkUsed();
  EXPECT_FALSE(acl.IsExpired()) << "a used shared notification is kept until its ttl";
  ACLEventNotification unused;
  clock_.Set(kNotificationTestNow + 2592000);
  EXPECT_FALSE(unused.IsExpired());
  clock_.Set(kNotificationTestNow + 2592001);
  EXPECT_TRUE(unused.IsExpired());
  EXPECT_FALSE(unused.IsUsed());

  // A local one only once used, however late.
  FeedbackNotification local(7, 3);
  EXPECT_FALSE(local.IsExpired());
  local.MarkUsed();
  EXPECT_TRUE(local.IsExpired());
}

TEST_F(EventNotificationTest, TriggerIsShownOnlyInsideItsWindow) {
  TriggerEventNotification trigger;
  trigger.SetTrigger(2, kNotificationTestNow + 10, kNotificationTestNow + 20);
  EXPECT_TRUE(trigger.IsDirty());
  struct Case {
    int64_t clock;
    bool active;
  };
  for (const Case& c : std::vector<Case>{{kNotificationTestNow + 9, false}, {kNotificationTestNow + 10, true}, {kNotificationTestNow + 20, true}, {kNotificationTestNow + 21, false}}) {
    clock_.Set(c.clock);
    EXPECT_EQ(trigger.IsActive(), c.active) << c.clock - kNotificationTestNow;
    EXPECT_FALSE(trigger.IsExpired());
  }
  clock_.Set(kNotificationTestNow + 15);
  trigger.MarkUsed();
  EXPECT_FALSE(trigger.IsActive());
  clock_.Set(kNotificationTestNow + 100000000);
  EXPECT_FALSE(trigger.IsExpired()) << "a trigger never expires";
}

TEST_F(EventNotificationTest, SharedRecordsKeepTheirKeys) {
  TriggerEventNotification trigger;
  trigger.SetTrigger(3, 100, 200);
  trigger.MarkUsed();
  BencodedDict record;
  record.SetStringObj("other", "kept");
  record.SetStringObj("md_id", "stale");
  ASSERT_EQ(trigger.Save(&record), 0);
  EXPECT_EQ(record.GetString("md_id"), trigger.GetId()) << "the base keys replace what was there";
  EXPECT_EQ(record.GetString("md_type"), "trigger");
  EXPECT_EQ(record.GetInt64("md_date"), kNotificationTestNow);
  EXPECT_EQ(record.GetInt64("md_used"), 1);
  EXPECT_EQ(record.GetInt64("md_ttl"), kNotificationTestNow + 2592000);
  EXPECT_EQ(record.GetInt64("triggerId"), 3);
  EXPECT_EQ(record.GetInt64("start"), 100);
  EXPECT_EQ(record.GetInt64("exp"), 200);
  EXPECT_EQ(record.GetString("other"), "kept");

  TriggerEventNotification loaded;
  loaded.Load(record);
  EXPECT_EQ(loaded.GetId(), trigger.GetId());
  EXPECT_TRUE(loaded.IsUsed());
  EXPECT_EQ(loaded.GetTtl(), kNotificationTestNow + 2592000);
  EXPECT_EQ(loaded.GetTriggerId(), 3);
  EXPECT_EQ(loaded.GetStart(), 100);
  EXPECT_EQ(loaded.GetExp(), 200);
}

TEST_F(EventNotificationTest, OnlyAUsedValueOfOneMeansUsed) {
  struct Case {
    const char* name;
    BencEntity value;
    bool used;
  };
  std::vector<Case> cases;
  cases.push_back({"1", Int64Value(1), true});
  cases.push_back({"0", Int64Value(0), false});
  cases.push_back({"2", Int64Value(2), false});
  cases.push_back({"-1", Int64Value(-1), false});
  cases.push_back({"a string", StringValue("1"), false});
  for (Case& c : cases) {
    BencodedDict record;
    record.SetStringObj("md_id", "12");
    record.SetStringObj("md_type", "acl");
    record.Insert("md_used", std::move(c.value));
    ACLEventNotification acl;
    acl.Load(record);
    EXPECT_EQ(acl.IsUsed(), c.used) << c.name;
  }
  ACLEventNotification absent;
  absent.Load(BencodedDict());
  EXPECT_EQ(absent.GetId(), "");
  EXPECT_EQ(absent.GetDate(), 0);
  EXPECT_EQ(absent.GetTtl(), 0);
  EXPECT_FALSE(absent.IsUsed());
}

std::unique_ptr<ACLEventNotification> AclFrom(int64_t acltime, uint64_t folderid, int32_t access) {
  BencodedDict record;
  record.SetStringObj("md_id", "1");
  record.SetStringObj("md_type", "acl");
  record.SetInt64("acltime", acltime);
  record.SetInt64("folderid", static_cast<int64_t>(folderid));
  record.SetInt64("access", access);
  auto acl = std::make_unique<ACLEventNotification>();
  acl->Load(record);
  return acl;
}

TEST_F(EventNotificationTest, AccessNotificationDuplicatesAreAskedOfTheStoredOne) {
  const std::unique_ptr<ACLEventNotification> stored = AclFrom(500, 9, 3);
  struct Case {
    const char* name;
    int64_t acltime;
    uint64_t folderid;
    int32_t access;
    bool same;
  };
  for (const Case& c : std::vector<Case>{{"no access time", 0, 9, 3, true},
                                         {"the same access time", 500, 9, 3, true},
                                         {"another access time", 501, 9, 3, false},
                                         {"another folder", 500, 8, 3, false},
                                         {"another access", 500, 9, 2, false}}) {
    EXPECT_EQ(stored->IsSame(*AclFrom(c.acltime, c.folderid, c.access)), c.same) << c.name;
  }
  // The receiver decides: a stored one without a time is not repeated by a
  // timed one.
  EXPECT_FALSE(AclFrom(0, 9, 3)->IsSame(*stored));
  TriggerEventNotification trigger;
  EXPECT_FALSE(stored->IsSame(trigger));
}

TEST_F(EventNotificationTest, AccessNotificationWithAnUnknownAuthorIsNotWrittenYet) {
  BencodedDict record;
  record.SetStringObj("md_id", "4");
  record.SetStringObj("md_type", "acl");
  record.SetInt64("access", 3);
  record.SetBytes("authorid", ByteVector{1, 2, 3});
  // Folder ids use all 64 bits.
  record.SetInt64("folderid", static_cast<int64_t>(UINT64_C(18446744073709551615)));
  record.SetStringObj("foldername", "Photos");
  ACLEventNotification acl;
  acl.Load(record);
  BencodedDict saved;
  EXPECT_EQ(acl.Save(&saved), kMdNotificationNotReady);
  EXPECT_EQ(saved.Size(), 0u) << "nothing is written while the author is unknown";

  // No author, revoked access or a known name: nothing to look up.
  ACLEventNotification anonymous;
  BencodedDict nobody;
  nobody.SetInt64("access", 3);
  anonymous.Load(nobody);
  BencodedDict anonymous_record;
  EXPECT_EQ(anonymous.Save(&anonymous_record), 0);
  EXPECT_EQ(anonymous_record.Find("authorid"), nullptr);
  EXPECT_EQ(anonymous_record.Find("authorname"), nullptr);

  record.Remove("access");
  record.SetInt64("access", 1);
  ACLEventNotification revoked;
  revoked.Load(record);
  EXPECT_EQ(revoked.Save(&saved), 0);
  EXPECT_EQ(saved.GetInt64("access"), 1);
  record.SetStringObj("authorname", "Ann");
  record.Remove("access");
  record.SetInt64("access", 3);
  ACLEventNotification named;
  named.Load(record);
  BencodedDict written;
  ASSERT_EQ(named.Save(&written), 0);
  EXPECT_EQ(written.GetBytes("authorid"), (ByteVector{1, 2, 3}));
  EXPECT_EQ(written.GetString("authorname"), "Ann");
  EXPECT_EQ(written.GetInt64("folderid"), -1);

  BencodedDict shown;
  EXPECT_EQ(named.Serialize(shown), 0);
  const BencodedDict* data = shown.GetDictConst("data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetString("folderid"), "18446744073709551615");
  EXPECT_EQ(data->GetString("foldername"), "Photos");
  EXPECT_EQ(data->GetString("authorid"), "AEBAG");
  EXPECT_EQ(data->GetString("authorname"), "Ann");
  EXPECT_EQ(data->GetInt64("newaccess"), 3);
  EXPECT_EQ(shown.GetString("type"), "acl");
  EXPECT_EQ(shown.GetString("id"), "4");
}

TEST_F(EventNotificationTest, FolderErrorShowsOnlyTheLowDiskError) {
  CaptureLog log;
  struct Case {
    VAVO_ERROR error;
    int result;
    bool data;
  };
  for (const Case& c : std::vector<Case>{{VAVO_ERROR::SE_FS_NO_PERMISSIONS, kNotificationNotShown, false},
                                         {VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, 0, true}}) {
    FolderErrorNotification notification;
    // Without a folder Init is refused (and reported) but keeps the error.
    EXPECT_FALSE(notification.Init(nullptr, c.error));
    BencodedDict shown;
    EXPECT_EQ(notification.Serialize(shown), c.result);
    EXPECT_EQ(shown.Find("data") != nullptr, c.data);
    EXPECT_EQ(shown.Size(), c.data ? 4u : 3u) << shown.ToJson();
    EXPECT_EQ(shown.GetString("type"), "foldererror");
    EXPECT_EQ(shown.GetInt64("date"), kNotificationTestNow);
    if (c.data) {
      EXPECT_EQ(shown.GetDictConst("data")->GetInt64("error"), 102);
      EXPECT_EQ(shown.GetDictConst("data")->GetString("text"),
                "You are running low on disk space. Please free up the space to make sure all your data is synced.");
    }
    // No folder in the manager's list: it has expired.
    EXPECT_TRUE(notification.IsExpired());
    EXPECT_FALSE(notification.IsActive());
  }
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST_F(EventNotificationTest, RecordsBecomeTheirKinds) {
  ScopedLogMask mask(kLogNotifications);
  CaptureLog log;
  struct Case {
    const char* name;
    const char* type;
    const char* id;
    int64_t trigger_id;
    bool made;
  };
  for (const Case& c : std::vector<Case>{{"a trigger", "trigger", "17", 1, true},
                                         {"a trigger without a text", "trigger", "17", 9, false},
                                         {"an access change", "acl", "18", 0, true},
                                         {"a promotion", "promo_md_local", "19", 0, true},
                                         {"a marketing message", "marketing", "20", 0, true},
                                         {"an unknown kind", "foldererror", "21", 0, false},
                                         {"upper case", "ACL", "21", 0, false},
                                         {"an empty id", "acl", "", 0, false},
                                         {"an id with letters", "acl", "12a", 0, false},
                                         {"a path as id", "acl", "../x", 0, false}}) {
    BencodedDict record;
    record.SetStringObj("md_type", c.type);
    record.SetStringObj("md_id", c.id);
    record.SetInt64("triggerId", c.trigger_id);
    const std::shared_ptr<EventNotification> made = EventNotification::CreateFromDict(record);
    ASSERT_EQ(made != nullptr, c.made) << c.name;
    if (!made) continue;
    EXPECT_EQ(made->GetType(), c.type) << c.name;
    EXPECT_EQ(made->GetId(), c.id) << c.name;
    EXPECT_EQ(made->GetScope(), NotificationScope::kShared) << c.name;
  }
  EXPECT_TRUE(log.Contains("assert failed")) << "an unknown kind is reported";
  EXPECT_TRUE(log.Contains("\"12a\""));

  // The shared promotion, not the local one of the same type name.
  BencodedDict record;
  record.SetStringObj("md_type", "promo_md_local");
  record.SetStringObj("md_id", "5");
  const auto promo = std::dynamic_pointer_cast<NewVavoEventNotification>(EventNotification::CreateFromDict(record));
  ASSERT_NE(promo, nullptr);
  EXPECT_EQ(promo->GetEventType(), 6);
  EXPECT_FALSE(promo->CountsAsUnread());
}

TEST_F(EventNotificationTest, ListenersHearAnActiveNotificationOnceUnlessForced) {
  RecordingNotificationListener listener;
  FeedbackNotification feedback(42, 4);
  feedback.Notify(false);
  feedback.Notify(false);
  ASSERT_EQ(listener.ids.size(), 1u);
  EXPECT_EQ(listener.texts[0], R"({"data":{"feedbackID":42,"state":4},"date":)" + std::to_string(kNotificationTestNow) +
                                   R"(,"id":")" + feedback.GetId() + R"(","type":"feedback"})");
  feedback.MarkUsed();
  feedback.MarkUsed();
  EXPECT_EQ(listener.ids.size(), 2u) << "marking used tells once, forced";
  feedback.Notify(false);
  EXPECT_EQ(listener.ids.size(), 2u) << "a used one is not announced";
  feedback.Notify(true);
  EXPECT_EQ(listener.ids.size(), 3u);

  // A promotion scheduled a week ahead waits for its date.
  NewVavoEventNotification scheduled(3, true);
  EXPECT_EQ(scheduled.GetDate(), kNotificationTestNow + 604800);
  EXPECT_EQ(scheduled.GetTtl(), kNotificationTestNow + 2592000) << "the week does not move the ttl";
  scheduled.Notify(false);
  EXPECT_EQ(listener.ids.size(), 3u);
  clock_.Set(kNotificationTestNow + 604800);
  scheduled.Notify(false);
  EXPECT_EQ(listener.ids.size(), 4u);
  EXPECT_EQ(listener.ids.back(), scheduled.GetId());
}

TEST_F(EventNotificationTest, LocalDuplicatesFollowEachKind) {
  CaptureLog log;
  EXPECT_TRUE(FeedbackNotification(1, 3).IsSame(FeedbackNotification(1, 4)));
  EXPECT_FALSE(FeedbackNotification(1, 3).IsSame(FeedbackNotification(2, 3)));
  EXPECT_TRUE(PromoMDLocalEventNotification(1).IsSame(PromoMDLocalEventNotification(2)));
  EXPECT_FALSE(PromoMDLocalEventNotification(1).IsSame(FeedbackNotification(1, 3)));
  FolderErrorNotification low;
  FolderErrorNotification other;
  low.Init(nullptr, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE);
  other.Init(nullptr, VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  EXPECT_TRUE(low.IsSame(low));
  EXPECT_FALSE(low.IsSame(other));
}

}  // namespace
}  // namespace zuza
