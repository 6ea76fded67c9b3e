// The synchronised folder's share links and invites: the link text, the
// issued invites it keeps and expires, the folder made from an invite link
// and what the invites report back to it.
//
// The folders are stopped (their invites look for nobody) and use the
// files-controller kind without a controller.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "files/file_ops.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_link.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/invite_messages.h"
#include "invites/master_invite.h"
#include "invites/slave_invite.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

constexpr int32_t kInviteFolderKind = 4;

class InviteRecorder : public VavoCoreListener {
 public:
  void OnVavoFolderInviteGenerated(BaseTransfer*, const std::shared_ptr<MasterInvite>&) override { ++generated; }
  void OnShareLinkCreated(BaseTransfer*) override { ++links; }
  void OnRequestApproved(BaseTransfer*) override { ++approved; }
  void OnRequestRejected(BaseTransfer*) override { ++rejected; }
  void OnRequestExpired(BaseTransfer*) override { ++expired; }
  void OnVavoFolderAccessChanged(BaseTransfer*) override { ++access_changed; }
  int generated = 0;
  int links = 0;
  int approved = 0;
  int rejected = 0;
  int expired = 0;
  int access_changed = 0;
};

class VavoFolderInvitesTest : public ::testing::Test {
 protected:
  VavoFolderInvitesTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    RefreshClockCache();
    host_.identity = TestIdentity(1);
    // A folder that receives its key opens its databases in the storage
    // folder.
    SetStoragePath(dir_.path());
  }
  ~VavoFolderInvitesTest() override { SetStoragePath(saved_storage_); }

  // A stopped folder at a new directory with the key.
  std::shared_ptr<VavoFolder> MakeFolder(std::shared_ptr<FolderKey> key, const std::string& name = "photos") {
    auto folder = std::make_shared<VavoFolder>(creator_);
    folder->GetFolderState()->SetStopped();
    const std::vector<CoreListenerEntry> listeners{CoreListenerEntry(&recorder_, "recorder")};
    EXPECT_TRUE(folder->InitWithKey(dir_.path() + "/" + name, dir_.path() + "/" + name, std::move(key), listeners,
                                    nullptr, false, kInviteFolderKind, false, 1));
    return folder;
  }

  // A folder joining through an invite link.
  std::shared_ptr<VavoFolder> Join(const std::string& path, bool force = false) {
    auto folder = std::make_shared<VavoFolder>(creator_);
    folder->GetFolderState()->SetStopped();
    const std::vector<CoreListenerEntry> listeners{CoreListenerEntry(&recorder_, "recorder")};
    joined_ok_ = folder->InitFromInvite(FolderLocation(path), path, invite_text_, link_, nullptr, force,
                                        listeners, false, false);
    return folder;
  }

  static std::string Saved(const BaseTransfer& transfer) {
    VavoSerializer out;
    EXPECT_TRUE(transfer.Serialize(out));
    ByteVector bytes;
    EXPECT_EQ(out.CopyTo(&bytes), 0);
    return AsText(bytes);
  }

  const std::string saved_storage_ = GetStoragePath();
  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TempDir dir_;
  FakeTransferHost host_;
  InviteRecorder recorder_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  const std::string secret_ = *VavoSecret::GenerateReadWrite();
  const std::string invite_text_ = *VavoSecret::GenerateWithPrefixC();
  FolderLink link_ = [this] {
    FolderLink link;
    link.type = 1;
    link.secret = invite_text_;
    link.key_id = UnmanagedFolderKey::Create(secret_)->GetKeyId();
    link.peer_id = PeerID::FromString("2000000000000000000000000000000000000001");
    link.version = MakeVersion(3, 1, 2, 0);
    return link;
  }();
  bool joined_ok_ = false;
};

TEST(VavoFolderCompactSizeTest, CutsToTwoDigitsAndAPowerOfTen) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},          {1, "1E3"},          {1023, "1E3"},       {1024, "1E3"},      {1536, "15E2"},
      {99999, "99E3"},   {100000, "1E5"},     {123456789, "12E7"}, {1099511627776, "1E12"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(VavoFolder::FormatCompactSize(bytes), text) << bytes;
}

// The link carries the folder, its size, its type, its key id, the invite
// secret, the expiry and the permission, in that order; the invite behind
// it is kept by the folder.
TEST_F(VavoFolderInvitesTest, LinkTextAndItsInvite) {
  const std::shared_ptr<VavoFolder> folder = MakeFolder(UnmanagedFolderKey::Create(secret_));
  const std::regex format(R"(^vandric://f=[^&]*&sz=(0|\d+E\d+)&t=[12]&s=[A-Z2-7]+&i=C[A-Z2-7]{32}(&e=\d+)?&v=3\.1&a=\d$)");
  const std::string share = Base32Encode(folder->GetKey()->GetKeyId());

  const std::string open = folder->CreateLink(3, 0, 0, 0, 1, false, "");
  EXPECT_TRUE(std::regex_match(open, format)) << open;
  EXPECT_EQ(open.find("&e="), std::string::npos);
  EXPECT_NE(open.find("vandric://f=photos&sz=0&t=1&s=" + share + "&i=C"), std::string::npos) << open;
  ASSERT_EQ(folder->GetIssuedInvites().size(), 1u);
  EXPECT_EQ(folder->GetIssuedInvites()[0]->GetValidTill(), kInviteNoLimit);
  EXPECT_EQ(folder->GetIssuedInvites()[0]->GetApproveCount(), -1);
  EXPECT_NE(open.find("&i=" + folder->GetIssuedInvites()[0]->GetInviteText() + "&v=3.1&a=3"), std::string::npos);

  const std::string timed = folder->CreateLink(2, 3600, 5, 2, 1, false, "my holiday");
  EXPECT_TRUE(std::regex_match(timed, format)) << timed;
  EXPECT_NE(timed.find("f=my%20holiday&"), std::string::npos) << timed;
  EXPECT_NE(timed.find("&e=" + std::to_string(CachedWallNow() + 3600) + "&v=3.1&a=2"), std::string::npos) << timed;
  EXPECT_EQ(folder->GetIssuedInvites()[1]->GetApproveCount(), 5);

  // An expiry beyond 32 bits stops at the largest time the parser takes.
  const std::string far = folder->CreateLink(3, int64_t{1} << 40, 0, 0, 1, false, "");
  EXPECT_NE(far.find("&e=2147483646&"), std::string::npos) << far;
  EXPECT_EQ(folder->GetIssuedInvites()[2]->GetValidTill(), kInviteNoLimit);

  const std::string web = folder->CreateLink(3, 0, 0, 0, 2, false, "");
  EXPECT_EQ(web.find("vandric://"), std::string::npos);
  EXPECT_NE(web.find("#f=photos&sz=0&t=1&s="), std::string::npos) << web;
  EXPECT_EQ(recorder_.generated, 4);
  EXPECT_EQ(recorder_.links, 4);

  // No secret of the folder's own travels in a link.
  for (const std::string& link : {open, timed, far, web}) EXPECT_EQ(link.find(secret_.substr(1)), std::string::npos);
}

// Approving new devices through the my-devices folder needs that folder.
TEST_F(VavoFolderInvitesTest, ApproveNewNeedsTheMyDevicesFolder) {
  const std::shared_ptr<VavoFolder> folder = MakeFolder(UnmanagedFolderKey::Create(secret_));
  EXPECT_EQ(folder->CreateLink(3, 0, 0, 1, 1, false, ""), "");
  EXPECT_TRUE(folder->GetIssuedInvites().empty());
  EXPECT_EQ(recorder_.generated, 0);
  EXPECT_NE(log_.Lines().size(), 0u);
  bool logged = false;
  for (const std::string& line : log_.Lines()) {
    logged |= line.find("]: Failed to create a link of type APPROVE_NEW, because MD is not set") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  host_.my_devices_folder = true;
  EXPECT_NE(folder->CreateLink(3, 0, 0, 1, 1, false, ""), "");
}

// A certificate-managed folder gives type 2, and only while its access list
// holds this device's access certificate.
TEST_F(VavoFolderInvitesTest, ManagedFolderLinks) {
  auto acl = std::make_shared<FolderACL>(TestRootCertificate());
  auto key = std::make_shared<ManagedFolderKey>(TestIdentity(0), TestRootCertificate(),
                                                IssueTestAccessCertificate(TestRootCertificate(), *TestIdentity(0)));
  key->SetACL(acl);
  const std::shared_ptr<VavoFolder> folder = MakeFolder(key);
  EXPECT_EQ(folder->CreateLink(3, 0, 0, 0, 1, false, ""), "");

  acl->AddEntry(std::make_shared<AccessACLEntry>(TestIdentity(0), TestSigner(TestRootCertificate()), 0));
  const std::string link = folder->CreateLink(3, 0, 0, 0, 1, false, "");
  EXPECT_NE(link.find("&t=2&"), std::string::npos) << link;
  ASSERT_EQ(folder->GetIssuedInvites().size(), 1u);
}

// Issued invites go once past their validity or used up.
TEST_F(VavoFolderInvitesTest, ExpiredInvitesGo) {
  const std::shared_ptr<VavoFolder> folder = MakeFolder(UnmanagedFolderKey::Create(secret_));
  folder->CreateLink(3, 10, 0, 0, 1, false, "");
  folder->CreateLink(3, 0, 0, 0, 1, false, "");
  const std::string unused = folder->GetIssuedInvites()[1]->GetInviteText();
  folder->RemoveExpiredInvites();
  EXPECT_EQ(folder->GetIssuedInvites().size(), 2u);
  clock_.AdvanceSeconds(10);
  RefreshClockCache();
  folder->RemoveExpiredInvites();
  EXPECT_EQ(folder->GetIssuedInvites().size(), 2u);
  clock_.AdvanceSeconds(1);
  RefreshClockCache();
  folder->RemoveExpiredInvites();
  ASSERT_EQ(folder->GetIssuedInvites().size(), 1u);
  EXPECT_EQ(folder->GetIssuedInvites()[0]->GetInviteText(), unused);
  EXPECT_FALSE(folder->AddInvite(std::make_shared<MasterInvite>(folder->GetRunContext(), "no secret", 0, 3, 0, 0,
                                                                folder->GetDiscoverySettings(), *folder, false)));
}

// An approval adds the requester to the identity database and counts a
// folder shared by link.
TEST_F(VavoFolderInvitesTest, ApprovalReportsTheNewMember) {
  const std::shared_ptr<VavoFolder> folder = MakeFolder(UnmanagedFolderKey::Create(secret_));
  folder->CreateLink(3, 0, 0, 0, 1, false, "");
  folder->OnInviteUsed(*folder->GetIssuedInvites()[0], TestIdentity(2), 3);
  ASSERT_EQ(host_.identities_added.size(), 1u);
  EXPECT_EQ(host_.identities_added[0], TestIdentity(2));
  EXPECT_EQ(host_.master_folder_creates, std::vector<std::string>{"link"});
}

// A directory with files is no place to join a folder, unless forced; the
// force deletes a mutex file left there.
TEST_F(VavoFolderInvitesTest, JoiningNeedsAnEmptyDirectory) {
  const std::string path = dir_.MakeDirs("joined/.vavo");
  dir_.WriteFile("joined/file.txt", "x");
  const std::shared_ptr<VavoFolder> refused = Join(dir_.Path("joined"));
  EXPECT_FALSE(joined_ok_);
  EXPECT_EQ(refused->GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath), VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY);
  EXPECT_EQ(refused->GetJoiningInvite(), nullptr);

  const std::string mutex_file = dir_.WriteFile("joined/.vavo/ID", "another folder");
  const std::shared_ptr<VavoFolder> forced = Join(dir_.Path("joined"), true);
  EXPECT_TRUE(joined_ok_);
  EXPECT_FALSE(IsRegularFile(mutex_file.c_str()));
  bool logged = false;
  for (const std::string& line : log_.Lines()) logged |= line.find("\" was deleted due to force flag") != std::string::npos;
  EXPECT_TRUE(logged);
}

// While joining the folder shows the invite's state; a received key of the
// promised share becomes the folder's, unless another folder holds it.
TEST_F(VavoFolderInvitesTest, JoiningFolderFollowsItsInvite) {
  const std::shared_ptr<VavoFolder> folder = Join(dir_.path() + "/new");
  ASSERT_TRUE(joined_ok_);
  ASSERT_NE(folder->GetJoiningInvite(), nullptr);
  EXPECT_TRUE(folder->GetKey()->IsPending());
  EXPECT_EQ(folder->GetStatusMessage(), "Waiting for connection");
  EXPECT_EQ(folder->GetTransferStatus(), TransferStatusCode::kJoining);
  EXPECT_EQ(folder->GetJoiningInvite()->GetShare(), link_.key_id);
  EXPECT_EQ(folder->GetJoiningInvite()->GetMasterPeer(), link_.peer_id);

  BencodedDict pending;
  pending.SetStringObj("m", "pending");
  folder->GetJoiningInvite()->ProcessReply(pending, SockAddr());
  EXPECT_EQ(folder->GetStatusMessage(), "Pending receipt of master secret");

  host_.folder_key_ids.push_back(link_.key_id);
  folder->OnKeyReceived(UnmanagedFolderKey::Create(secret_));
  EXPECT_TRUE(folder->GetKey()->IsPending());
  EXPECT_NE(folder->GetJoiningInvite(), nullptr);
  bool logged = false;
  for (const std::string& line : log_.Lines()) {
    logged |= line.find("but secret already exists - skipping it") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  host_.folder_key_ids.clear();
  folder->OnKeyReceived(UnmanagedFolderKey::Create(secret_));
  EXPECT_FALSE(folder->GetKey()->IsPending());
  EXPECT_EQ(folder->GetKey()->GetKeyId(), link_.key_id);
  EXPECT_EQ(folder->GetJoiningInvite(), nullptr);
  EXPECT_EQ(folder->GetTransferStatus(), TransferStatusCode::kNeverConnected);
  EXPECT_EQ(recorder_.approved, 1);
  EXPECT_EQ(recorder_.access_changed, 1);
}

TEST_F(VavoFolderInvitesTest, RejectedOrExpiredJoiningStays) {
  const std::shared_ptr<VavoFolder> rejected = Join(dir_.path() + "/rejected");
  rejected->GetJoiningInvite()->Reject(SockAddr(), "test");
  EXPECT_EQ(rejected->GetStatusMessage(), "Access to folder rejected");
  EXPECT_EQ(rejected->GetTransferStatus(), TransferStatusCode::kJoining) << "the folder stays as it is";
  EXPECT_EQ(recorder_.rejected, 1);

  const std::shared_ptr<VavoFolder> open = Join(dir_.path() + "/open");
  clock_.AdvanceSeconds(100000);
  RefreshClockCache();
  open->GetJoiningInvite()->SecondsTick();
  EXPECT_EQ(open->GetJoiningInvite()->GetState(), SlaveInvite::kWaiting) << "a link without expiry never expires";

  link_.ttl = CachedWallNow() + 5;
  const std::shared_ptr<VavoFolder> expired = Join(dir_.path() + "/expired");
  clock_.AdvanceSeconds(6);
  RefreshClockCache();
  expired->GetJoiningInvite()->SecondsTick();
  EXPECT_EQ(expired->GetJoiningInvite()->GetState(), SlaveInvite::kExpired);
  EXPECT_EQ(expired->GetStatusMessage(), "Access request expired");
  EXPECT_EQ(recorder_.expired, 1);
}

// Issued and joining invites are saved with the folder and restored with
// it; a joining invite in state 0 is dropped.
TEST_F(VavoFolderInvitesTest, InvitesSurviveARestart) {
  const std::shared_ptr<VavoFolder> owner = MakeFolder(UnmanagedFolderKey::Create(secret_));
  owner->CreateLink(3, 600, 2, 2, 1, true, "");
  owner->CreateLink(2, 0, 0, 0, 1, false, "");
  const std::shared_ptr<VavoFolder> joining = Join(dir_.path() + "/joined");
  ASSERT_TRUE(joined_ok_);
  for (const std::shared_ptr<VavoFolder>& folder : {owner, joining}) {
    const std::string saved = Saved(*folder);
    BencEntity parsed;
    ASSERT_NE(ParseBencodedRange(ByteVector(reinterpret_cast<const uint8_t*>(saved.data()), saved.size()), &parsed),
              nullptr);
    auto restored = std::make_shared<VavoFolder>(creator_);
    ASSERT_TRUE(restored->LoadFolderState(*parsed.AsDict(), {}, nullptr));
    ASSERT_EQ(restored->GetIssuedInvites().size(), folder->GetIssuedInvites().size());
    for (size_t i = 0; i < folder->GetIssuedInvites().size(); ++i) {
      const MasterInvite& before = *folder->GetIssuedInvites()[i];
      const MasterInvite& after = *restored->GetIssuedInvites()[i];
      EXPECT_EQ(after.GetInviteText(), before.GetInviteText());
      EXPECT_EQ(after.GetValidTill(), before.GetValidTill());
      EXPECT_EQ(after.GetApproveCount(), before.GetApproveCount());
      EXPECT_EQ(after.GetAccessPermissions(), before.GetAccessPermissions());
      EXPECT_EQ(after.GetAskForApproval(), before.GetAskForApproval());
      EXPECT_EQ(after.UsesMobileProxy(), before.UsesMobileProxy());
    }
    EXPECT_EQ(restored->GetJoiningInvite() != nullptr, folder->GetJoiningInvite() != nullptr);
    EXPECT_EQ(Saved(*restored), saved);
  }
}

}  // namespace

}  // namespace zuza
