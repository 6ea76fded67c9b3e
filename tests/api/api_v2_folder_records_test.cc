// The version 2 folder records written for folders the test makes itself:
// the secret texts each kind of key shows (certificate-managed, read-write,
// read-only, invitation, encryption-capable), a folder without a files
// controller, the names of the key request's states, and the record of a
// my-devices list entry that has no folder here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/api_v2.h"
#include "api/api_v2_handler_fixture.h"
#include "api/managed_folder_members.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/folder_link.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "mydevices/md_folder_info.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace {

using api_test::ApiV2HandlerTest;

// The files-controller kind that makes none.
constexpr int32_t kNoFilesControllerKind = 4;
constexpr int64_t kGrantTime = 1700000000;

BencodedDict Record(BaseTransfer& folder) {
  BencodedDict out;
  CoreLock lock;
  VavoDevApiV2::FillFolder(folder, out);
  return out;
}

BencodedDict Activity(VavoFolder& folder) {
  BencodedDict out;
  CoreLock lock;
  VavoDevApiV2::FillFolderActivity(folder, out);
  return out;
}

// A managed key of TestIdentity(0), who may write.
std::shared_ptr<ManagedFolderKey> ManagedKey() {
  return TestWritableManagedKey(kGrantTime);
}

// The transfers a test makes are unknown to the manager; they are made
// under the core lock, as the core thread's tasks are registered, and go
// once the manager has.
class ApiV2FolderRecordsTest : public ApiV2HandlerTest {
 protected:
  void TearDown() override {
    if (GetVavoManager()) DestroyVavoManager();
    {
      // Core objects go under the core lock.
      CoreLock lock;
      kept_.clear();
    }
    ApiV2HandlerTest::TearDown();
  }

  TestTransfer& Transfer(std::shared_ptr<FolderKey> key) {
    CoreLock lock;
    return Keep(std::make_shared<TestTransfer>(*manager_->GetRunContext(), std::move(key)));
  }

  // A stopped folder of the key at dir_/name without a files controller.
  VavoFolder& Bare(std::shared_ptr<FolderKey> key, const std::string& name) {
    CoreLock lock;
    VavoFolder& folder = Keep(std::make_shared<VavoFolder>(*manager_->GetRunContext()));
    folder.GetFolderState()->SetStopped();
    EXPECT_TRUE(folder.InitWithKey(dir_.Path(name), dir_.Path(name), std::move(key), {}, nullptr, false,
                                   kNoFilesControllerKind, false, 77));
    return folder;
  }

  // A stopped folder joining through an invite link; restored from its
  // saved state with the invite's state replaced by state.
  VavoFolder* JoiningInState(int32_t state) {
    FolderLink link;
    link.type = 1;
    link.secret = *VavoSecret::GenerateWithPrefixC();
    link.key_id = UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite())->GetKeyId();
    link.peer_id = PeerID::FromString("2000000000000000000000000000000000000001");
    link.version = MakeVersion(3, 1, 2, 0);
    CoreLock lock;
    if (!manager_->GetUserIdentity()) {
      EXPECT_EQ(manager_->SetIdentity(TestIdentity(0)), VAVO_ERROR::SE_NO_ERROR);
    }
    VavoFolder* joining = &Keep(std::make_shared<VavoFolder>(*manager_->GetRunContext()));
    joining->GetFolderState()->SetStopped();
    const std::string path = dir_.Path("joining" + std::to_string(state));
    EXPECT_TRUE(joining->InitFromInvite(FolderLocation(path), path, link.secret, link, nullptr, false, {},
                                        false, false));
    VavoSerializer out;
    EXPECT_TRUE(joining->Serialize(out));
    ByteVector bytes;
    EXPECT_EQ(out.CopyTo(&bytes), 0);
    BencEntity saved;
    EXPECT_NE(ParseBencodedRange(bytes, &saved), nullptr);
    BencodedDict* invite = saved.AsDict() ? saved.AsDict()->AddDict("invite") : nullptr;
    EXPECT_NE(invite, nullptr);
    if (!invite) return nullptr;
    invite->Remove("state");
    invite->SetInt("state", state);
    VavoFolder& restored = Keep(std::make_shared<VavoFolder>(*manager_->GetRunContext()));
    EXPECT_TRUE(restored.LoadFolderState(*saved.AsDict(), {}, nullptr));
    return &restored;
  }

 private:
  template <typename T>
  T& Keep(std::shared_ptr<T> transfer) {
    kept_.push_back(transfer);
    return *transfer;
  }

  std::vector<std::shared_ptr<BaseTransfer>> kept_;
};

TEST_F(ApiV2FolderRecordsTest, AManagedKeyShowsNoSecret) {
  const BencodedDict record = Record(Transfer(ManagedKey()));
  EXPECT_TRUE(record.GetBool("ismanaged"));
  EXPECT_TRUE(record.GetBool("iswritable"));
  for (const char* key :
       {"secrettype", "secrettypename", "canencrypt", "secretkey", "readonlysecret", "encryptedsecret"}) {
    EXPECT_EQ(record.Find(key), nullptr) << key;
  }
  const BencodedDict activity = Activity(Bare(ManagedKey(), "managed"));
  EXPECT_TRUE(activity.GetBool("has_key"));
  EXPECT_EQ(activity.Find("secretkey"), nullptr);
  EXPECT_EQ(activity.Find("readonlysecret"), nullptr);
}

TEST_F(ApiV2FolderRecordsTest, TheActivityListsAManagedFoldersUsersAndTheOwnersAccessApart) {
  // Without an owner identity no user is the owner's.
  const BencodedDict ownerless = Activity(Bare(api_test::MembersKey(/*self_owns=*/true), "ownerless"));
  const BencodedList* everyone = ownerless.GetListConst("users");
  ASSERT_NE(everyone, nullptr);
  EXPECT_EQ(everyone->Size(), 3u);
  EXPECT_EQ(ownerless.Find("access"), nullptr);

  {
    // The identity changes on the core thread; the test body stands in for it.
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(api_test::Self()), VAVO_ERROR::SE_NO_ERROR);
  }
  const BencodedDict owned = Activity(Bare(api_test::MembersKey(/*self_owns=*/true), "owned"));
  const BencodedList* others = owned.GetListConst("users");
  ASSERT_NE(others, nullptr);
  std::vector<std::string> ids;
  for (size_t i = 0; i < others->Size(); ++i) ids.push_back(others->At(i)->AsDict()->GetString("id"));
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected = {api_test::Member()->GetIdBase32(), api_test::Revoked()->GetIdBase32()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(owned.GetInt64("access"), 4);
  EXPECT_EQ(owned.GetString("accessname"), "owner");

  // This device's user alone, a writer: an empty list beside its access.
  const BencodedDict alone = Activity(Bare(ManagedKey(), "alone"));
  ASSERT_NE(alone.GetListConst("users"), nullptr);
  EXPECT_EQ(alone.GetListConst("users")->Size(), 0u);
  EXPECT_EQ(alone.GetString("accessname"), "read-write");

  const BencodedDict shared =
      Activity(Bare(UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()), "shared"));
  EXPECT_EQ(shared.Find("users"), nullptr);
  EXPECT_EQ(shared.Find("access"), nullptr);
}

TEST_F(ApiV2FolderRecordsTest, EachKindOfSecretShowsTheTextsItAllows) {
  const std::shared_ptr<VavoSecret> plain = VavoSecret::Create(*VavoSecret::GenerateReadWrite());
  const std::shared_ptr<VavoSecret> encryptable = VavoSecret::Create(*VavoSecret::GenerateWithPrefixD());
  struct Case {
    std::string text;
    const char* kind;
    bool writable;
    std::string read_only;  // "readonlysecret"
    std::string encrypted;  // "encryptedsecret", empty when absent
  };
  const Case cases[] = {
      {plain->GetText(), "read-write", true, plain->GetReadOnlyText(), ""},
      {plain->GetReadOnlyText(), "read-only", false, plain->GetReadOnlyText(), ""},
      {encryptable->GetText(), "read-write", true, encryptable->GetReadOnlyText(),
       encryptable->GetEncryptionText()},
      {encryptable->GetEncryptionText(), "encrypted", false, encryptable->GetEncryptionText(),
       encryptable->GetEncryptionText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(c.text);
    ASSERT_NE(key, nullptr);
    TestTransfer& transfer = Transfer(key);
    VavoFolder& folder = Bare(key, std::string("secret_") + c.kind + (c.writable ? "w" : ""));
    for (const BencodedDict& record : {Record(transfer), Activity(folder)}) {
      EXPECT_EQ(record.GetString("secrettypename"), c.kind);
      EXPECT_EQ(record.GetBool("iswritable"), c.writable);
      EXPECT_EQ(record.GetString("secretkey"), c.writable ? c.text : "");
      EXPECT_EQ(record.Find("secretkey") != nullptr, c.writable);
      EXPECT_EQ(record.GetString("readonlysecret"), c.read_only);
      EXPECT_EQ(record.GetString("encryptedsecret"), c.encrypted);
      EXPECT_EQ(record.GetBool("canencrypt"), !c.encrypted.empty());
      EXPECT_FALSE(record.GetBool("ismanaged"));
    }
    EXPECT_TRUE(Activity(folder).GetBool("has_key"));
  }
  // An invitation is no folder's key yet.
  const std::shared_ptr<FolderKey> invite = UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixC());
  ASSERT_NE(invite, nullptr);
  const BencodedDict activity = Activity(Bare(invite, "invited"));
  EXPECT_EQ(activity.GetString("secrettypename"), "invitation");
  EXPECT_FALSE(activity.GetBool("has_key", true));
}

TEST_F(ApiV2FolderRecordsTest, AFolderWithoutFilesControllerHasNoHashNorOverrideAndKeepsItsOwnTrashFlag) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*VavoSecret::GenerateReadWrite());
  VavoFolder& folder = Bare(UnmanagedFolderKey::Create(secret->GetReadOnlyText()), "bare");
  std::string archive_path;
  {
    CoreLock lock;
    folder.SetUsesSyncTrash(false);
    archive_path = folder.GetArchivePath();
  }
  const BencodedDict activity = Activity(folder);
  ASSERT_NE(activity.Find("hash"), nullptr);
  EXPECT_EQ(activity.GetString("hash"), "");
  EXPECT_EQ(activity.GetInt64("locked_files", -1), 0);
  EXPECT_FALSE(activity.GetBool("indexing", true));
  EXPECT_EQ(activity.GetInt64("archive_files", -1), 0);
  EXPECT_EQ(activity.GetString("archive"), archive_path);
  EXPECT_EQ(activity.Find("keyrequest"), nullptr);
  const BencodedDict record = Record(folder);
  EXPECT_FALSE(record.GetBool("iswritable", true));
  EXPECT_EQ(record.Find("override"), nullptr);
  EXPECT_FALSE(record.GetBool("deletetotrash", true));
  {
    CoreLock lock;
    folder.SetUsesSyncTrash(true);
  }
  EXPECT_TRUE(Record(folder).GetBool("deletetotrash"));
}

TEST_F(ApiV2FolderRecordsTest, TheKeyRequestNamesItsState) {
  const struct {
    int32_t state;
    const char* name;
  } cases[] = {{1, "pending"},    {2, "rejected"}, {3, "expired"}, {4, "approved"},
               {5, "connecting"}, {7, "unknown"},  {-1, "invalid"}};
  for (const auto& c : cases) {
    VavoFolder* folder = JoiningInState(c.state);
    ASSERT_NE(folder, nullptr);
    const BencodedDict activity = Activity(*folder);
    const BencodedDict* request = activity.GetDictConst("keyrequest");
    ASSERT_NE(request, nullptr) << c.state;
    EXPECT_EQ(request->GetInt64("status"), c.state);
    EXPECT_EQ(request->GetString("statusname"), c.name) << c.state;
  }
  // An invite saved in state 0 is not kept: no key request is left.
  VavoFolder* dropped = JoiningInState(0);
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(Activity(*dropped).Find("keyrequest"), nullptr);
}

TEST_F(ApiV2FolderRecordsTest, AListEntryWithoutFolderIsDisconnectedAndShowsNoSecretOfItsOwn) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*VavoSecret::GenerateReadWrite());
  VavoMasterFolder::FolderInfo entry;
  entry.SetId(99);
  entry.SetName("elsewhere");
  entry.SetCreateTime(kGrantTime);
  entry.SetKey(UnmanagedFolderKey::Create(secret->GetText()));
  BencodedDict record;
  VavoDevApiV2::FillDisconnectedFolder(entry, record);
  EXPECT_EQ(record.GetString("id"), "99");
  EXPECT_EQ(record.GetString("name"), "elsewhere");
  EXPECT_EQ(record.GetInt64("date_added"), kGrantTime);
  EXPECT_EQ(record.GetInt64("synclevel", -1), 0);
  EXPECT_EQ(record.GetString("synclevelname"), "disconnected");
  EXPECT_FALSE(record.GetBool("iswritable", true));
  EXPECT_EQ(record.Find("secretkey"), nullptr);
  EXPECT_EQ(record.GetString("readonlysecret"), secret->GetText());
  EXPECT_EQ(record.GetString("secrettypename"), "read-write");

  entry.SetKey(ManagedKey());
  BencodedDict managed;
  VavoDevApiV2::FillDisconnectedFolder(entry, managed);
  EXPECT_TRUE(managed.GetBool("ismanaged"));
  EXPECT_TRUE(managed.GetBool("iswritable"));
  EXPECT_EQ(managed.Find("readonlysecret"), nullptr);

  entry.SetKey(nullptr);
  BencodedDict keyless;
  VavoDevApiV2::FillDisconnectedFolder(entry, keyless);
  EXPECT_FALSE(keyless.GetBool("iswritable", true));
  EXPECT_FALSE(keyless.GetBool("ismanaged", true));
  EXPECT_EQ(keyless.GetInt64("synclevel", -1), 0);
}

}  // namespace
}  // namespace zuza
