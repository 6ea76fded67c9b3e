// The event notifications of a running manager: shared ones in its
// my-devices folder's list, the sweep its seconds tick runs, a scheduled
// promotion, a full disk and access changes of its folders, the marketing
// messages its tick fetches from a scripted update server on loopback, with
// the notification clock held by "notifications_time_adj".

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "core/vavo_core_listener.h"
#include "http/client_loopback.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "lang/localization.h"
#include "logging/debug_options.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/notifications_fixture.h"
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
#include "platform/vavo_error.h"
#include "settings/settings_view.h"
#include "support/background_program.h"
#include "support/benc_values.h"
#include "support/scoped_log_mask.h"
#include "support/text_bytes.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/vavo_folder.h"
#include "transfer_errors/error_scope.h"

namespace zuza {
namespace vavo_manager_notifications_test {

constexpr int64_t kStart = kNotificationsFixtureStart;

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

// The folder raises its disk-full event when its disk-space error is set
// anew: each time the disk fills again after there was room.
TEST_F(VavoManagerNotificationsTest, AFullDiskIsShownOnceUntilUsedAndSwept) {
  VavoFolder* folder = AddDeviceFolder(*manager_, dir_.Path("full"));
  ASSERT_NE(folder, nullptr);
  const std::string line = "Listener notifications: create notification for disk full event folder = " +
                           std::to_string(folder->GetId()) + ", id = ";
  const auto fill_disk = [&] {
    folder->ErSetError(ErrorScope::kDiskSpace, VAVO_ERROR::SE_NO_ERROR, false, "");
    folder->OnNotEnoughDiskSpace(nullptr, 4096);
  };
  OnCore([&] {
    fill_disk();
    const auto& list = Notifications().GetLocal().GetList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(log_.Contains(line + list[0]->GetId() + ", added = 1"));
    const auto shown = Notifications().GetVisibleNotifications();
    ASSERT_EQ(shown.size(), 1u);
    BencodedDict value;
    EXPECT_EQ(shown[0]->Serialize(value), 0);
    EXPECT_EQ(value.GetDictConst("data")->GetString("folder"), std::to_string(folder->GetId()));
    EXPECT_EQ(value.GetDictConst("data")->GetInt64("error"), 102);

    fill_disk();
    EXPECT_EQ(list.size(), 1u) << "the same folder and error is shown once";
    EXPECT_TRUE(log_.Contains(", added = 0"));
    EXPECT_EQ(Notifications().DeleteNotification(shown[0]->GetId()), 0);
    fill_disk();
    EXPECT_EQ(list.size(), 1u) << "the used one is still listed";
  });
  EXPECT_TRUE(SweepLocalList());
  OnCore([&] {
    fill_disk();
    const auto& list = Notifications().GetLocal().GetList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(log_.Contains(line + list[0]->GetId() + ", added = 1"));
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

// The access notifications in the my-devices folder's list.
std::vector<std::shared_ptr<ACLEventNotification>> AccessNotifications(VavoMasterFolder& master) {
  std::vector<std::shared_ptr<ACLEventNotification>> found;
  for (const auto& notification : master.GetNotifications()) {
    if (auto acl = std::dynamic_pointer_cast<ACLEventNotification>(notification)) found.push_back(acl);
  }
  return found;
}

// A folder of a secret has no access list: a new key changes nobody's
// access, and nothing is shown.
TEST_F(VavoManagerNotificationsTest, ANewKeyOfAFolderOfASecretAddsNothing) {
  VavoMasterFolder* master = nullptr;
  OnCore([&] { master = MakeMyDevicesFolder(*manager_, Owner()); });
  ASSERT_NE(master, nullptr);
  VavoFolder* folder = AddDeviceFolder(*manager_, dir_.Path("plain"));
  ASSERT_NE(folder, nullptr);
  const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
  ASSERT_TRUE(secret);
  OnCore([&] {
    folder->OnKeyReceived(UnmanagedFolderKey::Create(*secret));
    EXPECT_TRUE(log_.Contains("Listener notifications: Permissions are changed for unmanaged folder " +
                              std::to_string(folder->GetId())));
    EXPECT_TRUE(AccessNotifications(*master).empty());
    EXPECT_TRUE(VisibleIds().empty());
  });
  EXPECT_TRUE(heard_.ids.empty());
}

// A managed folder: the access this device's user has by the folder's
// members list, with the time of the newest entry about that user; once
// the folder's access error says it was revoked, a revoked access, which
// names no author.
TEST_F(VavoManagerNotificationsTest, AnAccessChangeOfAManagedFolderIsShared) {
  const std::shared_ptr<UserIdentity>& self = TestIdentity(0);
  VavoMasterFolder* master = nullptr;
  OnCore([&] { master = MakeMyDevicesFolder(*manager_, self); });
  ASSERT_NE(master, nullptr);
  constexpr int64_t kGranted = 1700000000;
  BaseTransfer* folder = nullptr;
  OnCore([&] {
    FolderCreateParams params;
    params.path = dir_.Path("Managed");
    params.force = true;
    params.key = TestWritableManagedKey(kGranted);
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    folder = manager_->AddFolder(params, &error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
  });
  ASSERT_NE(folder, nullptr);
  const std::string created = "Listener notifications: create notification for new folder acceess ";
  OnCore([&] {
    ASSERT_TRUE(AccessNotifications(*master).empty());
    const std::shared_ptr<BaseACLEntry> newest = folder->GetACL()->FindNewestEntryForUser(self->GetId());
    ASSERT_NE(newest, nullptr);

    folder->GetListeners().Notify(&VavoCoreListener::OnVavoFolderAccessChanged, folder);
    auto found = AccessNotifications(*master);
    ASSERT_EQ(found.size(), 1u);
    const ACLEventNotification& granted = *found[0];
    EXPECT_EQ(granted.GetAccess(), kNotificationAccessReadWrite);
    EXPECT_EQ(granted.GetAclTime(), newest->GetTime());
    EXPECT_TRUE(log_.Contains(created + "3 id = " + granted.GetId() + ", added = 1"));

    folder->OnAccessRevoked();
    found = AccessNotifications(*master);
    ASSERT_EQ(found.size(), 2u);
    const ACLEventNotification& revoked = *found[1];
    EXPECT_EQ(revoked.GetAccess(), kNotificationAccessRevoked);
    EXPECT_EQ(revoked.GetFolderId(), folder->GetId());
    EXPECT_EQ(revoked.GetFolderName(), "Managed");
    EXPECT_TRUE(revoked.GetAuthorId().empty());
    EXPECT_EQ(revoked.GetAclTime(), newest->GetTime());
    EXPECT_TRUE(log_.Contains(created + "1 id = " + revoked.GetId() + ", added = 1"));
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{granted.GetId(), revoked.GetId()}));

    // The same change again repeats the stored one.
    folder->GetListeners().Notify(&VavoCoreListener::OnVavoFolderAccessChanged, folder);
    EXPECT_EQ(AccessNotifications(*master).size(), 2u);
    std::string last;
    for (const std::string& line : log_.Lines()) {
      if (line.find(created) != std::string::npos) last = line;
    }
    EXPECT_NE(last.find(created + "1 id = "), std::string::npos) << "still revoked: " << last;
    EXPECT_NE(last.find(", added = 0"), std::string::npos) << last;
  });
  EXPECT_EQ(heard_.ids.size(), 2u);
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

// The fetch's "ed", "refs" and "rn" come from the usage counters, its "uid"
// from the rule the usage statistics' events follow too.
TEST_F(VavoManagerMarketingTest, TheFiguresReadTheUsageCountersAndTheIdentity) {
  uint64_t owner_number = 0;
  for (size_t i = 0; i < 8; ++i) owner_number = owner_number << 8 | Owner()->GetId()[i];
  OnCore([&] {
    CoreLock lock;
    const MarketingFigures none = manager_->GetMarketingFigures();
    EXPECT_EQ(none.first_engagement, 0);
    EXPECT_EQ(none.recent_peers, 0u);
    EXPECT_EQ(none.user_id, std::nullopt) << "no identity yet";
  });
  // Making the my-devices folder sets the owner's identity.
  OnCore([&] { ASSERT_NE(MakeMyDevicesFolder(*manager_, Owner()), nullptr); });
  OnCore([&] {
    CoreLock lock;
    GetUsageCounters().Load(
        DecodeDict("d4:statd19:firstEngagementTimei1600000000e12:randomNumberi37e"
                   "4:refsd5:peersld7:peer_id20:aaaaaaaaaaaaaaaaaaaaed7:peer_id20:bbbbbbbbbbbbbbbbbbbbeeeee"),
        SettingsView(g_main_settings));
    const MarketingFigures figures = manager_->GetMarketingFigures();
    EXPECT_EQ(figures.first_engagement, 1600000000);
    EXPECT_EQ(figures.recent_peers, 2u);
    EXPECT_EQ(figures.random_number, 37u);
    EXPECT_EQ(figures.user_id, std::optional<uint64_t>(owner_number));
    EXPECT_EQ(manager_->GetStatUserId(), figures.user_id);
  });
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
