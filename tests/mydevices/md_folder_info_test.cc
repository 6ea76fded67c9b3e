// The folder list's records: a folder with a secret-based and with a
// certificate-managed key, read back under the identity, the validity of a
// status, a record without a key, the record of a local folder, and the
// folder's invites and access requests with their dirty flags.

#include "mydevices/md_folder_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/invite_test_support.h"
#include "invites/master_invite.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/md_record_bytes.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/fixtures.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

using FolderInfo = VavoMasterFolder::FolderInfo;
using InviteInfo = VavoMasterFolder::InviteInfo;
using RequestInfo = VavoMasterFolder::RequestInfo;

constexpr char kFolderSecret[] = "ABMJBSIBHFY2TYQ2KKFMF6ZTNOR5YFCMQ";
constexpr char kEncryptionSecret[] = "F7VGNNMS74DBZH3Q2YHNHDM2SD3XW6B7J";
constexpr char kInviteSecret[] = "CBUKBWIRJGA3T4RKMKNNGC2DPOZ6YJC4S";
constexpr int64_t kGrantTime = 1600000000;

// A key of TestIdentity(0), who may read and write, with its access list.
std::shared_ptr<ManagedFolderKey> ManagedKey() {
  return TestWritableManagedKey(kGrantTime);
}

class MdFolderInfoTest : public ::testing::Test {
 protected:
  MdFolderInfoTest() {
    RegisterSettings(transfer_settings_.get());
    creator_.set_settings(transfer_settings_);
    RefreshClockCache();
    SetStoragePath(dir_.path());
  }
  ~MdFolderInfoTest() override { SetStoragePath(saved_storage_); }

  // A stopped local folder with the key, without a files controller.
  std::shared_ptr<VavoFolder> LocalFolder(std::shared_ptr<FolderKey> key, const std::string& name) {
    auto folder = std::make_shared<VavoFolder>(creator_);
    folder->GetFolderState()->SetStopped();
    const std::string path = dir_.path() + "/" + name;
    EXPECT_TRUE(
        folder->InitWithKey(path, path, std::move(key), {}, nullptr, false, /*fc_type=*/4, false, 77));
    return folder;
  }

  const std::string saved_storage_ = GetStoragePath();
  CoreLock lock_;
  FakeClock clock_;
  CaptureLog log_;
  ScopedLogMask mask_{0x2000};
  TempDir dir_;
  FakeTransferHost host_;
  std::shared_ptr<TransferSettings> transfer_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
};

TEST_F(MdFolderInfoTest, TheGoldenFolderReadsWithItsSecretAndWritesBackByteForByte) {
  const std::string golden = ReadFixture("mydevices/folder.dat");
  ASSERT_FALSE(golden.empty());
  const FolderInfo folder(DecodeDict(golden), nullptr);
  EXPECT_FALSE(folder.IsDirty());
  EXPECT_TRUE(folder.IsValid());
  EXPECT_FALSE(folder.IsRemoved());
  EXPECT_EQ(folder.GetId(), 12345678901234u);
  EXPECT_EQ(folder.GetName(), "photos");
  EXPECT_EQ(folder.GetCreateTime(), 1700000000);
  ASSERT_NE(folder.GetKey(), nullptr);
  EXPECT_EQ(folder.GetKey()->GetSecret()->GetText(), kFolderSecret);
  EXPECT_EQ(folder.GetACL(), nullptr);
  EXPECT_EQ(WrittenRecord(folder), golden);

  // Nothing of this device's own goes into the shared record.
  const std::shared_ptr<FolderKey> own = UnmanagedFolderKey::Create(kFolderSecret);
  own->SetPeerId(PeerID::FromString("2000000000000000000000000000000000000001"));
  FolderInfo shared = folder;
  shared.SetKey(own);
  EXPECT_EQ(WrittenRecord(shared), golden);
}

TEST_F(MdFolderInfoTest, OnlyStatusZeroAndOneAreValidAndOneIsRemoved) {
  const struct {
    int32_t status;
    bool valid;
    bool removed;
  } cases[] = {{0, true, false}, {1, true, true}, {2, false, false}, {-1, false, false}, {7, false, false}};
  FolderInfo folder(DecodeDict(ReadFixture("mydevices/folder.dat")), nullptr);
  for (const auto& c : cases) {
    folder.SetStatus(c.status);
    EXPECT_EQ(folder.IsValid(), c.valid) << c.status;
    EXPECT_EQ(folder.IsRemoved(), c.removed) << c.status;
  }
  folder.SetStatus(0);
  folder.SetName("");
  EXPECT_FALSE(folder.IsValid()) << "no name";
  folder.SetName("photos");
  folder.SetId(0);
  EXPECT_FALSE(folder.IsValid()) << "no id";
}

TEST_F(MdFolderInfoTest, AFolderWithoutAUsableKeyReadsNothingAfterIt) {
  const std::string rest = "2:idi5e4:name6:photos6:statusi1e";
  const std::string keys[] = {"", "3:key6:secret", "3:keyd6:secret5:WRONGe", "3:keyde"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    log_.Clear();
    BencodedDict dict = DecodeDict("d" + rest + "e");
    if (!key.empty()) {
      const BencodedDict with_key = DecodeDict("d" + key + "e");
      for (const auto& [name, value] : with_key) dict.Insert(name, BencEntity(value));
    }
    FolderInfo folder;
    EXPECT_EQ(folder.Load(dict), 1);
    EXPECT_TRUE(log_.Contains("MD: Can't create key for FolderInfo"));
    EXPECT_EQ(folder.GetKey(), nullptr);
    EXPECT_EQ(folder.GetId(), 0u);
    EXPECT_EQ(folder.GetName(), "");
    EXPECT_EQ(folder.GetStatus(), 0);
    EXPECT_FALSE(folder.IsValid());
  }
}

TEST_F(MdFolderInfoTest, AManagedFolderTravelsWithItsAccessListAndOpensOnlyUnderTheIdentity) {
  const std::shared_ptr<ManagedFolderKey> key = ManagedKey();
  const std::shared_ptr<VavoFolder> local = LocalFolder(key, "team");
  const FolderInfo record(*local, TestIdentity(0));
  ASSERT_NE(record.GetACL(), nullptr);
  EXPECT_NE(record.GetACL(), key->GetACL()) << "the record's list is a copy of its own";
  EXPECT_EQ(record.GetACL()->GetHash(), key->GetACL()->GetHash());
  EXPECT_EQ(record.GetACL()->GetStore().entries().size(), 2u);

  BencodedDict dict;
  ASSERT_EQ(record.Save(&dict), 0);
  ASSERT_NE(dict.GetDictConst("acl"), nullptr);
  EXPECT_EQ(dict.GetDictConst("key")->Find("force_ro"), nullptr) << "the shared form of the key";

  const FolderInfo read(dict, TestIdentity(0));
  ASSERT_NE(read.GetKey(), nullptr);
  EXPECT_TRUE(read.GetKey()->IsManaged());
  EXPECT_EQ(read.GetKey()->GetKeyId(), key->GetKeyId());
  EXPECT_TRUE(read.IsValid());
  ASSERT_NE(read.GetACL(), nullptr);
  EXPECT_EQ(read.GetACL()->GetHash(), key->GetACL()->GetHash());
  EXPECT_EQ(read.GetName(), "team");
  EXPECT_EQ(read.GetId(), 77u);

  // Another user's identity does not open the access certificate.
  log_.Clear();
  EXPECT_EQ(FolderInfo(dict, TestIdentity(1)).GetKey(), nullptr);
  EXPECT_EQ(FolderInfo(dict, nullptr).GetKey(), nullptr);
  EXPECT_TRUE(log_.Contains("MD: Can't create key for FolderInfo"));
  // Without an identity a local folder's record takes no access list.
  EXPECT_EQ(FolderInfo(*local, nullptr).GetACL(), nullptr);

  // An access list beside a secret-based key is left unread.
  BencodedDict mixed = DecodeDict(ReadFixture("mydevices/folder.dat"));
  mixed.Insert("acl", BencEntity(BencodedDict(*dict.GetDictConst("acl"))));
  log_.Clear();
  const FolderInfo unmanaged(mixed, nullptr);
  EXPECT_TRUE(unmanaged.IsValid());
  EXPECT_EQ(unmanaged.GetACL(), nullptr);
  EXPECT_TRUE(log_.Contains("assert failed"));
}

TEST_F(MdFolderInfoTest, ALocalFoldersRecordTakesItsIdNameTimeAndKey) {
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(kFolderSecret);
  clock_.AdvanceSeconds(5000);
  RefreshClockCache();
  const std::shared_ptr<VavoFolder> local = LocalFolder(key, "holiday photos");
  const FolderInfo record(*local, TestIdentity(0));
  EXPECT_TRUE(record.IsDirty());
  EXPECT_EQ(record.GetId(), 77u);
  EXPECT_EQ(record.GetName(), "holiday photos");
  EXPECT_EQ(record.GetCreateTime(), local->GetDateAdded());
  EXPECT_EQ(record.GetCreateTime(), CachedWallNow());
  EXPECT_EQ(record.GetKey(), key) << "the folder's own key object";
  EXPECT_EQ(record.GetACL(), nullptr);
  EXPECT_EQ(record.GetStatus(), 0);
  EXPECT_TRUE(record.IsValid());

  // A folder held with an encryption secret gets a key rebuilt from the
  // secret's text alone.
  const std::shared_ptr<FolderKey> replica = UnmanagedFolderKey::Create(kEncryptionSecret);
  const FolderInfo stored(*LocalFolder(replica, "stored"), TestIdentity(0));
  ASSERT_NE(stored.GetKey(), nullptr);
  EXPECT_NE(stored.GetKey(), replica);
  EXPECT_EQ(stored.GetKey()->GetSecret()->GetText(), kEncryptionSecret);
  EXPECT_EQ(stored.GetKey()->GetKeyId(), replica->GetKeyId());
}

TEST_F(MdFolderInfoTest, ACopySharesItsKeyAndAccessListAndSettersMarkOnlyChanges) {
  const std::shared_ptr<ManagedFolderKey> key = ManagedKey();
  FolderInfo source(*LocalFolder(key, "team"), TestIdentity(0));
  const FolderInfo copy = source;
  EXPECT_EQ(copy.GetKey().get(), source.GetKey().get());
  EXPECT_EQ(copy.GetACL().get(), source.GetACL().get());

  source.ClearDirty();
  source.SetName("team");
  source.SetId(77);
  source.SetKey(key);
  source.SetACL(copy.GetACL());
  EXPECT_FALSE(source.IsDirty()) << "nothing changed";
  // A key is compared as an object: the same folder's other key object is
  // a change.
  source.SetKey(ManagedKey());
  EXPECT_TRUE(source.IsDirty());
  source.ClearDirty();
  source.SetCreateTime(1);
  EXPECT_TRUE(source.IsDirty());
}

TEST_F(MdFolderInfoTest, TheGoldenInviteAndRequestReadAndWriteBackByteForByte) {
  const std::string invite_file = ReadFixture("mydevices/invite.dat");
  const InviteInfo invite(DecodeDict(invite_file));
  EXPECT_FALSE(invite.IsDirty());
  EXPECT_EQ(invite.GetKey(), kInviteSecret);
  EXPECT_EQ(invite.GetValidTill(), 1800000000);
  EXPECT_TRUE(invite.GetInvite().IsDict());
  EXPECT_EQ(WrittenRecord(invite), invite_file);

  const std::string request_file = ReadFixture("mydevices/request.dat");
  const RequestInfo request(DecodeDict(request_file));
  EXPECT_FALSE(request.IsDirty());
  EXPECT_TRUE(request.IsValid());
  EXPECT_EQ(request.GetUserId(), "MFRGGZDFMZTWQ2LK");
  EXPECT_EQ(request.GetInvite(), kInviteSecret);
  EXPECT_EQ(request.GetPermissions(), 3);
  EXPECT_EQ(WrittenRecord(request), request_file);

  // The texts name a file on every device ("<invite><userId>.dat"): only
  // a user id as Base32Encode writes it and an invite that is secret text
  // (and one path component) make a request.
  const std::string user = "MFRGGZDFMZTWQ2LK";
  const std::string invite_text = kInviteSecret;
  const struct {
    RequestInfo request;
    bool valid;
  } requests[] = {
      {RequestInfo(user, invite_text, 2), true},
      {RequestInfo(user, invite_text, 1), true},
      {RequestInfo("", invite_text, 2), false},
      {RequestInfo(user, "", 2), false},
      {RequestInfo(user, invite_text, 0), false},
      // Permissions as text.
      {RequestInfo(DecodeDict("d6:invite33:" + invite_text + "11:permissions1:26:userId16:" + user + "e")),
       false},
      {RequestInfo("U", invite_text, 2), false},
      {RequestInfo("mfrggzdfmztwq2lk", invite_text, 2), false},
      {RequestInfo("MFRGGZDF-MZTWQ2LK", invite_text, 2), false},
      {RequestInfo("../../../x", invite_text, 2), false},
      {RequestInfo(user, "I", 2), false},
      {RequestInfo(user, "../" + invite_text, 2), false},
      {RequestInfo(user, invite_text + "@x/../../y", 2), false},
  };
  for (const auto& r : requests) EXPECT_EQ(r.request.IsValid(), r.valid) << WrittenRecord(r.request);
}

// The key names the invite's file on every device: text that is no secret,
// or a secret whose suffix would reach outside the directory, makes no
// invite, whatever else the record holds.
TEST_F(MdFolderInfoTest, AnInviteKeyMustBeSecretTextThatNamesOneFile) {
  const std::string tail = "9:validTilli1800000000ee";
  const auto with_key = [&](const std::string& key) {
    return InviteInfo(DecodeDict("d6:invited1:vi1ee3:key" + std::to_string(key.size()) + ":" + key + tail));
  };
  const struct {
    std::string key;
    bool valid;
  } cases[] = {
      {kInviteSecret, true},
      {*VavoSecret::GenerateWithPrefixC(), true},
      {"", false},
      {"Ckeep", false},
      {"../../identity", false},
      {std::string(kInviteSecret) + "@a/b", false},
      {std::string(kInviteSecret) + "/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(with_key(c.key).IsValid(), c.valid) << c.key;
}

TEST_F(MdFolderInfoTest, AnInviteIsValidUntilTheWallClockReachesItsEnd) {
  const InviteInfo invite(DecodeDict(ReadFixture("mydevices/invite.dat")));
  const struct {
    int64_t now;
    bool valid;
  } cases[] = {{1700000000, true}, {1799999999, true}, {1800000000, false}, {1800000001, false}};
  for (const auto& c : cases) {
    clock_.SetWallClockSeconds(c.now);
    RefreshClockCache();
    EXPECT_EQ(invite.IsValid(), c.valid) << c.now;
  }
  clock_.SetWallClockSeconds(1700000000);
  RefreshClockCache();
  // Without a saved invite it is no invite, and it writes an empty one.
  const InviteInfo bare(
      DecodeDict(std::string("d6:invite1:x3:key33:") + kInviteSecret + "9:validTilli1800000000ee"));
  EXPECT_FALSE(bare.IsValid());
  EXPECT_EQ(WrittenRecord(bare),
            std::string("d6:invitede3:key33:") + kInviteSecret + "9:validTilli1800000000ee");
}

TEST_F(MdFolderInfoTest, ACopyOfAnInviteTakesItsDirtyFlag) {
  const InviteInfo clean(DecodeDict(ReadFixture("mydevices/invite.dat")));
  InviteInfo dirty = clean;
  EXPECT_FALSE(dirty.IsDirty());
  dirty.MarkDirty();
  const InviteInfo copied = dirty;
  EXPECT_TRUE(copied.IsDirty());
  EXPECT_EQ(WrittenRecord(copied), WrittenRecord(clean));
  InviteInfo assigned(DecodeDict("de"));
  assigned = dirty;
  EXPECT_TRUE(assigned.IsDirty());
  assigned = clean;
  EXPECT_FALSE(assigned.IsDirty());
  EXPECT_EQ(assigned.GetKey(), kInviteSecret);
}

TEST_F(MdFolderInfoTest, AnInviteOfASecretFolderIsRecordedAndOneOfAManagedFolderIsNot) {
  InviteContext context;
  FakeInviteFolder owner;
  owner.key = UnmanagedFolderKey::Create(kFolderSecret);
  const auto invite = std::make_shared<MasterInvite>(context.context, kInviteSecret, 3600, 3, 0, 1,
                                                     *context.discovery, owner, false);
  const InviteInfo info = InviteInfo::FromInvite(*invite);
  EXPECT_TRUE(info.IsDirty());
  EXPECT_TRUE(info.IsValid());
  EXPECT_EQ(info.GetKey(), kInviteSecret);
  EXPECT_EQ(info.GetValidTill(), CachedWallNow() + 3600);
  BencodedDict saved;
  invite->Save(saved);
  ASSERT_TRUE(info.GetInvite().IsDict());
  EXPECT_TRUE(info.GetInvite().AsDict()->Equals(saved));

  owner.key = ManagedKey();
  const InviteInfo managed = InviteInfo::FromInvite(*invite);
  EXPECT_TRUE(managed.IsDirty());
  EXPECT_FALSE(managed.IsValid());
  EXPECT_EQ(managed.GetKey(), "");
  EXPECT_EQ(managed.GetValidTill(), 0);
  EXPECT_FALSE(managed.GetInvite().IsDict());
}

TEST_F(MdFolderInfoTest, TheFoldersInvitesAndRequestsAreFoundInOrderAndMarkTheTree) {
  FolderInfo folder(DecodeDict(ReadFixture("mydevices/folder.dat")), nullptr);
  const InviteInfo invite(DecodeDict(ReadFixture("mydevices/invite.dat")));
  folder.AddInvite(invite);
  EXPECT_TRUE(folder.IsDirty()) << "a new invite marks its folder";
  folder.ClearDirty();
  folder.AddInvite(invite);
  folder.AddInvite(InviteInfo());
  EXPECT_EQ(folder.GetInvites().size(), 1u) << "a listed key and an invalid invite are dropped";
  EXPECT_FALSE(folder.IsDirty());
  ASSERT_NE(folder.FindInvite(kInviteSecret), nullptr);
  EXPECT_EQ(folder.FindInvite("other"), nullptr);

  folder.AddRequest(RequestInfo(DecodeDict("d6:invite1:I11:permissionsi1e6:userId1:Ae")));
  folder.AddRequest(RequestInfo(DecodeDict("d6:invite1:I11:permissionsi2e6:userId1:Be")));
  folder.AddRequest(RequestInfo(DecodeDict("d6:invite1:I11:permissionsi3e6:userId1:Ae")));
  folder.AddRequest(RequestInfo(DecodeDict("d6:invite1:J11:permissionsi4e6:userId1:Ae")));
  EXPECT_FALSE(folder.IsDirty()) << "a request leaves its folder's own record alone";
  ASSERT_EQ(folder.GetRequests().size(), 3u);
  EXPECT_EQ(folder.FindRequest("A", "I")->GetPermissions(), 1) << "the first of a pair is kept";
  EXPECT_EQ(folder.FindRequest("A", "J")->GetPermissions(), 4);
  EXPECT_EQ(folder.FindRequest("B", "J"), nullptr);
  folder.RemoveRequest("A", "I");
  folder.RemoveRequest("C", "I");
  ASSERT_EQ(folder.GetRequests().size(), 2u);
  EXPECT_EQ(folder.GetRequests()[0].GetUserId(), "B");
  EXPECT_EQ(folder.GetRequests()[1].GetInvite(), "J");

  EXPECT_FALSE(folder.IsDirtyTree(true));
  folder.AddRequest(RequestInfo("C", "I", 2));
  EXPECT_FALSE(folder.IsDirtyTree(false));
  EXPECT_TRUE(folder.IsDirtyTree(true)) << "a new request is dirty";
  folder.ClearDirtyTree(false);
  EXPECT_TRUE(folder.IsDirtyTree(true));
  folder.ClearChildrenDirty();
  EXPECT_FALSE(folder.IsDirtyTree(true));
  folder.MarkDirty();
  folder.AddRequest(RequestInfo("D", "I", 2));
  folder.ClearDirtyTree(true);
  EXPECT_FALSE(folder.IsDirtyTree(true));
}

}  // namespace
}  // namespace zuza
