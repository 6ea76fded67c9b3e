// A running manager with its my-devices folder and a folder of the owner's
// with invites of unlimited use: decisions on access requests taken here
// are recorded with the folder's record (by requester and invite) and
// written for the owner's other devices; decisions another device recorded
// reach the same requests here, pending ones at once and later ones as
// they come. The other device's files are written by the test into the
// folder's directory, as the folder's transfer would bring them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/access_request.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "mydevices/identity_db.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/md_record_files.h"
#include "mydevices/md_serializable.h"
#include "mydevices/vavo_master_folder.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace vavo_manager_my_devices_requests_test {

using RequestInfo = VavoMasterFolder::RequestInfo;

constexpr int32_t kPending = 0;
constexpr int32_t kRejected = 1;
constexpr int32_t kReadOnly = 2;
constexpr int32_t kReadWrite = 3;
constexpr int32_t kOwner = 4;
// The invites hold every request for the owner's decision.
constexpr int32_t kHoldForTheOwner = 2;
constexpr int32_t kApplicationLink = 1;

class MyDevicesRequestsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (!IsSkipped()) StartWithListedFolder();
  }

  // The manager, the owner's folder and the my-devices folder that lists
  // it, ready to run its tasks.
  void StartWithListedFolder() {
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
    folder_ = AddDeviceFolder(*manager_, dir_.Path("photos"));
    ASSERT_NE(folder_, nullptr);
    OnCore([&] { master_ = MakeMyDevicesFolder(*manager_, Owner()); });
    ASSERT_NE(master_, nullptr);
    ASSERT_TRUE(WaitUnderLock([&] { return !master_->IsInitialLoading(); }));
    OnCore([&] { ASSERT_NE(master_->FindFolderInfo(folder_->GetId()), nullptr); });
  }

  // On the core thread, as all below.
  //
  // A new invite of unlimited use for the folder; its key.
  std::string NewInvite() {
    const std::string link =
        folder_->CreateLink(kReadWrite, 0, 0, kHoldForTheOwner, kApplicationLink, false, "");
    EXPECT_FALSE(link.empty());
    const VavoMasterFolder::FolderInfo& record = Record();
    if (record.GetInvites().empty()) {
      ADD_FAILURE() << "the invite was not recorded";
      return {};
    }
    return record.GetInvites().back().GetKey();
  }
  // A request reaching this device through the invite, pending.
  std::shared_ptr<AccessRequest> Ask(int requester, const std::string& invite) {
    CoreLock lock;
    return manager_->AddAccessRequest(
        std::make_shared<AccessRequest>(folder_, Requester(requester), kReadWrite, kHoldForTheOwner,
                                        SockAddr::Parse("127.0.0.2:4000"), invite));
  }
  VavoMasterFolder::FolderInfo& Record() const { return *master_->FindFolderInfo(folder_->GetId()); }
  // The recorded decision of the requester through the invite; none when
  // nothing is recorded.
  std::optional<int32_t> Recorded(int requester, const std::string& invite) const {
    const RequestInfo* request = Record().FindRequest(Requester(requester)->GetIdBase32(), invite);
    if (!request) return std::nullopt;
    return request->GetPermissions();
  }
  std::string RecordDirectory() const {
    return master_->MakeMdPath("folders/" + VavoMasterFolder::FolderIdText(folder_->GetId()));
  }
  std::string InvitesDirectory() const { return RecordDirectory() + "/invites"; }
  std::string RequestsDirectory() const { return RecordDirectory() + "/requests"; }
  std::string RequestFile(int requester, const std::string& invite) const {
    return RequestsDirectory() + "/" + invite + Requester(requester)->GetIdBase32() + ".dat";
  }
  // The other device's record of a decision, in a file of the name given
  // (by default the one that device writes).
  void WriteDecision(int requester, const std::string& invite, int32_t permissions,
                     std::string file = {}) const {
    if (file.empty()) file = RequestFile(requester, invite);
    std::filesystem::create_directories(RequestsDirectory());
    BencodedDict dict;
    ASSERT_EQ(RequestInfo(Requester(requester)->GetIdBase32(), invite, permissions).Save(&dict), 0);
    ASSERT_TRUE(SaveBencodeFile(file, dict, nullptr));
  }
  // What this device changed is written first: a record changed and not
  // yet saved is newer than any file and is not read.
  void Reload() const {
    ASSERT_TRUE(master_->SaveFolderRecords());
    ASSERT_TRUE(master_->LoadFolders());
  }
  bool Trusted(int requester) const {
    const IdentityDB* db = manager_->GetIdentityDB();
    return db && db->Find(Requester(requester)->GetId(), true) != nullptr;
  }

  VavoManager* manager_ = nullptr;
  VavoFolder* folder_ = nullptr;
  VavoMasterFolder* master_ = nullptr;
};

// A decision taken here is recorded by requester and invite and written
// under both; owner rights and a pending request are not recorded. Only a
// recorded rejection gives way to a later decision. No key of an invite
// reaches the log of the my-devices folder, the invites or the manager.
TEST_F(MyDevicesRequestsTest, ADecisionTakenHereIsRecordedForTheOtherDevices) {
  ScopedLogMask logged(kLogMyDevices | kLogCore | kLogDetailed | kLogVerbose);
  CaptureLog lines;
  std::vector<std::string> keys;
  OnCore([&] {
    const struct {
      std::vector<int32_t> decisions;
      std::optional<int32_t> recorded;
    } cases[] = {
        {{kReadWrite}, kReadWrite},
        {{kReadOnly}, kReadOnly},
        {{kRejected}, kRejected},
        {{kOwner}, std::nullopt},
        {{kRejected, kReadOnly}, kReadOnly},
        {{kRejected, kReadWrite}, kReadWrite},
        {{kReadOnly, kReadWrite}, kReadOnly},
        {{kReadWrite, kRejected}, kReadWrite},
        {{kRejected, kOwner}, kOwner},
    };
    for (const auto& c : cases) {
      const std::string key = NewInvite();
      keys.push_back(key);
      const std::shared_ptr<AccessRequest> request = Ask(0, key);
      EXPECT_EQ(Recorded(0, key), std::nullopt);
      for (const int32_t decision : c.decisions) manager_->UpdateAccessRequest(request, decision);
      EXPECT_EQ(Recorded(0, key), c.recorded) << testing::PrintToString(c.decisions);
    }
    EXPECT_EQ(Record().GetRequests().size(), 8u);

    ASSERT_TRUE(master_->SaveFolderRecords());
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::optional<int32_t> recorded = Recorded(0, keys[i]);
      BencodedDict written;
      EXPECT_EQ(LoadBencodeFile(RequestFile(0, keys[i]), &written), recorded.has_value()) << i;
      if (!recorded) continue;
      EXPECT_EQ(RequestInfo(written).GetPermissions(), *recorded) << i;
      EXPECT_EQ(RequestInfo(written).GetUserId(), Requester(0)->GetIdBase32());
    }
    // A request through no invite of the folder's (nor any secret) names
    // no file and is not recorded.
    const std::shared_ptr<AccessRequest> stray = Ask(1, "../../stray");
    manager_->UpdateAccessRequest(stray, kReadWrite);
    EXPECT_EQ(Recorded(1, "../../stray"), std::nullopt);
  });
  EXPECT_TRUE(lines.Contains("OnRequestStateChanged"));
  for (const std::string& key : keys) {
    EXPECT_FALSE(lines.Contains(key));
    for (const std::string& line : lines.Lines())
      if (line.find(key) != std::string::npos) ADD_FAILURE() << line;
  }
}

// A decision the other device recorded answers the same requester through
// the same invite here: a pending request at once (its requester trusted
// as the owner's own decision would), one that comes later as it comes.
// Another requester, or another invite, is left to the owner.
TEST_F(MyDevicesRequestsTest, ADecisionRecordedOnAnotherDeviceAnswersTheSameRequestHere) {
  OnCore([&] {
    const std::string key = NewInvite();
    const std::string other_key = NewInvite();
    const std::shared_ptr<AccessRequest> waiting = Ask(0, key);
    const std::shared_ptr<AccessRequest> elsewhere = Ask(0, other_key);
    const std::shared_ptr<AccessRequest> someone_else = Ask(1, key);
    ASSERT_EQ(waiting->GetGrantedPermissions(), kPending);
    EXPECT_FALSE(Trusted(0));

    WriteDecision(0, key, kReadWrite);
    Reload();
    EXPECT_EQ(waiting->GetGrantedPermissions(), kReadWrite);
    EXPECT_TRUE(Trusted(0));
    EXPECT_EQ(Recorded(0, key), kReadWrite);
    EXPECT_EQ(elsewhere->GetGrantedPermissions(), kPending);
    EXPECT_EQ(someone_else->GetGrantedPermissions(), kPending);

    // Decided there before the request reaches this device.
    WriteDecision(1, other_key, kReadOnly);
    Reload();
    EXPECT_EQ(Recorded(1, other_key), kReadOnly);
    const std::shared_ptr<AccessRequest> later = Ask(1, other_key);
    EXPECT_EQ(later->GetGrantedPermissions(), kReadOnly);
    EXPECT_TRUE(Trusted(1));
    EXPECT_EQ(someone_else->GetGrantedPermissions(), kPending);
  });
}

// What the other device recorded merges with what this device recorded:
// a rejection here gives way to a permission there, never the other way,
// and a permission here stays whatever comes.
TEST_F(MyDevicesRequestsTest, ARecordedRejectionGivesWayToAPermissionFromAnotherDevice) {
  OnCore([&] {
    const struct {
      int32_t here;
      int32_t there;
      int32_t result;
    } cases[] = {
        {kRejected, kReadOnly, kReadOnly},   {kRejected, kReadWrite, kReadWrite},
        {kRejected, kOwner, kRejected},      {kReadOnly, kReadWrite, kReadOnly},
        {kReadWrite, kRejected, kReadWrite}, {kReadWrite, kReadOnly, kReadWrite},
    };
    for (const auto& c : cases) {
      const std::string key = NewInvite();
      manager_->UpdateAccessRequest(Ask(0, key), c.here);
      ASSERT_EQ(Recorded(0, key), c.here);
      ASSERT_TRUE(master_->SaveFolderRecords());
      WriteDecision(0, key, c.there);
      Reload();
      EXPECT_EQ(Recorded(0, key), c.result) << c.here << " then " << c.there;
    }
  });
}

// Request files of the other device that do not fit the record: one whose
// invite the record does not list adds nothing, and takes a recorded
// decision along once the invite is gone; two files of one requester and
// invite make one record, and the pending request takes the first.
TEST_F(MyDevicesRequestsTest, RequestFilesFollowTheRecordsInvites) {
  OnCore([&] {
    const std::string kept = NewInvite();
    const std::string dropped = NewInvite();
    const std::string unknown = *VavoSecret::GenerateWithPrefixC();

    WriteDecision(1, unknown, kReadWrite);
    const std::shared_ptr<AccessRequest> through_unknown = Ask(1, unknown);
    Reload();
    EXPECT_EQ(Recorded(1, unknown), std::nullopt);
    EXPECT_EQ(through_unknown->GetGrantedPermissions(), kPending);

    // The invite is gone (a save past its time dropped it from the record,
    // and its file went with the folder's next change): the decision goes
    // with it, though the request's file is still there.
    manager_->UpdateAccessRequest(Ask(0, dropped), kReadWrite);
    ASSERT_EQ(Recorded(0, dropped), kReadWrite);
    ASSERT_TRUE(master_->SaveFolderRecords());
    VavoMasterFolder::FolderInfo& record = Record();
    for (size_t i = 0; i < record.GetInvites().size(); ++i) {
      if (record.GetInvites()[i].GetKey() == dropped) record.EraseInvite(i);
    }
    ASSERT_TRUE(std::filesystem::remove(InvitesDirectory() + "/" + dropped + ".dat"));
    ASSERT_TRUE(std::filesystem::exists(RequestFile(0, dropped)));
    Reload();
    EXPECT_EQ(Record().FindInvite(dropped), nullptr);
    EXPECT_EQ(Recorded(0, dropped), std::nullopt);

    const std::shared_ptr<AccessRequest> waiting = Ask(1, kept);
    WriteDecision(1, kept, kReadOnly);
    WriteDecision(1, kept, kReadWrite, RequestsDirectory() + "/copy.dat");
    Reload();
    size_t records = 0;
    for (const RequestInfo& request : Record().GetRequests())
      records += request.GetUserId() == Requester(1)->GetIdBase32() && request.GetInvite() == kept;
    EXPECT_EQ(records, 1u);
    ASSERT_TRUE(Recorded(1, kept).has_value());
    EXPECT_EQ(waiting->GetGrantedPermissions(), *Recorded(1, kept));
  });
}

}  // namespace vavo_manager_my_devices_requests_test
}  // namespace zuza
