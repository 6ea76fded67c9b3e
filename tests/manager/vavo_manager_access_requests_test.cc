// Access requests and the manager's list of them: the saved form, approval
// at creation, duplicates, decisions, the removal of a folder's or an
// invite's pending requests, and the list's part of vavo.dat. The manager is
// loaded but not started: the test is the core message thread and moves the
// clocks itself.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "files/bencoded_file.h"
#include "files/safe_save.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/access_request.h"
#include "manager/manager_fixture.h"
#include "manager/test_identities.h"
#include "manager/test_secret.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/address_text.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

// Records the request notifications as "<what> <invite>".
class RequestRecorder : public VavoCoreListener {
 public:
  void OnNewAccessRequest(const std::shared_ptr<AccessRequest>& request) override { Note("new", *request); }
  void OnAccessRequestDeleted(const std::shared_ptr<AccessRequest>& request) override {
    Note("deleted", *request);
  }
  void OnRequestStateChanged(const std::shared_ptr<AccessRequest>& request) override {
    Note("changed " + std::to_string(request->GetGrantedPermissions()), *request);
  }

  std::vector<std::string> events;

 private:
  void Note(const std::string& what, const AccessRequest& request) {
    events.push_back(what + " " + request.GetInvite());
  }
};

class AccessRequestsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    ASSERT_TRUE(Requester(0)->IsValid());
    ASSERT_TRUE(Requester(1)->IsValid());
    saved_now_ = CachedNowSeconds.load();
    saved_wall_ = CachedWallClockSeconds.load();
    CachedWallClockSeconds.store(kWallClock);
  }

  void TearDown() override {
    lock_.Unlock();
    if (GetVavoManager()) {
      UnregisterCoreListener(&recorder_);
      DestroyVavoManager();
    }
    CachedNowSeconds.store(saved_now_);
    CachedWallClockSeconds.store(saved_wall_);
    VavoManagerTest::TearDown();
  }

  // A manager whose state is loaded, as a first start leaves it.
  void Load() {
    CreateVavoManager();
    manager_ = GetVavoManager();
    RegisterCoreListener(CoreListenerEntry(&recorder_, "RequestRecorder"));
    manager_->LoadState();
  }

  BaseTransfer* AddFolder(uint64_t id, const std::string& secret) {
    auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext(), UnmanagedFolderKey::Create(secret));
    folder->SetId(id);
    folder->SetPath("/folders/" + std::to_string(id));
    manager_->RegisterVavoFolder(folder);
    return folder.get();
  }

  std::shared_ptr<AccessRequest> Request(BaseTransfer* folder, int requester, const std::string& invite,
                                         int32_t approval_mode = 2, int32_t permissions = 3) {
    return std::make_shared<AccessRequest>(folder, Requester(requester), permissions, approval_mode,
                                           Address("10.1.2.3:4567"), invite);
  }

  // vavo.dat as it is on disk, and its "access_requests".
  BencodedDict SavedState() const {
    BencEntity state;
    EXPECT_EQ(LoadBencodedFile(StatePath().c_str(), &state), kLoadOk);
    const BencodedDict* dict = state.AsDict();
    return dict ? *dict : BencodedDict();
  }
  BencodedList SavedRequests() const {
    const BencodedDict state = SavedState();
    const BencodedList* list = state.GetListConst("access_requests");
    return list ? *list : BencodedList();
  }
  // Whether the saved settings hold the change the tests make.
  bool SavedPauseSettingChanged() const {
    const BencodedDict state = SavedState();
    const BencodedDict* settings = state.GetDictConst("sett");
    return settings && settings->GetInt("allow_pause_from_ui", 1) == 0;
  }

  // A periodic save at the seconds clock's value.
  bool SaveAt(int64_t now) {
    CachedNowSeconds.store(now);
    return manager_->SaveStateIfChanged();
  }

  static constexpr int64_t kWallClock = 1760000000;
  const std::string kSecretB = *VavoSecret::GenerateReadWrite();

  CoreLock lock_{std::defer_lock};
  VavoManager* manager_ = nullptr;
  RequestRecorder recorder_;

 private:
  int64_t saved_now_ = 0;
  int64_t saved_wall_ = 0;
};

TEST_F(AccessRequestsTest, SavedFormRoundTripsWithEitherAddressFamily) {
  Load();
  lock_.Lock();
  BaseTransfer* folder = AddFolder(1, kSecretA);
  const struct {
    const char* address;
    size_t addr_size;
    bool with_folder;
  } cases[] = {
      {"10.1.2.3:4567", 6, true},
      {"[2001:db8::5]:80", 18, true},
      {"10.9.8.7:1", 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    AccessRequest request(c.with_folder ? folder : nullptr, Requester(0), 4, 0, Address(c.address), "invite-x");
    BencodedDict saved;
    ASSERT_TRUE(request.Save(&saved));
    EXPECT_EQ(saved.GetBytes("addr").size(), c.addr_size);
    EXPECT_EQ(saved.Find("folder") != nullptr, c.with_folder);
    if (c.with_folder) {
      EXPECT_EQ(saved.GetBytes("folder"), folder->GetShareId());
    }
    // The requester travels without private keys.
    const BencodedDict* identity = saved.GetDictConst("identity");
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->Find("private_keys"), nullptr);
    EXPECT_NE(identity->Find("public_keys"), nullptr);

    const AccessRequest loaded(saved, *manager_);
    EXPECT_EQ(loaded.GetFolder(), c.with_folder ? folder : nullptr);
    ASSERT_NE(loaded.GetIdentity(), nullptr);
    EXPECT_EQ(loaded.GetIdentity()->GetId(), Requester(0)->GetId());
    EXPECT_EQ(loaded.GetIdentity()->GetAccessPrivateKey(), nullptr);
    EXPECT_TRUE(loaded.GetAddress().Equals(Address(c.address)));
    EXPECT_EQ(loaded.GetRequestedPermissions(), 4);
    EXPECT_EQ(loaded.GetGrantedPermissions(), 4);
    EXPECT_EQ(loaded.GetRequestTime(), kWallClock);
    EXPECT_EQ(loaded.GetInvite(), "invite-x");
    EXPECT_TRUE(loaded.IsNewRequest());
    BencodedDict again;
    ASSERT_TRUE(loaded.Save(&again));
    EXPECT_TRUE(again.Equals(saved));
  }
}

TEST_F(AccessRequestsTest, SavedFormWithUnusableFieldsLoadsWithDefaults) {
  Load();
  lock_.Lock();
  AccessRequest request(nullptr, Requester(0), 3, 2, Address("10.1.2.3:4567"), "inv");
  BencodedDict base;
  ASSERT_TRUE(request.Save(&base));

  // An address of another length, a folder nobody has, empty folder bytes.
  BencodedDict odd = base;
  odd.Remove("addr");
  odd.SetString("addr", "12345", 5);
  odd.SetBytes("folder", UnmanagedFolderKey::Create(kSecretB)->GetKeyId());
  const AccessRequest loaded(odd, *manager_);
  EXPECT_EQ(loaded.GetRequestedPermissions(), 3);
  EXPECT_EQ(loaded.GetFolder(), nullptr);
  const uint16_t port = loaded.GetAddress().port;  // packed: no reference to it
  EXPECT_EQ(port, 0);
  EXPECT_EQ(loaded.GetAddress().GetIPv4(), 0u);

  // Without a usable identity nothing else is read.
  BencodedDict no_identity = base;
  no_identity.Remove("identity");
  BencodedDict bad_identity = base;
  bad_identity.GetDict("identity")->Remove("public_keys");
  for (const BencodedDict* dict : {&no_identity, &bad_identity}) {
    const AccessRequest empty(*dict, *manager_);
    EXPECT_EQ(empty.GetIdentity(), nullptr);
    EXPECT_EQ(empty.GetRequestedPermissions(), 0);
    EXPECT_EQ(empty.GetInvite(), "");
  }
}

TEST_F(AccessRequestsTest, ApprovalModeDecidesAtCreation) {
  Load();
  lock_.Lock();
  BaseTransfer* folder = AddFolder(1, kSecretA);
  // Mode 1 waits for the identity database, which this manager has none of.
  const struct {
    int32_t mode;
    int32_t granted;
  } cases[] = {{0, 3}, {1, 0}, {2, 0}, {-1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto request = Request(folder, 0, "i", c.mode);
    EXPECT_EQ(request->GetGrantedPermissions(), c.granted);
    EXPECT_EQ(request->IsPending(), c.granted == 0);
    EXPECT_EQ(request->GetRequestTime(), kWallClock);
    EXPECT_TRUE(request->IsNewRequest());
  }
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(AccessRequestsTest, DuplicateIsNeitherAnnouncedNorSaved) {
  Load();
  lock_.Lock();
  BaseTransfer* folder = AddFolder(1, kSecretA);
  ASSERT_TRUE(SaveAt(10000));  // the snapshot; a plain change now waits for the interval

  const auto first = Request(folder, 0, "invite-1");
  EXPECT_EQ(manager_->AddAccessRequest(first), first);
  ASSERT_TRUE(SaveAt(10001));  // asked for: written before the interval
  EXPECT_EQ(SavedRequests().Size(), 1u);

  // A settings change alone would wait; a duplicate must not hurry it.
  ASSERT_TRUE(manager_->GetRunContext()->settings()->SetByIndex(kAllowPauseFromUi, false));
  const auto same = Request(folder, 0, "invite-1", 0);
  EXPECT_EQ(manager_->AddAccessRequest(same), first);
  ASSERT_TRUE(SaveAt(10002));
  EXPECT_EQ(SavedRequests().Size(), 1u);
  EXPECT_FALSE(SavedPauseSettingChanged());

  // Another invite, requester or folder is another request.
  BaseTransfer* other_folder = AddFolder(2, kSecretB);
  for (const auto& request : {Request(folder, 0, "invite-2"), Request(folder, 1, "invite-1"),
                              Request(other_folder, 0, "invite-1")})
    EXPECT_EQ(manager_->AddAccessRequest(request), request);
  EXPECT_EQ(manager_->GetAccessRequestList().size(), 4u);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"new invite-1", "new invite-2", "new invite-1", "new invite-1"}));
  EXPECT_EQ(manager_->CountPendingAccessRequests(), 4u);
}

TEST_F(AccessRequestsTest, RemovingAFolderDropsItsPendingRequestsOnly) {
  Load();
  lock_.Lock();
  BaseTransfer* folder = AddFolder(1, kSecretA);
  BaseTransfer* kept_folder = AddFolder(2, kSecretB);
  const auto pending = manager_->AddAccessRequest(Request(folder, 0, "pending"));
  const auto approved = manager_->AddAccessRequest(Request(folder, 1, "approved", 0));
  const auto elsewhere = manager_->AddAccessRequest(Request(kept_folder, 0, "elsewhere"));
  recorder_.events.clear();

  ASSERT_TRUE(manager_->RemoveFolder(folder, false, false));
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"deleted pending"}));
  EXPECT_EQ(manager_->GetAccessRequestList(), (std::vector<std::shared_ptr<AccessRequest>>{approved, elsewhere}));
  EXPECT_EQ(approved->GetFolder(), nullptr);
  EXPECT_EQ(approved->GetGrantedPermissions(), 3);
  EXPECT_EQ(elsewhere->GetFolder(), kept_folder);

  ASSERT_TRUE(manager_->SaveState());
  const BencodedList saved = SavedRequests();
  ASSERT_EQ(saved.Size(), 2u);
  EXPECT_EQ(saved.GetDictConst(0)->GetString("invite"), "approved");
  EXPECT_EQ(saved.GetDictConst(0)->Find("folder"), nullptr);
  EXPECT_NE(saved.GetDictConst(1)->Find("folder"), nullptr);
}

TEST_F(AccessRequestsTest, UsedUpInviteDropsItsPendingRequestsOnly) {
  Load();
  lock_.Lock();
  BaseTransfer* folder = AddFolder(1, kSecretA);
  const auto pending = manager_->AddAccessRequest(Request(folder, 0, "used"));
  const auto decided = manager_->AddAccessRequest(Request(folder, 1, "used", 0));
  const auto other = manager_->AddAccessRequest(Request(folder, 0, "other"));
  recorder_.events.clear();

  manager_->RemoveInviteAccessRequests("used");
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"deleted used"}));
  EXPECT_EQ(manager_->GetAccessRequestList(), (std::vector<std::shared_ptr<AccessRequest>>{decided, other}));
  EXPECT_EQ(decided->GetFolder(), folder);
}

TEST_F(AccessRequestsTest, StatusChangesEveryRequestOfTheFolderAndUser) {
  Load();
  lock_.Lock();
  BaseTransfer* folder = AddFolder(1, kSecretA);
  BaseTransfer* other_folder = AddFolder(2, kSecretB);
  const auto first = manager_->AddAccessRequest(Request(folder, 0, "a"));
  const auto approved = manager_->AddAccessRequest(Request(folder, 0, "b", 0));
  const auto other_user = manager_->AddAccessRequest(Request(folder, 1, "c"));
  const auto elsewhere = manager_->AddAccessRequest(Request(other_folder, 0, "d"));
  recorder_.events.clear();

  // A rejection also reaches the request approved already.
  manager_->SetAccessRequestStatus(folder, Requester(0)->GetId(), 1);
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"changed 1 a", "changed 1 b"}));
  EXPECT_EQ(approved->GetGrantedPermissions(), 1);
  EXPECT_EQ(other_user->GetGrantedPermissions(), 0);
  EXPECT_EQ(elsewhere->GetGrantedPermissions(), 0);
  EXPECT_EQ(manager_->CountPendingAccessRequests(), 2u);

  recorder_.events.clear();
  manager_->UpdateAccessRequest(other_user, 2);
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"changed 2 c"}));
  EXPECT_EQ(manager_->CountPendingAccessRequests(), 1u);
}

TEST_F(AccessRequestsTest, StatusIsSavedSoonEvenWhenNothingMatched) {
  Load();
  lock_.Lock();
  ASSERT_TRUE(SaveAt(10000));
  ASSERT_TRUE(manager_->GetRunContext()->settings()->SetByIndex(kAllowPauseFromUi, false));
  manager_->SetAccessRequestStatus(nullptr, Requester(0)->GetId(), 2);
  ASSERT_TRUE(SaveAt(10001));
  EXPECT_TRUE(SavedPauseSettingChanged());
}

TEST_F(AccessRequestsTest, LoadKeepsRequestsThatAskForSomething) {
  BencodedList saved;
  const SockAddr address = Address("10.1.2.3:4567");
  const struct {
    int32_t requested;
    const char* invite;
  } cases[] = {{3, "kept"}, {0, "asks nothing"}, {6, "kept too"}};
  for (const auto& c : cases) {
    BencodedDict dict;
    ASSERT_TRUE(AccessRequest(nullptr, Requester(0), c.requested, 2, address, c.invite).Save(&dict));
    saved.Append(BencEntity(std::move(dict)));
  }
  BencodedDict no_identity;
  no_identity.SetInt("requested_permissions", 3);
  saved.Append(BencEntity(std::move(no_identity)));
  saved.AppendInt(7);
  BencodedDict state;
  state.SetTextCStr("version", VavoManager::kStateVersion);
  state.SetCopy("access_requests", saved);
  const ByteVector bytes = state.Encode();

  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));
  // Started: the start reads the file, the core message thread loads it.
  manager_ = StartManager();
  RegisterCoreListener(CoreListenerEntry(&recorder_, "RequestRecorder"));
  lock_.Lock();
  std::vector<std::string> invites;
  for (const auto& request : manager_->GetAccessRequestList()) invites.push_back(request->GetInvite());
  EXPECT_EQ(invites, (std::vector<std::string>{"kept", "kept too"}));

  // Written back as loaded.
  ASSERT_TRUE(manager_->SaveState());
  const BencodedList written = SavedRequests();
  ASSERT_EQ(written.Size(), 2u);
  EXPECT_EQ(written.GetDictConst(0)->Encode(), saved.GetDictConst(0)->Encode());
  EXPECT_EQ(written.GetDictConst(1)->Encode(), saved.GetDictConst(2)->Encode());
}

}  // namespace

}  // namespace zuza
