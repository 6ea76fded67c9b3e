// Invites carried across the owner's devices: an invite of unlimited use
// made on one device is recorded with its folder's record and written as
// "folders/<id>/invites/<key>.dat"; another device that reads the file
// issues the same invite for its own copy of the folder and answers the
// invitee with it; an invite of limited use is never recorded. Files from
// the other device that are no invite record change nothing, and no key
// ever reaches the log. Each device is its own fake host with its own
// my-devices folder; the test carries the files from one to the other as
// the folder's transfer would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "invites/invite_messages.h"
#include "invites/invite_test_support.h"
#include "invites/master_invite.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/master_folder_fixture.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/md_record_files.h"
#include "mydevices/md_test_keys.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace master_folder_invites_test {

constexpr int32_t kReadWrite = 3;
constexpr int32_t kApproveAtOnce = 0;
constexpr int32_t kApplicationLink = 1;
constexpr uint32_t kVersion2_6 = 0x02060000;

// One device of the owner holding the folder of the secret (listed when
// the my-devices folder is made), and the my-devices folder past its first
// countdown.
class Device : public MasterFolderTestDevice {
 public:
  // Null: the device holds no copy of the folder.
  TestMasterFolder* Make(const std::string* secret) {
    if (secret) {
      folder_ = host_.AddSyncFolder(dir_.MakeDirs("photos"), UnmanagedFolderKey::Create(*secret));
      // Its invites look for nobody.
      folder_->GetFolderState()->SetStopped();
    }
    master_ = MasterFolderTestDevice::Make();
    if (!master_) return nullptr;
    master_->MasterSecondsTick();
    // The record files of the folders it lists, as a peer would find them.
    EXPECT_TRUE(master_->SaveFolderRecords());
    return master_;
  }

  std::string RecordDirectory(uint64_t id) const {
    return master_->MakeMdPath("folders/" + VavoMasterFolder::FolderIdText(id));
  }
  std::vector<std::string> InviteFiles(uint64_t id) const {
    std::vector<std::string> names;
    ListDirectory(&names, (RecordDirectory(id) + "/invites").c_str(), true);
    std::sort(names.begin(), names.end());
    return names;
  }
  const VavoMasterFolder::FolderInfo* Record(uint64_t id) const { return master_->FindFolderInfo(id); }
  // The other device's record directory, as the transfer brings it here.
  void Receive(const Device& from, uint64_t id) const {
    ASSERT_TRUE(CreateDirectoryTree(RecordDirectory(id)));
    std::filesystem::copy(
        from.RecordDirectory(id), RecordDirectory(id),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  // The recorded key of each invite the folder issues.
  static std::vector<std::string> IssuedKeys(const VavoFolder& folder) {
    std::vector<std::string> keys;
    for (const auto& invite : folder.GetIssuedInvites())
      keys.push_back(VavoMasterFolder::InviteInfo::FromInvite(*invite).GetKey());
    return keys;
  }

  VavoFolder* folder() const { return folder_; }
  TestMasterFolder* master() const { return master_; }
  FakeMasterFolderHost& host() { return host_; }
  CaptureLog& log() { return log_; }
  const std::string& root() const { return dir_.path(); }

 private:
  VavoFolder* folder_ = nullptr;
  TestMasterFolder* master_ = nullptr;
};

// The saved form of an invite as a device writes it, with its own text.
BencodedDict SavedInvite(const std::string& text, int64_t valid_till) {
  BencodedDict saved;
  saved.SetStringObj("invite", text);
  saved.SetInt64("valid_till", valid_till);
  saved.SetInt("approve_count", -1);
  saved.SetInt("access_permissions", kReadWrite);
  saved.SetInt("ask_for_approval", kApproveAtOnce);
  saved.SetInt("use_mobile_proxy", 0);
  return saved;
}

// What an invite record file holds.
BencodedDict InviteFile(const std::string& key, int64_t valid_till, const BencodedDict* saved) {
  BencodedDict dict;
  dict.SetStringObj("key", key);
  dict.SetInt64("validTill", valid_till);
  if (saved) dict.SetCopy("invite", *saved);
  return dict;
}

// The invitee's answer from the invite, and the secret it hands over.
std::string SecretGivenTo(MasterInvite& invite, const UserIdentity& invitee) {
  BencodedDict request = MakeAccessRequestMessage(&invitee);
  Replace(request, "version", int64_t{kVersion2_6});
  BencodedDict reply;
  invite.ProcessGetAccess(request, reply, SockAddr::Parse("192.0.2.7:4000"));
  EXPECT_EQ(reply.GetString("status"), "approved");
  const std::optional<ByteVector> plain = invitee.GetAccessPrivateKey()->Decrypt(reply.GetBytes("key"));
  return plain ? std::string(plain->begin(), plain->end()) : std::string();
}

class MasterFolderInvitesTest : public ::testing::Test {
 protected:
  CoreLock lock_;
  InviteClock clock_;
  FakeAccessRequests requests_;
  const std::string secret_ = *VavoSecret::GenerateReadWrite();
};

// The whole way of an invite: made on one device, recorded once and
// written under its key (one of limited use never), issued again on the
// other device, which answers the invitee with the folder's secret, and
// issued there only once however often the file is read. No line of
// either device's log carries the key or the link.
TEST_F(MasterFolderInvitesTest, AnInviteOfUnlimitedUseIsIssuedAgainOnTheOtherDevice) {
  Device a;
  Device b;
  ScopedLogMask everything(~uint32_t{0});
  // Both devices' lines, from here on.
  CaptureLog lines;
  ASSERT_NE(a.Make(&secret_), nullptr);
  ASSERT_NE(b.Make(&secret_), nullptr);
  const uint64_t id = a.folder()->GetId();
  ASSERT_EQ(b.folder()->GetId(), id);

  const std::string link =
      a.folder()->CreateLink(kReadWrite, 0, 0, kApproveAtOnce, kApplicationLink, false, "");
  ASSERT_FALSE(link.empty());
  ASSERT_EQ(a.folder()->GetIssuedInvites().size(), 1u);
  const std::string key = Device::IssuedKeys(*a.folder())[0];
  ASSERT_FALSE(key.empty());
  ASSERT_NE(a.Record(id), nullptr);
  ASSERT_EQ(a.Record(id)->GetInvites().size(), 1u);
  EXPECT_EQ(a.Record(id)->GetInvites()[0].GetKey(), key);
  EXPECT_TRUE(a.master()->GetKindState()[MdRecordKind::kFolders].dirty);

  // Limited to two uses: the device that counts them answers alone.
  ASSERT_FALSE(a.folder()->CreateLink(kReadWrite, 0, 2, kApproveAtOnce, kApplicationLink, false, "").empty());
  EXPECT_EQ(a.folder()->GetIssuedInvites().size(), 2u);
  EXPECT_EQ(a.Record(id)->GetInvites().size(), 1u);

  ASSERT_TRUE(a.master()->SaveFolderRecords());
  EXPECT_EQ(a.InviteFiles(id), std::vector<std::string>{key + ".dat"});

  b.Receive(a, id);
  ASSERT_TRUE(b.master()->LoadFolders());
  ASSERT_NE(b.Record(id), nullptr);
  ASSERT_EQ(b.Record(id)->GetInvites().size(), 1u);
  EXPECT_EQ(b.Record(id)->GetInvites()[0].GetKey(), key);
  ASSERT_EQ(Device::IssuedKeys(*b.folder()), std::vector<std::string>{key});
  MasterInvite& restored = *b.folder()->GetIssuedInvites()[0];
  EXPECT_EQ(restored.GetApproveCount(), -1);
  EXPECT_FALSE(restored.IsExpired());
  EXPECT_EQ(SecretGivenTo(restored, *Bob()), secret_);

  // Read again (the next change of the folder list): issued once still,
  // also after the record forgot the invite the folder issues.
  ASSERT_TRUE(b.master()->LoadFolders());
  EXPECT_EQ(b.folder()->GetIssuedInvites().size(), 1u);
  EXPECT_EQ(b.Record(id)->GetInvites().size(), 1u);
  b.master()->FindFolderInfo(id)->EraseInvite(0);
  ASSERT_TRUE(b.master()->LoadFolders());
  EXPECT_EQ(b.folder()->GetIssuedInvites().size(), 1u);
  EXPECT_EQ(b.Record(id)->GetInvites().size(), 1u);

  EXPECT_TRUE(lines.Contains("MD["));
  EXPECT_TRUE(lines.Contains("OnVavoFolderInviteGenerated"));
  EXPECT_FALSE(lines.Contains(key));
  EXPECT_FALSE(lines.Contains(link));
}

// Files the other device left that are no usable invite: each is passed
// over without a trace on this device but what the folder list says (an
// invite whose saved form cannot be issued stays recorded, inactive here).
TEST_F(MasterFolderInvitesTest, InviteFilesThatAreNoUsableInviteIssueNothing) {
  const int64_t now = CachedWallNow();
  const std::string key = *VavoSecret::GenerateWithPrefixC();
  const std::string other = *VavoSecret::GenerateWithPrefixC();
  const BencodedDict saved = SavedInvite(key, now + 3600);
  const BencodedDict foreign = SavedInvite(other, now + 3600);
  const BencodedDict empty;
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    bool recorded;
    bool logged_failure;
  };
  const auto bytes = [](const BencodedDict& dict) { return Bencode(dict); };
  const std::vector<Case> cases = {
      {"past its time", key + ".dat", bytes(InviteFile(key, now - 1, &saved)), false, false},
      {"at its time", key + ".dat", bytes(InviteFile(key, now, &saved)), false, false},
      {"key no secret", "Cwhatever.dat", bytes(InviteFile("Cwhatever", now + 3600, &saved)), false, false},
      {"key leaving the directory", "x.dat", bytes(InviteFile("../../identity", now + 3600, &saved)), false,
       false},
      {"key with a path in its suffix", "y.dat", bytes(InviteFile(key + "@a/b", now + 3600, &saved)), false,
       false},
      {"no saved form", key + ".dat", bytes(InviteFile(key, now + 3600, nullptr)), false, false},
      {"not bencoded", key + ".dat", "not a dictionary", false, false},
      {"a dictionary and more", key + ".dat", bytes(InviteFile(key, now + 3600, &saved)) + "x", false, false},
      {"another extension", key + ".txt", bytes(InviteFile(key, now + 3600, &saved)), false, false},
      {"an empty saved form", key + ".dat", bytes(InviteFile(key, now + 3600, &empty)), true, true},
      {"the saved form of another invite", key + ".dat", bytes(InviteFile(key, now + 3600, &foreign)), true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device b;
    ASSERT_NE(b.Make(&secret_), nullptr);
    const uint64_t id = b.folder()->GetId();
    const std::string directory = b.RecordDirectory(id) + "/invites";
    ASSERT_TRUE(CreateDirectoryTree(directory));
    std::ofstream(directory + "/" + c.file, std::ios::binary) << c.bytes;

    ASSERT_TRUE(b.master()->LoadFolders());
    EXPECT_TRUE(b.folder()->GetIssuedInvites().empty());
    EXPECT_EQ(b.Record(id)->GetInvites().size(), c.recorded ? 1u : 0u);
    EXPECT_EQ(b.log().Contains("failed to construct MasterInvite"), c.logged_failure);
    EXPECT_FALSE(b.log().Contains(key));
    // Nothing was written where a key would lead.
    EXPECT_FALSE(std::filesystem::exists(b.master()->MakeMdPath("folders/identity.dat")));
    EXPECT_EQ(b.InviteFiles(id).size(), 1u);
  }
}

// A device that adds a listed folder issues the folder's recorded invites
// for the new copy at once; one past its time is not issued again.
TEST_F(MasterFolderInvitesTest, AFolderAddedFromTheListIssuesItsRecordedInvites) {
  Device a;
  Device b;
  ASSERT_NE(a.Make(&secret_), nullptr);
  ASSERT_NE(b.Make(nullptr), nullptr);
  const uint64_t id = a.folder()->GetId();
  ASSERT_FALSE(a.folder()->CreateLink(kReadWrite, 0, 0, kApproveAtOnce, kApplicationLink, false, "").empty());
  ASSERT_FALSE(
      a.folder()->CreateLink(kReadWrite, 600, 0, kApproveAtOnce, kApplicationLink, false, "").empty());
  const std::vector<std::string> keys = Device::IssuedKeys(*a.folder());
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_TRUE(a.master()->SaveFolderRecords());

  b.Receive(a, id);
  ASSERT_TRUE(b.master()->LoadFolders());
  ASSERT_NE(b.Record(id), nullptr);
  ASSERT_EQ(b.Record(id)->GetInvites().size(), 2u);
  // The invite of ten minutes has passed by the time the folder is added.
  clock_.AdvanceSeconds(601);
  b.host().folders_storage_path = b.root() + "/joined";
  VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
  VavoFolder* added = b.master()->AddFolder(id, false, &error, "", false, false);
  ASSERT_NE(added, nullptr) << static_cast<int>(error);
  EXPECT_EQ(Device::IssuedKeys(*added), std::vector<std::string>{keys[0]});
  EXPECT_FALSE(b.log().Contains("failed to construct MasterInvite"));
}

// A folder that joins the list brings its invites of unlimited use along
// (not the limited ones), so the other devices issue them too.
TEST_F(MasterFolderInvitesTest, AFolderJoiningTheListBringsItsInvitesOfUnlimitedUse) {
  Device a;
  ASSERT_NE(a.Make(nullptr), nullptr);
  VavoFolder* folder = a.host().AddSyncFolder(a.root() + "/later", UnmanagedFolderKey::Create(secret_));
  folder->GetFolderState()->SetStopped();
  // The my-devices folder does not hear of these: the folder is not listed.
  ASSERT_FALSE(folder->CreateLink(kReadWrite, 0, 3, kApproveAtOnce, kApplicationLink, false, "").empty());
  ASSERT_FALSE(folder->CreateLink(kReadWrite, 0, 0, kApproveAtOnce, kApplicationLink, false, "").empty());
  ASSERT_EQ(a.master()->FindFolderInfo(folder->GetId()), nullptr);

  a.master()->OnVavoFolderAdded(folder);
  const VavoMasterFolder::FolderInfo* record = a.Record(folder->GetId());
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->GetInvites().size(), 1u);
  EXPECT_EQ(record->GetInvites()[0].GetKey(), Device::IssuedKeys(*folder)[1]);
  ASSERT_TRUE(a.master()->SaveFolderRecords());
  EXPECT_EQ(a.InviteFiles(folder->GetId()),
            std::vector<std::string>{Device::IssuedKeys(*folder)[1] + ".dat"});
}

// A folder this device was let into joins the list when its key reads the
// data, whatever the version of its secret; a folder whose key only stores
// it, or that holds no key, does not.
TEST_F(MasterFolderInvitesTest, AFolderWhoseRequestWasApprovedJoinsTheList) {
  std::vector<SecretKeyKind> cases = SecretKeyKinds();
  cases.push_back({"no key", nullptr, false});
  for (const SecretKeyKind& c : cases) {
    SCOPED_TRACE(c.name);
    Device a;
    ASSERT_NE(a.Make(nullptr), nullptr);
    VavoFolder* folder = a.host().AddSyncFolder(a.root() + "/joined", c.key);
    a.master()->OnRequestApproved(folder);
    EXPECT_EQ(a.Record(folder->GetId()) != nullptr, c.reads_data);
    const VavoMasterFolder::FolderMode* mode = a.master()->FindOwnDevice()->FindFolderMode(folder->GetId());
    EXPECT_EQ(mode != nullptr && mode->IsAdded(), c.reads_data);
    EXPECT_TRUE(a.log().Contains("OnRequestApproved"));
  }
}

// Once the device left the owner's devices, nothing that happens to its
// folders' invites or requests reaches the folder list.
TEST_F(MasterFolderInvitesTest, ADisconnectedFolderRecordsNothing) {
  Device a;
  ASSERT_NE(a.Make(&secret_), nullptr);
  const uint64_t id = a.folder()->GetId();
  ASSERT_TRUE(a.master()->Disconnect());
  a.log().Clear();

  ASSERT_FALSE(a.folder()->CreateLink(kReadWrite, 0, 0, kApproveAtOnce, kApplicationLink, false, "").empty());
  // Whether or not the folder still listens to the folder's notices.
  a.master()->OnVavoFolderInviteGenerated(a.folder(), a.folder()->GetIssuedInvites()[0]);
  VavoFolder* joined = a.host().AddSyncFolder(a.root() + "/joined", UnmanagedFolderKey::Create(secret_));
  a.master()->OnRequestApproved(joined);
  a.master()->OnNewAccessRequest(nullptr);
  a.master()->OnRequestStateChanged(nullptr);
  ASSERT_NE(a.Record(id), nullptr);
  EXPECT_TRUE(a.Record(id)->GetInvites().empty());
  EXPECT_EQ(a.Record(joined->GetId()), nullptr);
  for (const char* handler :
       {"OnVavoFolderInviteGenerated", "OnRequestApproved", "OnNewAccessRequest", "OnRequestStateChanged"}) {
    EXPECT_TRUE(a.log().ContainsInOrder({handler, "MD is disconnected"})) << handler;
  }
}

}  // namespace master_folder_invites_test
}  // namespace zuza
