// The my-devices folder's shared notifications on real files: each
// written as "notifications/<id>.dat", read back through the installed
// factory, merged with the copies other devices wrote (one copy survives
// on every device, a used mark on any of them reaches it), expired ones
// deleted from disk, and files that are not notifications, or whose id
// could name another path, passed over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/master_folder_fixture.h"
#include "mydevices/md_kind_state.h"
#include "mydevices/md_record_files.h"
#include "mydevices/md_serializable.h"
#include "mydevices/md_shared_notification.h"
#include "mydevices/vavo_master_folder.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {
namespace master_folder_notifications_test {

// The notifications' clock, which the fixture sets.
int64_t g_now = 0;

constexpr const char* kFakeType = "fake";

// A shared notification of the test's own kind: the same notification as
// another of the same topic, expired once the clock passes its ttl, active
// from its start while not used. Its record: "md_id", "md_type",
// "md_used", "md_ttl", "topic", "start".
class FakeNotification : public MdSharedNotification {
 public:
  FakeNotification() = default;
  FakeNotification(std::string id, std::string topic) : id_(std::move(id)), topic_(std::move(topic)) {
    ttl_ = g_now + 1000;
    MarkDirty();
  }

  const std::string& GetId() const override { return id_; }
  bool IsUsed() const override { return used_; }
  bool IsSame(const MdSharedNotification& other) const override {
    asked_about.push_back(other.GetId());
    const auto* fake = dynamic_cast<const FakeNotification*>(&other);
    return fake && fake->topic_ == topic_;
  }
  bool IsExpired() const override { return ttl_ < g_now; }
  bool IsActive() const override { return !used_ && start_ <= g_now; }
  void MarkUsed() override {
    if (!used_) {
      used_ = true;
      ++announced;
      if (on_announced) on_announced();
    }
    MarkDirty();
  }

  int Load(const BencodedDict& dict) override {
    id_ = dict.GetString("md_id");
    used_ = dict.GetInt("md_used") == 1;
    ttl_ = dict.GetInt64("md_ttl");
    topic_ = dict.GetString("topic");
    start_ = dict.GetInt64("start");
    return 0;
  }
  int Save(BencodedDict* dict) const override {
    if (save_result != 0) return save_result;
    for (const char* key : {"md_id", "md_type", "md_used", "md_ttl", "topic", "start"}) dict->Remove(key);
    dict->SetStringObj("md_id", id_);
    dict->SetStringObj("md_type", kFakeType);
    dict->SetInt("md_used", used_ ? 1 : 0);
    dict->SetInt64("md_ttl", ttl_);
    dict->SetStringObj("topic", topic_);
    dict->SetInt64("start", start_);
    return 0;
  }
  MdRecordKind GetKind() const override { return MdRecordKind::kNotifications; }

  void SetUsed(bool used) { used_ = used; }
  void SetTtl(int64_t ttl) { ttl_ = ttl; }
  void SetStart(int64_t start) { start_ = start; }

  int save_result = 0;
  // Times MarkUsed announced it.
  int announced = 0;
  // Run when it is announced, as a listener that hears it would.
  std::function<void()> on_announced;
  // The ids IsSame was asked about, in order.
  mutable std::vector<std::string> asked_about;

 private:
  std::string id_;
  std::string topic_;
  bool used_ = false;
  int64_t ttl_ = -1;
  int64_t start_ = 0;
};

// Builds the test's kind from records of type "fake", and adds through
// the folder as the notifications controller does, unless told to refuse.
class FakeFactory : public MdNotificationFactory {
 public:
  std::shared_ptr<MdSharedNotification> CreateFromDict(const BencodedDict& dict) override {
    ++built;
    if (dict.GetString("md_type") != kFakeType) return nullptr;
    auto made = std::make_shared<FakeNotification>();
    made->Load(dict);
    return made;
  }
  bool AddNotification(const std::shared_ptr<MdSharedNotification>& notification) override {
    added.push_back(notification);
    return !refuse && folder && folder->AddNotification(notification);
  }

  VavoMasterFolder* folder = nullptr;
  bool refuse = false;
  int built = 0;
  std::vector<std::shared_ptr<MdSharedNotification>> added;
};

std::string Directory(const VavoMasterFolder& folder) {
  return folder.GetRootPath() + "/notifications";
}
std::string FileOf(const VavoMasterFolder& folder, const std::string& name) {
  return Directory(folder) + "/" + name;
}

// A record file as a peer's device might have left it, under the name.
void WriteRaw(const VavoMasterFolder& folder, const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(CreateDirectoryTree(Directory(folder)));
  std::ofstream out(FileOf(folder, name), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good());
}
void WriteRecord(const VavoMasterFolder& folder, const std::string& name, const FakeNotification& record) {
  BencodedDict dict;
  ASSERT_EQ(record.Save(&dict), 0);
  const ByteVector bytes = dict.Encode();
  WriteRaw(folder, name, std::string(bytes.begin(), bytes.end()));
}
void WriteRecord(const VavoMasterFolder& folder, const FakeNotification& record) {
  WriteRecord(folder, record.GetId() + ".dat", record);
}
// "md_used" of the notification's file, none when it does not load.
std::optional<int> UsedInFile(const VavoMasterFolder& folder, const std::string& id) {
  BencodedDict dict;
  if (!LoadBencodeFile(FileOf(folder, id + ".dat"), &dict)) return std::nullopt;
  return dict.GetInt("md_used", -1);
}
std::shared_ptr<FakeNotification> Fake(std::string id, std::string topic = "topic", bool used = false) {
  auto made = std::make_shared<FakeNotification>(std::move(id), std::move(topic));
  made->SetUsed(used);
  return made;
}
std::vector<std::string> Ids(VavoMasterFolder& folder) {
  std::vector<std::string> ids;
  for (const auto& listed : folder.GetNotifications()) ids.push_back(listed->GetId());
  return ids;
}
MdKindFlags& Flags(VavoMasterFolder& folder) {
  return folder.GetKindState()[MdRecordKind::kNotifications];
}

// A device of the owner whose folder builds notifications through the
// test's factory; the clock set anew. A test may hold one per case.
class NotificationDevice : public MasterFolderTestDevice {
 public:
  NotificationDevice() {
    g_now = 100000;
    SetMdNotificationFactory(&factory);
  }
  ~NotificationDevice() { SetMdNotificationFactory(nullptr); }

  // A folder made on this device, past its first download, so the kind
  // may load and save.
  TestMasterFolder* Made() {
    TestMasterFolder* folder = Make();
    if (!folder) return nullptr;
    folder->MasterSecondsTick();
    EXPECT_FALSE(folder->IsInitialLoading());
    factory.folder = folder;
    return folder;
  }
  const CaptureLog& log() const { return log_; }

  FakeFactory factory;
};

class MasterFolderNotificationsTest : public ::testing::Test, protected NotificationDevice {};

// Two devices made the same notification under the ids "5" and "42":
// whichever of them this device held, "42" (bytewise the smaller) is what
// it keeps, the file of "5" is deleted, and a used mark on either copy is
// on the survivor and in its file.
TEST(MasterFolderNotificationMergeTest, TwoCopiesOfOneNotificationLeaveTheSameSurvivorOnEveryDevice) {
  struct Case {
    const char* held;
    const char* remote;
    bool held_used;
    bool remote_used;
  };
  const Case cases[] = {
      {"5", "42", false, false}, {"5", "42", true, false}, {"5", "42", false, true}, {"5", "42", true, true},
      {"42", "5", false, false}, {"42", "5", true, false}, {"42", "5", false, true}, {"42", "5", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + (c.held_used ? " used" : "") + " held, " + c.remote +
                 (c.remote_used ? " used" : "") + " from a peer");
    NotificationDevice device;
    TestMasterFolder* folder = device.Made();
    ASSERT_NE(folder, nullptr);

    const std::shared_ptr<FakeNotification> held = Fake(c.held, "topic", c.held_used);
    ASSERT_TRUE(folder->AddNotification(held));
    ASSERT_TRUE(folder->SaveNotifications());
    ASSERT_TRUE(IsRegularFile(FileOf(*folder, std::string(c.held) + ".dat").c_str()));
    WriteRecord(*folder, *Fake(c.remote, "topic", c.remote_used));

    ASSERT_TRUE(folder->LoadNotifications());
    EXPECT_EQ(Ids(*folder), std::vector<std::string>{"42"});
    const bool used = c.held_used || c.remote_used;
    EXPECT_EQ(folder->GetNotifications().front()->IsUsed(), used);
    EXPECT_FALSE(EntryExists(FileOf(*folder, "5.dat")));
    folder->SaveAll();
    EXPECT_EQ(UsedInFile(*folder, "42"), used ? 1 : 0);
    // The held copy stays when it is the survivor; else the peer's is
    // added as the controller adds one.
    if (std::string(c.held) == "42") {
      EXPECT_EQ(folder->GetNotifications().front(), held);
      EXPECT_TRUE(device.factory.added.empty());
    } else {
      ASSERT_EQ(device.factory.added.size(), 1u);
      EXPECT_EQ(folder->GetNotifications().front(), device.factory.added.front());
    }
  }
}

// A copy dropped for the other id takes the used mark of the one it
// replaces, and a held copy no longer shown leaves as used.
TEST_F(MasterFolderNotificationsTest, TheCopyThatLeavesHandsItsMarkOnAndIsMarkedUsedWhenNoLongerShown) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  const std::shared_ptr<FakeNotification> held = Fake("9", "topic", true);
  ASSERT_TRUE(folder->AddNotification(held));
  ASSERT_TRUE(folder->SaveNotifications());
  WriteRecord(*folder, *Fake("10"));
  ASSERT_TRUE(folder->LoadNotifications());
  ASSERT_EQ(factory.added.size(), 1u);
  const auto* survivor = dynamic_cast<const FakeNotification*>(factory.added.front().get());
  ASSERT_NE(survivor, nullptr);
  EXPECT_TRUE(survivor->IsUsed());
  EXPECT_EQ(survivor->announced, 1);
  EXPECT_EQ(UsedInFile(*folder, "10"), 1);
  EXPECT_TRUE(log_.Contains("[load notifications] detected different notifications ids"));
  EXPECT_TRUE(log_.Contains("[load notifications] try to delete a file " + FileOf(*folder, "9.dat")));

  // Not yet shown (its start lies ahead), it leaves as used.
  const std::shared_ptr<FakeNotification> waiting = Fake("8", "later");
  waiting->SetStart(g_now + 50);
  ASSERT_TRUE(folder->AddNotification(waiting));
  WriteRecord(*folder, *Fake("100", "later"));
  ASSERT_TRUE(folder->LoadNotifications());
  EXPECT_TRUE(waiting->IsUsed());
  EXPECT_EQ(Ids(*folder), (std::vector<std::string>{"10", "100"}));
}

// Marking the leaving copy used announces it, and a listener that hears
// it may add to the list right then: the copy still leaves, and what the
// listener added stays.
TEST_F(MasterFolderNotificationsTest, TheLeavingCopyLeavesWhenItsAnnouncementAddsToTheList) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  const std::shared_ptr<FakeNotification> held = Fake("9");
  held->SetStart(g_now + 50);
  ASSERT_TRUE(folder->AddNotification(held));
  ASSERT_TRUE(folder->SaveNotifications());
  std::vector<std::shared_ptr<FakeNotification>> heard;
  held->on_announced = [&] {
    // Enough that the list's storage moves.
    for (int i = 0; i < 64; ++i) {
      heard.push_back(Fake(std::to_string(1000 + i), "heard " + std::to_string(i)));
      ASSERT_TRUE(folder->AddNotification(heard.back()));
    }
  };
  WriteRecord(*folder, *Fake("10"));
  ASSERT_TRUE(folder->LoadNotifications());
  EXPECT_TRUE(held->IsUsed());
  const std::vector<std::shared_ptr<MdSharedNotification>>& listed = folder->GetNotifications();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), held), listed.end());
  ASSERT_EQ(listed.size(), heard.size() + 1);
  EXPECT_EQ(listed.back()->GetId(), "10");
  for (const auto& added : heard) EXPECT_NE(std::find(listed.begin(), listed.end(), added), listed.end());
}

// A file of the same id as a held notification adds nothing; its used
// mark reaches the held one (which is saved again), while a held mark is
// never taken back by a file that lacks it.
TEST(MasterFolderNotificationMergeTest, AFileOfAHeldIdAddsNothingAndMergesTheUsedMark) {
  struct Case {
    bool held_used;
    bool file_used;
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.held_used) + std::to_string(c.file_used));
    NotificationDevice device;
    TestMasterFolder* folder = device.Made();
    ASSERT_NE(folder, nullptr);
    const std::shared_ptr<FakeNotification> held = Fake("77", "topic", c.held_used);
    ASSERT_TRUE(folder->AddNotification(held));
    ASSERT_TRUE(folder->SaveNotifications());
    WriteRecord(*folder, *Fake("77", "topic", c.file_used));
    Flags(*folder).dirty = false;

    ASSERT_TRUE(folder->LoadNotifications());
    ASSERT_EQ(folder->GetNotifications().size(), 1u);
    EXPECT_EQ(folder->GetNotifications().front(), held);
    EXPECT_TRUE(device.factory.added.empty());
    EXPECT_EQ(held->IsUsed(), c.held_used || c.file_used);
    const bool taken = !c.held_used && c.file_used;
    EXPECT_EQ(held->IsDirty(), taken);
    EXPECT_EQ(Flags(*folder).dirty, taken);
    EXPECT_TRUE(EntryExists(FileOf(*folder, "77.dat")));
  }
}

// Only "<name>.dat" files are read; whatever else is in the directory, a
// file that holds no record, a record of no known kind, and a record whose
// id is not a number (it would name the files a merge deletes) are each
// logged and passed over, and the good ones around them load.
TEST_F(MasterFolderNotificationsTest, FilesThatAreNoNotificationsArePassedOverAndTheOthersLoad) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  WriteRecord(*folder, "1.dat", *Fake("1", "a"));
  WriteRecord(*folder, "x.DAT", *Fake("2", "b"));
  WriteRecord(*folder, "x.dat.bak", *Fake("3", "c"));
  ASSERT_TRUE(CreateDirectoryTree(FileOf(*folder, "y.dat")));
  WriteRaw(*folder, "truncated.dat", "d5:md_id1:4");
  WriteRaw(*folder, "trailing.dat", "d5:md_id1:5ei1e");
  WriteRaw(*folder, "list.dat", "l5:md_ide");
  WriteRaw(*folder, "other.dat", "d5:md_id1:67:md_type5:othere");
  struct BadId {
    const char* name;
    std::string record;
  };
  const BadId bad_ids[] = {
      {"empty.dat", "d5:md_id0:7:md_type4:fakee"},
      {"missing.dat", "d7:md_type4:fakee"},
      {"letters.dat", "d5:md_id3:12a7:md_type4:fakee"},
      {"climb.dat", "d5:md_id5:../117:md_type4:fakee"},
      {"space.dat", "d5:md_id2: 17:md_type4:fakee"},
      {"nul.dat", "d5:md_id3:1" + std::string(1, '\0') + "27:md_type4:fakee"},
      {"number.dat", "d5:md_idi12e7:md_type4:fakee"},
  };
  for (const BadId& bad : bad_ids) WriteRaw(*folder, bad.name, bad.record);
  WriteRecord(*folder, "zz.dat", *Fake("8", "z"));
  // A link is no record file, wherever it points.
  WriteRecord(*folder, "elsewhere", *Fake("9", "l"));
  ASSERT_EQ(symlink(FileOf(*folder, "elsewhere").c_str(), FileOf(*folder, "link.dat").c_str()), 0);

  ASSERT_TRUE(folder->LoadNotifications());
  std::vector<std::string> ids = Ids(*folder);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "8"}));
  // The records of no known kind reached the factory; no other did.
  EXPECT_EQ(factory.built, 3);
  for (const char* no_file : {"y.dat", "link.dat"}) {
    EXPECT_TRUE(log_.Contains("[load notifications] path not exist " + FileOf(*folder, no_file))) << no_file;
  }
  for (const char* unreadable : {"truncated.dat", "trailing.dat", "list.dat"}) {
    EXPECT_TRUE(log_.Contains("[load notifications] unable to read dictionary from file " +
                              FileOf(*folder, unreadable)))
        << unreadable;
  }
  EXPECT_TRUE(log_.Contains("[load notifications] unable to build notification object from file " +
                            FileOf(*folder, "other.dat")));
  for (const BadId& bad : bad_ids) {
    EXPECT_TRUE(log_.Contains("[load notifications] notification id is not a number in file " +
                              FileOf(*folder, bad.name)))
        << bad.name;
  }
  for (const char* ignored : {"x.DAT", "x.dat.bak"}) {
    EXPECT_FALSE(log_.Contains(FileOf(*folder, ignored))) << ignored;
    EXPECT_TRUE(EntryExists(FileOf(*folder, ignored))) << ignored;
  }
  EXPECT_TRUE(Flags(*folder).loaded);
  EXPECT_FALSE(Flags(*folder).loading);
}

// Without a factory nothing is built; a factory that refuses the add is
// logged, and the file stays.
TEST_F(MasterFolderNotificationsTest, NoFactoryOrARefusedAddLeavesTheListAsItIs) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  WriteRecord(*folder, *Fake("3"));
  SetMdNotificationFactory(nullptr);
  ASSERT_TRUE(folder->LoadNotifications());
  EXPECT_TRUE(Ids(*folder).empty());
  EXPECT_TRUE(log_.Contains("[load notifications] unable to build notification object from file " +
                            FileOf(*folder, "3.dat")));

  SetMdNotificationFactory(&factory);
  factory.refuse = true;
  ASSERT_TRUE(folder->LoadNotifications());
  EXPECT_TRUE(Ids(*folder).empty());
  EXPECT_EQ(factory.added.size(), 1u);
  EXPECT_TRUE(log_.Contains("[load notifications] unable to add new notification to the list " +
                            FileOf(*folder, "3.dat")));
  EXPECT_TRUE(EntryExists(FileOf(*folder, "3.dat")));
}

// An expired record's file is deleted on load and never listed; one that
// expires while listed has its file deleted by the next save, is not
// written again, and stays listed.
TEST_F(MasterFolderNotificationsTest, ExpiredNotificationsLeaveTheDiskButNotTheList) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  const std::shared_ptr<FakeNotification> old = Fake("4");
  old->SetTtl(g_now - 1);
  WriteRecord(*folder, *old);
  ASSERT_TRUE(folder->LoadNotifications());
  EXPECT_TRUE(Ids(*folder).empty());
  EXPECT_FALSE(EntryExists(FileOf(*folder, "4.dat")));
  EXPECT_TRUE(
      log_.Contains("[load notifications] notification is ok to delete, remove " + FileOf(*folder, "4.dat")));

  const std::shared_ptr<FakeNotification> listed = Fake("6");
  ASSERT_TRUE(folder->AddNotification(listed));
  ASSERT_TRUE(folder->SaveNotifications());
  ASSERT_TRUE(EntryExists(FileOf(*folder, "6.dat")));
  g_now += 2000;
  listed->MarkUsed();
  ASSERT_TRUE(folder->SaveNotifications());
  EXPECT_FALSE(EntryExists(FileOf(*folder, "6.dat")));
  EXPECT_TRUE(log_.Contains("[save notifications] remove file " + FileOf(*folder, "6.dat")));
  EXPECT_EQ(Ids(*folder), std::vector<std::string>{"6"});
  ASSERT_TRUE(folder->SaveNotifications());
  EXPECT_FALSE(EntryExists(FileOf(*folder, "6.dat")));
}

// Notifications the files do not hold (made here, or the directory lost)
// are written by the load at once, the directory made anew; a load that
// finds every listed one on disk writes nothing.
TEST_F(MasterFolderNotificationsTest, ALoadThatFindsFewerFilesThanListedSavesAtOnce) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(folder->AddNotification(Fake("11", "a")));
  ASSERT_TRUE(folder->AddNotification(Fake("12", "b")));
  ASSERT_FALSE(DirectoryExists(Directory(*folder).c_str()));
  ASSERT_TRUE(folder->LoadNotifications());
  for (const char* id : {"11", "12"}) EXPECT_EQ(UsedInFile(*folder, id), 0) << id;
  for (const auto& listed : folder->GetNotifications()) EXPECT_FALSE(listed->IsDirty());
  EXPECT_FALSE(Flags(*folder).dirty);

  log_.Clear();
  ASSERT_TRUE(folder->LoadNotifications());
  EXPECT_FALSE(log_.Contains("Saving notifications"));
  EXPECT_EQ(Ids(*folder), (std::vector<std::string>{"11", "12"}));
}

// A notification that cannot be written yet keeps the kind dirty, so the
// next saving tick tries again; another failure leaves only that
// notification dirty. The others are written either way.
TEST(MasterFolderNotificationSaveTest, ANotificationNotReadyKeepsTheKindDirtyAndOtherFailuresDoNot) {
  struct Case {
    int result;
    const char* line;
    bool kind_dirty;
  };
  const Case cases[] = {
      {kMdNotificationNotReady, "Delayed writting notifcation 21", true},
      {1, "Filed to save notification 21 error: 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    NotificationDevice device;
    TestMasterFolder* folder = device.Made();
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(folder->LoadNotifications());
    const std::shared_ptr<FakeNotification> waiting = Fake("21", "a");
    waiting->save_result = c.result;
    const std::shared_ptr<FakeNotification> ready = Fake("22", "b");
    ASSERT_TRUE(folder->AddNotification(waiting));
    ASSERT_TRUE(folder->AddNotification(ready));
    ASSERT_TRUE(Flags(*folder).dirty);
    folder->SaveAll();
    EXPECT_EQ(Flags(*folder).dirty, c.kind_dirty);
    EXPECT_TRUE(waiting->IsDirty());
    EXPECT_FALSE(EntryExists(FileOf(*folder, "21.dat")));
    EXPECT_EQ(UsedInFile(*folder, "22"), 0);
    EXPECT_FALSE(ready->IsDirty());

    waiting->save_result = 0;
    ASSERT_TRUE(folder->SaveNotifications());
    EXPECT_EQ(UsedInFile(*folder, "21"), 0);
    EXPECT_FALSE(Flags(*folder).dirty);
    EXPECT_TRUE(device.log().Contains(c.line));
  }
}

// A notification that a listed one declares the same is refused, the list
// unchanged; the listed one is asked, about the one offered.
TEST_F(MasterFolderNotificationsTest, AddingTheSameNotificationAgainIsRefused) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  const std::shared_ptr<FakeNotification> first = Fake("31", "a");
  const std::shared_ptr<FakeNotification> other = Fake("32", "b");
  ASSERT_TRUE(folder->AddNotification(first));
  ASSERT_TRUE(folder->AddNotification(other));
  const std::shared_ptr<FakeNotification> again = Fake("33", "b");
  EXPECT_FALSE(folder->AddNotification(again));
  EXPECT_EQ(Ids(*folder), (std::vector<std::string>{"31", "32"}));
  EXPECT_EQ(first->asked_about, (std::vector<std::string>{"32", "33"}));
  EXPECT_EQ(other->asked_about, std::vector<std::string>{"33"});
  EXPECT_TRUE(again->asked_about.empty());
  EXPECT_TRUE(log_.Contains("Add notification failed: notification is already added"));
  EXPECT_FALSE(folder->AddNotification(nullptr));
}

// A peer's file under "notifications" has the tick read the kind; a used
// mark made here is written by a later saving tick.
TEST_F(MasterFolderNotificationsTest, TheTickReadsWhatAPeerWroteAndSavesWhatThisDeviceChanged) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(folder->LoadNotifications());
  WriteRecord(*folder, *Fake("41"));
  folder->OnFileDownloadCompleted("notifications/41.dat");
  EXPECT_TRUE(Flags(*folder).changed);
  folder->MasterSecondsTick();
  EXPECT_FALSE(Flags(*folder).changed);
  ASSERT_EQ(Ids(*folder), std::vector<std::string>{"41"});

  folder->GetNotifications().front()->MarkUsed();
  EXPECT_TRUE(Flags(*folder).dirty);
  folder->MasterSecondsTick();
  EXPECT_EQ(UsedInFile(*folder, "41"), 1);
  EXPECT_FALSE(Flags(*folder).dirty);
}

// The list is read the first time it is asked for; while the guard
// refuses (here: the folder left my devices), neither read nor write runs
// and the kind's flags stay as they were.
TEST_F(MasterFolderNotificationsTest, TheListIsReadWhenFirstAskedForAndTheGuardStopsBothPasses) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  WriteRecord(*folder, *Fake("51"));
  EXPECT_FALSE(Flags(*folder).loaded);
  EXPECT_EQ(Ids(*folder), std::vector<std::string>{"51"});
  EXPECT_TRUE(Flags(*folder).loaded);
  EXPECT_EQ(factory.built, 1);
  EXPECT_EQ(Ids(*folder), std::vector<std::string>{"51"});
  EXPECT_EQ(factory.built, 1);

  folder->GetKindState() = MdKindState();
  ASSERT_TRUE(folder->Disconnect());
  log_.Clear();
  EXPECT_FALSE(folder->LoadNotifications());
  EXPECT_FALSE(folder->SaveNotifications());
  EXPECT_TRUE(log_.Contains("Failed to load notifications"));
  EXPECT_TRUE(log_.Contains("Failed to save notifications"));
  EXPECT_FALSE(Flags(*folder).loaded);
  EXPECT_FALSE(Flags(*folder).loading);
  EXPECT_FALSE(Flags(*folder).saving);
}

// The ids that may name a notification's file.
TEST(NotificationIdTest, OnlyDecimalDigitsNameAFile) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"", false},
      {"-1", false},
      {"1.dat", false},
      {"../1", false},
      {"1/2", false},
      {std::string("1\0"
                   "2",
                   3),
       false},
      {" 1", false},
      {"+1", false},
      {"1e3", false},
      {"\xd9\xa3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidNotificationId(c.id), c.valid) << c.id;
}

}  // namespace master_folder_notifications_test
}  // namespace zuza
