// The event notifications of a running manager: shared ones in its
// my-devices folder's list, the sweep its seconds tick runs, a scheduled
// promotion, the marketing messages its tick fetches from a scripted update
// server on loopback, with the notification clock held by
// "notifications_time_adj".

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/vavo_core_listener.h"
#include "http/client_loopback.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "lang/localization.h"
#include "logging/debug_options.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "mydevices/md_serializable.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications.h"
#include "notifications/marketing_notification.h"
#include "notifications/marketing_notification_controller.h"
#include "notifications/md_event_notifications.h"
#include "notifications/notification_test_support.h"
#include "support/background_program.h"
#include "support/scoped_log_mask.h"
#include "support/text_bytes.h"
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

// The marketing fetch of a running manager. Its tick fetches once a
// my-devices folder exists, more than a day after a good reply and more than
// an hour after an attempt; the tests tick it themselves too, so that a
// clock they set has been seen by a tick.
class VavoManagerMarketingTest : public VavoManagerNotificationsTest {
 protected:
  void SetUp() override {
    VavoManagerNotificationsTest::SetUp();
    if (IsSkipped() || !manager_) return;
    language_ = GetLanguageCode();
    LocalizedTextTable::Set(kLanguageCodeRow, "fr");
  }
  void TearDown() override {
    if (!language_.empty()) LocalizedTextTable::Set(kLanguageCodeRow, language_);
    VavoManagerNotificationsTest::TearDown();
  }

  MarketingNotificationController& Marketing() { return Notifications().GetMarketing(); }

  // Sets the clock, ticks, and waits for a fetch that may have begun to end.
  void TickAt(int64_t time) {
    options_->notifications_time.store(time);
    OnCore([&] { Marketing().Tick(); });
    bool idle = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
          OnCore([&] { idle = !Marketing().IsRequestPending(); });
          return idle;
        },
        std::chrono::seconds(30)));
  }

  std::string language_;
};

std::string MarketingReply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

TEST_F(VavoManagerMarketingTest, MessagesAreFetchedOnceADayWhileTheMyDevicesFolderExists) {
  const std::string start = std::to_string(kStart);
  const std::string messages =
      "[" R"({"id":101,"type":1,"start":)" + start + R"(,"exp":0,"ttl":3600,"notification":[)"
      R"({"language":"de","text":"Hallo","benchid":"bench-de"},{"language":"en","text":"Hello","benchid":"bench-101"}]},)"
      R"({"id":102,"type":1,"start":)" + start + R"(,"exp":)" + std::to_string(kStart + 100) +
      R"(,"notification":[{"language":"en","text":"x"},{"text":"no language"}]},)"
      R"({"id":103,"type":5,"start":)" + start + R"(,"exp":)" + std::to_string(kStart + 100) +
      R"(,"notification":[{"language":"en","text":"mine"}]},)"
      R"({"id":104,"type":3,"start":)" + start + R"(,"exp":)" + std::to_string(kStart + 100) +
      R"(,"notification":[{"language":"de","text":"nur Deutsch"}]}])";
  http_client_test::ScriptedServer server({{MarketingReply(200, "begin 644 promo\n" + Base64Encode(TextBytes(messages), true))},
                                           {MarketingReply(404, "")},
                                           {MarketingReply(404, "")}});
  std::filesystem::create_directories(dir_.Path("Quarterly Plans"));
  std::ofstream(dir_.Path("Quarterly Plans/Budget Draft.txt")) << "figures";
  VavoFolder* folder = AddDeviceFolder(*manager_, dir_.Path("Quarterly Plans"));
  ASSERT_NE(folder, nullptr);
  ScopedUpdateServer update("http://127.0.0.1:" + std::to_string(server.port()));

  TickAt(kStart);
  EXPECT_TRUE(server.requests().empty()) << "no my-devices folder yet";
  VavoMasterFolder* master = nullptr;
  OnCore([&] { master = MakeMyDevicesFolder(*manager_, Owner()); });
  ASSERT_NE(master, nullptr);
  TickAt(kStart);
  // The next tick decodes the reply.
  int64_t downloaded = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        OnCore([&] { downloaded = Marketing().GetDownloaded(); });
        return downloaded != 0;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(downloaded, kStart);
  ASSERT_EQ(server.requests().size(), 1u);

  OnCore([&] {
    std::vector<int64_t> shared;
    for (const auto& notification : master->GetNotifications()) {
      const auto* marketing = dynamic_cast<const MarketingEventNotification*>(notification.get());
      if (!marketing) continue;
      shared.push_back(marketing->GetMessageId());
      BencodedDict shown;
      const int status = marketing->Serialize(shown);
      if (marketing->GetMessageId() == 101) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(shown.GetString("type"), "marketing");
        EXPECT_EQ(marketing->GetExp(), kStart + 3600) << "start + ttl";
        EXPECT_EQ(marketing->GetTtl(), kStart + 3600);
        EXPECT_TRUE(marketing->CountsAsUnread());
        EXPECT_EQ(shown.GetDictConst("data")->GetString("text"), "Hello") << "no French: English";
        EXPECT_EQ(shown.GetDictConst("data")->GetString("benchId"), "bench-101");
      } else {
        EXPECT_EQ(status, kNotificationNotShown) << "German only, for a French interface";
      }
    }
    EXPECT_EQ(shared, (std::vector<int64_t>{101, 104})) << "102 has an entry without a language";
    std::vector<std::string> local;
    for (const auto& notification : Notifications().GetLocal().GetList()) {
      if (notification->GetType() != "local_marketing") continue;
      local.push_back(notification->GetType());
      EXPECT_FALSE(notification->CountsAsUnread());
    }
    EXPECT_EQ(local.size(), 1u);
  });

  TickAt(kStart + 86400);
  EXPECT_EQ(server.requests().size(), 1u) << "a day after a good reply";
  TickAt(kStart + 86401);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(log_.WaitFor("Fetch marketing messages failure: http response(404)"));
  TickAt(kStart + 86401 + 1);
  TickAt(kStart + 86401 + 3600);
  EXPECT_EQ(server.requests().size(), 2u) << "an hour after the failed attempt";
  TickAt(kStart + 86401 + 3601);
  EXPECT_EQ(server.requests().size(), 3u);
  OnCore([&] { EXPECT_EQ(Marketing().GetDownloaded(), kStart) << "no good reply since"; });

  // What the server was told: counts and anonymous ids, the service folder
  // left out; nothing that names the folder, its files, its secret, the
  // device or a peer.
  const std::vector<std::string> requests = server.requests();
  EXPECT_NE(requests[0].find("&trfc=1&"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("&fol=1&"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("&fs=1&"), std::string::npos) << requests[0];
  uint64_t owner_number = 0;
  for (size_t i = 0; i < 8; ++i) owner_number = owner_number << 8 | Owner()->GetId()[i];
  EXPECT_NE(requests[0].find("&uid=" + std::to_string(owner_number) + " "), std::string::npos) << requests[0];
  std::vector<std::string> private_texts = {"Quarterly", "Budget", dir_.path(), manager_->GetDeviceName(),
                                            GetLocalPeerId().Format(), GetLocalPeerId().ToBase32(), "owner"};
  OnCore([&] {
    private_texts.push_back(folder->GetKey()->GetSecret()->GetText());
    private_texts.push_back(folder->GetKey()->GetKeyIdHex());
    const std::shared_ptr<VavoSecret> owner_secret = master->GetKey()->GetSecret();
    ASSERT_NE(owner_secret, nullptr);
    private_texts.push_back(owner_secret->GetText());
  });
  for (const std::string& request : requests) {
    for (const std::string& text : private_texts) {
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(request.find(text), std::string::npos) << text << " in " << request;
    }
  }
}

TEST_F(VavoManagerMarketingTest, WithoutAnUpdateServerNothingIsFetched) {
  VavoMasterFolder* master = nullptr;
  OnCore([&] { master = MakeMyDevicesFolder(*manager_, Owner()); });
  ASSERT_NE(master, nullptr);
  TickAt(kStart);
  TickAt(kStart + 4000);
  OnCore([&] {
    EXPECT_EQ(Marketing().GetDownloadAttempted(), 0);
    EXPECT_FALSE(Marketing().IsRequestPending());
  });
  int said = 0;
  for (const std::string& line : log_.Lines()) said += line.find("no update server is set") != std::string::npos;
  EXPECT_EQ(said, 1);
}

}  // namespace vavo_manager_notifications_test
}  // namespace zuza
