// The manager's identity, device name and agent tags: when a new identity
// may be set and which folders it takes away, and how tags are replaced,
// merged, handed to the transfers and kept in vavo.dat.

#include <gtest/gtest.h>

#include <future>

#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/tag_map.h"
#include "identity/managed_key_double.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

// Generating RSA keys is slow: one identity serves every test.
const std::shared_ptr<UserIdentity>& Me() {
  static const std::shared_ptr<UserIdentity> identity = UserIdentity::Generate("me");
  return identity;
}

class Events : public VavoCoreListener {
 public:
  void OnIdentityChanged() override { events.push_back("identity"); }
  void OnDeviceNameChanged(std::string_view name) override { events.push_back("name " + std::string(name)); }
  void OnAgentTagsChanged(const TagMap& tags) override { events.push_back("tags " + TagsToText(tags)); }
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override {
    events.push_back(std::string(flag ? "removed-all " : "removed ") + transfer->GetPath());
  }

  std::vector<std::string> events;
};

BencodedList TagList(const std::vector<Tag>& tags) {
  BencodedList list;
  for (const Tag& tag : tags) {
    BencodedDict* dict = list.AddDict();
    dict->SetStringObj("name", tag.name);
    if (!tag.value.empty()) dict->SetStringObj("value", tag.value);
    dict->SetInt64("modified", tag.modified);
  }
  return list;
}

TEST_F(VavoManagerTest, IdentityIsRefusedBeforeTheCoreIsReady) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  CreateVavoManager();
  EXPECT_EQ(GetVavoManager()->SetIdentity(Me()), VAVO_ERROR::SE_SM_NOT_INITIALIZED);
  EXPECT_FALSE(GetVavoManager()->GetUserIdentity());
}

class ManagerIdentityTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
    RegisterCoreListener(CoreListenerEntry(&events_, "Events"));
  }
  void TearDown() override {
    UnregisterCoreListener(&events_);
    VavoManagerTest::TearDown();
  }

  // Transfers join the core's tasks: made under the core lock, as the core
  // thread runs.
  std::shared_ptr<TestTransfer> Folder(const std::string& path, std::shared_ptr<FolderKey> key) {
    CoreLock lock;
    auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext(), std::move(key));
    folder->SetPath(path);
    manager_->RegisterVavoFolder(folder);
    return folder;
  }
  std::shared_ptr<TestTransfer> Job(const std::string& path, std::shared_ptr<FolderKey> key) {
    CoreLock lock;
    auto job = std::make_shared<TestTransfer>(*manager_->GetRunContext(), std::move(key),
                                              BaseTransfer::TransferType::kTransferJob);
    job->SetPath(path);
    manager_->RegisterTransferJob(job);
    return job;
  }
  std::vector<std::string> Paths(const std::vector<BaseTransfer*>& list) const {
    std::vector<std::string> paths;
    for (const BaseTransfer* transfer : list) paths.push_back(transfer->GetPath());
    return paths;
  }

  VavoManager* manager_ = nullptr;
  Events events_;
};

TEST_F(ManagerIdentityTest, ANewIdentityTakesAwayTheFoldersOfTheOldOne) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  const std::string read_only = VavoSecret::Create(*VavoSecret::GenerateReadWrite())->GetReadOnlyText();
  std::shared_ptr<FolderKey> invite_key = UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixC());
  ASSERT_TRUE(invite_key);
  ASSERT_EQ(invite_key->GetSecret()->GetType(), SecretType::kInvite);
  Folder("/keyless", nullptr);
  Folder("/managed", std::make_shared<ManagedKeyDouble>(ByteVector{1, 2, 3}));
  Folder("/invite", invite_key);
  Folder("/read-write", UnmanagedFolderKey::Create(kSecretA));
  Folder("/read-only", UnmanagedFolderKey::Create(read_only));
  Job("/managed-job", std::make_shared<ManagedKeyDouble>(ByteVector{4, 5, 6}));
  Job("/plain-job", UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));

  EXPECT_EQ(manager_->SetIdentity(Me()), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(manager_->GetUserIdentity(), Me());
  EXPECT_EQ(Paths(manager_->GetSyncFolders()), (std::vector<std::string>{"/read-write", "/read-only"}));
  EXPECT_EQ(Paths(manager_->GetTransferJobs()), (std::vector<std::string>{"/plain-job"}));
  // Folders go from the last to the first, from all devices.
  EXPECT_EQ(events_.events, (std::vector<std::string>{"removed-all /invite", "removed-all /managed",
                                                      "removed-all /keyless", "identity"}));
  EXPECT_TRUE(log_.Contains("Set new identity: " + Me()->GetIdBase32()));
  EXPECT_TRUE(log_.Contains("Unable to add identity '" + Me()->GetIdBase32() + "' to DB, DB is NULL"));
}

TEST_F(ManagerIdentityTest, TheSameIdentityChangesNothingAndNoneClearsIt) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  ASSERT_EQ(manager_->SetIdentity(Me()), VAVO_ERROR::SE_NO_ERROR);
  Folder("/keyless", nullptr);
  events_.events.clear();
  log_.Clear();

  // The same name and keys, in another object.
  BencodedDict record;
  ASSERT_TRUE(Me()->ToDict(&record));
  EXPECT_EQ(manager_->SetIdentity(UserIdentity::FromDict(record)), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(log_.Contains("assert failed"));
  EXPECT_EQ(manager_->GetUserIdentity(), Me());
  EXPECT_TRUE(events_.events.empty());

  // The keys under another name are another identity.
  const std::shared_ptr<UserIdentity> renamed = Me()->WithName("you");
  EXPECT_EQ(manager_->SetIdentity(renamed), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(manager_->GetUserIdentity(), renamed);
  Folder("/keyless-again", nullptr);
  events_.events.clear();
  log_.Clear();

  EXPECT_EQ(manager_->SetIdentity(nullptr), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_FALSE(manager_->GetUserIdentity());
  EXPECT_EQ(events_.events, (std::vector<std::string>{"removed-all /keyless-again", "identity"}));
  EXPECT_TRUE(log_.Contains("Set new identity: NULL"));
  EXPECT_FALSE(log_.Contains("Unable to add identity"));
}

TEST_F(ManagerIdentityTest, AnIdentityThatIsNotValidIsRefused) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  Folder("/keyless", nullptr);
  EXPECT_EQ(manager_->SetIdentity(UserIdentity::FromDict(BencodedDict())), VAVO_ERROR::SE_SM_INVALID_IDENTITY);
  EXPECT_FALSE(manager_->GetUserIdentity());
  EXPECT_EQ(manager_->GetSyncFolders().size(), 1u);
  EXPECT_TRUE(events_.events.empty());
}

TEST_F(ManagerIdentityTest, DeviceNameIsAnnouncedOnlyWhenItChanges) {
  manager_->SetDeviceName(manager_->GetDeviceName());
  manager_->SetDeviceName("desk");
  manager_->SetDeviceName("desk");
  EXPECT_EQ(manager_->GetDeviceName(), "desk");
  EXPECT_EQ(events_.events, (std::vector<std::string>{"name desk"}));
}

TEST_F(ManagerIdentityTest, AgentTagsAreReplacedOnlyWhenNamesOrValuesDiffer) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  ScopedLogMask mask(0x8000);
  auto folder = Folder("/folder", UnmanagedFolderKey::Create(kSecretA));
  const std::string office = "ld8:modifiedi5e4:name8:LOCATION5:value6:officeed8:modifiedi6e4:name4:ZONE5:value1:bee";

  const BencodedList first = TagList({{"ZONE", "b", 6}, {"LOCATION", "office", 5}});
  manager_->SetAgentTags(&first);
  EXPECT_EQ(events_.events, (std::vector<std::string>{"tags " + office}));
  EXPECT_EQ(folder->agent_tags, (std::vector<std::string>{office}));
  EXPECT_TRUE(log_.Contains("update agent tags, old: le, new: " + office));

  // Other times alone, and no list at all, change nothing.
  log_.Clear();
  const BencodedList retimed = TagList({{"ZONE", "b", 60}, {"LOCATION", "office", 50}});
  manager_->SetAgentTags(&retimed);
  manager_->SetAgentTags(nullptr);
  EXPECT_EQ(events_.events.size(), 1u);
  EXPECT_EQ(folder->agent_tags.size(), 1u);
  EXPECT_FALSE(log_.Contains("update agent tags"));
  EXPECT_EQ(manager_->GetAgentTags().Find("ZONE").modified, 6);

  // One element without a value empties the set, however many are valid.
  const BencodedList broken = TagList({{"LOCATION", "office", 5}, {"ZONE", "", 6}});
  manager_->SetAgentTags(&broken);
  EXPECT_TRUE(manager_->GetAgentTags().IsEmpty());
  EXPECT_TRUE(log_.Contains("Invalid agent tags: ld8:modifiedi5e4:name8:LOCATION5:value6:officeed8:modifiedi6e4:name4:ZONEee"));
  EXPECT_EQ(events_.events.back(), "tags le");
  EXPECT_EQ(folder->agent_tags.back(), "le");
}

TEST_F(ManagerIdentityTest, ReplacingWithoutNotifyStillReachesTheTransfers) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  auto folder = Folder("/folder", UnmanagedFolderKey::Create(kSecretA));
  TagMap tags;
  tags.Set({"MODE", "a", 1});
  manager_->ReplaceAgentTags(tags, false);
  EXPECT_TRUE(events_.events.empty());
  EXPECT_EQ(folder->agent_tags, (std::vector<std::string>{"ld8:modifiedi1e4:name4:MODE5:value1:aee"}));
}

TEST_F(ManagerIdentityTest, MergingChangesTheNamedTagsAndKeepsTheRest) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  ScopedLogMask mask(0x8000);
  // The core thread refreshes the clock cache from the installed clock, so
  // the wall time the merge stamps must be the fake clock's own.
  FakeClock clock(1000000000000ull, 900);
  CachedWallClockSeconds.store(900);
  const BencodedList first = TagList({{"KEEP", "k", 1}, {"MODE", "a", 2}});
  manager_->SetAgentTags(&first);
  events_.events.clear();

  TagMap same;
  same.Set({"KEEP", "k", 0});
  same.Set({"MODE", "a", 0});
  manager_->MergeAgentTags(same);
  EXPECT_TRUE(events_.events.empty());

  TagMap values;
  values.Set({"MODE", "b", 0});
  manager_->MergeAgentTags(values);
  const std::string merged = "ld8:modifiedi1e4:name4:KEEP5:value1:ked8:modifiedi900e4:name4:MODE5:value1:bee";
  EXPECT_EQ(events_.events, (std::vector<std::string>{"tags " + merged}));
  EXPECT_TRUE(log_.Contains("new agent tags: " + merged));
}

TEST_F(ManagerIdentityTest, TagsAreSavedInVavoDat) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  const BencodedList tags = TagList({{"LOCATION", "office", 1700000000}});
  manager_->SetAgentTags(&tags);
  ASSERT_TRUE(manager_->SaveState());
  const std::string saved = ContentsOf(StatePath());
  EXPECT_NE(saved.find("4:tagsld4:name8:LOCATION5:value6:office8:modifiedi1700000000eee4:stat"), std::string::npos);
}

TEST_F(VavoManagerTest, TagsAreReadFromVavoDat) {
  struct Case {
    const char* what;
    BencodedList tags;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"valid", TagList({{"LOCATION", "office", 3}, {"ZONE", "b", 4}}), {"LOCATION", "ZONE"}},
      {"one element without a value", TagList({{"LOCATION", "office", 3}, {"ZONE", "", 4}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BencodedDict state;
    state.SetTextCStr("version", VavoManager::kStateVersion);
    state.SetCopy("tags", c.tags);
    const ByteVector bytes = state.Encode();
    dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));
    VavoManager* manager = StartManager();
    std::vector<std::string> names;
    for (const auto& [name, tag] : manager->GetAgentTags()) names.push_back(name);
    EXPECT_EQ(names, c.names);
    UnregisterCoreListener(&listener_);
    DestroyVavoManager();
    listener_.loaded = std::promise<void>();
  }
}

}  // namespace

}  // namespace zuza
