// A folder transfer's scheduled work: the tasks' intervals from the
// settings, the strategy check, the reset of download errors, and the
// disk-full condition from its start to its end.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "entries/vavo_file_entry.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_events_fixture.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

namespace {

using TransferTasksTest = TransferEventsTest;

TEST_F(TransferTasksTest, TasksRunAtTheIntervalsOfTheirSettings) {
  struct Case {
    const char* task;
    std::function<ScheduledTask&(BaseTransfer&)> get;
    size_t setting;
  };
  const Case cases[] = {
      {"ResetFileError", [](BaseTransfer& t) -> ScheduledTask& { return t.GetResetFileErrorTask(); },
       kResetFileErrorInterval},
      // The same setting as ResetFileError.
      {"ExpireFailedDownloads",
       [](BaseTransfer& t) -> ScheduledTask& { return t.GetExpireFailedDownloadsTask(); },
       kResetFileErrorInterval},
      {"ChangeStrategy", [](BaseTransfer& t) -> ScheduledTask& { return t.GetChangeStrategyTask(); },
       kChangeStrategyInterval},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    transfer_->GetSettings()->SetByIndex<int32_t>(c.setting, 30);
    ScheduledTask& task = c.get(*transfer_);
    const size_t before = Runs(c.task);

    task.ScheduleWithReason("test");
    task.OnLoop();
    EXPECT_EQ(Runs(c.task), before + 1);

    Advance(10);
    task.Schedule("again");
    task.OnLoop();
    task.OnSecond();
    EXPECT_EQ(Runs(c.task), before + 1) << "within the interval";

    Advance(20);
    task.OnSecond();
    EXPECT_EQ(Runs(c.task), before + 2);
    EXPECT_TRUE(log_.Contains(std::string("ScheduledTask: \"") + c.task + "\" invoked: timer, reason:again"));
  }
}

// The wanted strategy follows the transfer's key: read-only for a
// read-only secret, while the test controller starts read-write.
class ChangeStrategyTest : public TransferTasksTest {
 protected:
  ChangeStrategyTest() {
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
    transfer_->SetKey(UnmanagedFolderKey::Create(secret->GetReadOnlyText()));
  }
  // Runs the task once; true when it is done (not armed again).
  bool RunTask() {
    ScheduledTask& task = transfer_->GetChangeStrategyTask();
    task.ScheduleWithReason("test");
    task.OnLoop();
    return !task.IsArmed();
  }
  size_t ChangeLines() const {
    size_t lines = 0;
    for (const std::string& line : log_.Lines()) {
      if (line.find("Change strategy of files controller") != std::string::npos) ++lines;
    }
    return lines;
  }
};

TEST_F(ChangeStrategyTest, AControllerStillLoadingCountsAsDone) {
  ASSERT_FALSE(controller_->IsInitialized());
  const FilesControllerStrategy* before = controller_->GetStrategy().get();
  EXPECT_TRUE(RunTask());
  EXPECT_EQ(controller_->GetStrategy().get(), before);
  EXPECT_EQ(ChangeLines(), 0u);

  transfer_->ReleaseFilesController();
  EXPECT_TRUE(RunTask()) << "no controller: done";
}

TEST_F(ChangeStrategyTest, ABusyControllerIsTriedAgainEachSecond) {
  controller_->SetInitialized();
  controller_->indexing_jobs = 1;
  EXPECT_FALSE(RunTask());
  EXPECT_TRUE(log_.Contains("Reschedule strategy change, FC is busy"));
  EXPECT_EQ(ChangeLines(), 0u);

  // A second later, idle now.
  controller_->indexing_jobs = 0;
  Advance(1);
  transfer_->GetChangeStrategyTask().OnSecond();
  EXPECT_FALSE(transfer_->GetChangeStrategyTask().IsArmed());
  EXPECT_TRUE(log_.Contains("Change strategy of files controller, old: 0 new: 1"));
  EXPECT_EQ(ChangeLines(), 1u);
}

TEST_F(ChangeStrategyTest, AMatchingStrategyIsLeftAlone) {
  controller_->SetInitialized();
  transfer_->SetKey(SecretKey());  // read-write, as the controller's strategy
  const FilesControllerStrategy* before = controller_->GetStrategy().get();
  EXPECT_TRUE(RunTask());
  EXPECT_EQ(controller_->GetStrategy().get(), before);
  EXPECT_EQ(ChangeLines(), 0u);
}

// This device's access entry that only takes effect later is waited for,
// each second and without a log line.
TEST_F(ChangeStrategyTest, AnAccessEntryNotYetInForceIsWaitedFor) {
  controller_->SetInitialized();
  const std::shared_ptr<UserIdentity>& identity = TestIdentity(0);
  auto acl = std::make_shared<FolderACL>(TestRootCertificate());
  const int64_t later = CachedWallClockSeconds.load() + 100;
  acl->AddEntry(std::make_shared<AccessACLEntry>(identity, TestSigner(TestRootCertificate()), later));
  auto key = std::make_shared<ManagedFolderKey>(identity, TestRootCertificate(),
                                                IssueTestAccessCertificate(TestRootCertificate(), *identity));
  key->SetACL(acl);
  transfer_->SetKey(key);

  EXPECT_FALSE(RunTask());
  EXPECT_FALSE(log_.Contains("Reschedule strategy change"));
  EXPECT_EQ(ChangeLines(), 0u);

  Advance(100);
  transfer_->GetChangeStrategyTask().OnSecond();
  EXPECT_FALSE(transfer_->GetChangeStrategyTask().IsArmed()) << "in force now: done";
}

TEST_F(TransferTasksTest, ResetFileErrorClearsEveryDownloadErrorAndRetriesDownloads) {
  VavoFileEntry* a = AddEntry("a");
  VavoFileEntry* b = AddEntry("b", EntryType::kFolder);
  a->SetDlFailed(true);
  b->SetDlFailed(true);
  ScheduledTask& task = transfer_->GetResetFileErrorTask();

  task.ScheduleWithReason("test");
  task.OnLoop();
  EXPECT_TRUE(a->HasFlag(VavoFileEntry::kDlFailed)) << "the controller is still loading";
  EXPECT_FALSE(transfer_->GetConnectMorePeersTask().IsArmed());

  controller_->SetInitialized();
  Advance(1);
  task.ScheduleWithReason("test");
  task.OnLoop();
  EXPECT_FALSE(a->HasFlag(VavoFileEntry::kDlFailed));
  EXPECT_FALSE(b->HasFlag(VavoFileEntry::kDlFailed));
  EXPECT_TRUE(transfer_->GetConnectMorePeersTask().IsArmed());
  EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "ResetFileError");
}

// The disk-full condition, with the drive answer the test gives and the
// questions the check asked.
class DiskSpaceTest : public TransferTasksTest {
 protected:
  DiskSpaceTest() {
    controller_->SetInitialized();
    controller_->SetDriveId(42);
  }
  VAVO_ERROR DiskError() const {
    return transfer_->GetFolderState()->GetErrorForScope(ErrorScope::kDiskSpace);
  }
  size_t LowDiskNotifications() const {
    size_t count = 0;
    for (const std::string& name : recorder_.names) count += name == "low-disk";
    return count;
  }
  void Check() {
    transfer_->CheckDiskSpace([this](int64_t device, uint64_t bytes) {
      asked.emplace_back(device, bytes);
      return fits;
    });
  }
  bool fits = false;
  std::vector<std::pair<int64_t, uint64_t>> asked;
};

// A shortage lets go of what was queued from every peer.
TEST_F(DiskSpaceTest, AShortageClearsEveryPeersDownloads) {
  const PeerID peer_id = PeerID::FromString("2000000000000000000000000000000000000B0B");
  transfer_->OnPeerFound(peer_id, SockAddr::Parse("192.168.1.5:4000"), TRANSPORT::TCP, 0x0301000A, ByteVector(),
                         false);
  VavoFileEntry* file = AddEntry("a");
  const std::shared_ptr<VavoPeer> peer = transfer_->FindPeer(peer_id);
  peer->AddToDownloading(*file);
  ASSERT_EQ(peer->GetDownloadingCount(), 1u);
  transfer_->OnNotEnoughDiskSpace(file, 5000);
  EXPECT_EQ(peer->GetDownloadingCount(), 0u);
}

TEST_F(DiskSpaceTest, ZeroBytesRecordNothing) {
  VavoFileEntry* file = AddEntry("a");
  transfer_->OnNotEnoughDiskSpace(file, 0);
  EXPECT_TRUE(transfer_->GetPendingDiskSpace().IsNull());
  EXPECT_EQ(DiskError(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(LowDiskNotifications(), 0u);

  // Nothing pending: the check asks nothing.
  Check();
  EXPECT_TRUE(asked.empty());
}

TEST_F(DiskSpaceTest, TheFirstShortageIsRecordedOnceAndEndsWhenTheSpaceIsThere) {
  VavoFileEntry* file = AddEntry("a");
  VavoFileEntry* other = AddEntry("b");
  transfer_->OnNotEnoughDiskSpace(file, 5000);
  EXPECT_EQ(transfer_->GetPendingDiskSpace().Resolve(), file);
  EXPECT_EQ(transfer_->GetDiskSpaceNeeded(), 5000u);
  EXPECT_EQ(DiskError(), VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE);
  EXPECT_EQ(LowDiskNotifications(), 1u);

  // Later shortages wait while one is pending.
  transfer_->OnNotEnoughDiskSpace(other, 7000);
  EXPECT_EQ(transfer_->GetPendingDiskSpace().Resolve(), file);
  EXPECT_EQ(transfer_->GetDiskSpaceNeeded(), 5000u);
  EXPECT_EQ(LowDiskNotifications(), 1u);

  Check();
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, uint64_t>>{{42, 5000}}));
  EXPECT_EQ(DiskError(), VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE) << "still no space: kept";
  EXPECT_EQ(transfer_->GetPendingDiskSpace().Resolve(), file);
  EXPECT_FALSE(transfer_->GetConnectMorePeersTask().IsArmed());

  fits = true;
  Check();
  EXPECT_TRUE(transfer_->GetPendingDiskSpace().IsNull());
  EXPECT_EQ(transfer_->GetDiskSpaceNeeded(), 0u);
  EXPECT_EQ(DiskError(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "CheckDiskSpace");

  // The next shortage is recorded again.
  transfer_->OnNotEnoughDiskSpace(other, 7000);
  EXPECT_EQ(transfer_->GetPendingDiskSpace().Resolve(), other);
  EXPECT_EQ(LowDiskNotifications(), 2u);
}

TEST_F(DiskSpaceTest, AnEntryThatIsGoneEndsTheShortageWithoutAskingForSpace) {
  struct Case {
    const char* name;
    std::function<void(VavoFileEntry&)> change;
  };
  const Case cases[] = {
      {"a newer version", [](VavoFileEntry& e) { e.time = 200; }},
      {"no longer created", [](VavoFileEntry& e) { e.state = EntryState::kDeleted; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileEntry* file = AddEntry(c.name);
    transfer_->OnNotEnoughDiskSpace(file, 5000);
    ASSERT_EQ(DiskError(), VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE);
    c.change(*file);
    asked.clear();
    Check();
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(transfer_->GetPendingDiskSpace().IsNull());
    EXPECT_EQ(DiskError(), VAVO_ERROR::SE_NO_ERROR);
  }
}

TEST_F(DiskSpaceTest, ATransferJobKeepsAFullDiskToItself) {
  transfer_->SetTransferType(BaseTransfer::TransferType::kTransferJob);
  transfer_->OnNotEnoughDiskSpace(AddEntry("a"), 5000);
  EXPECT_EQ(DiskError(), VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE);
  EXPECT_EQ(LowDiskNotifications(), 0u);
}

TEST_F(DiskSpaceTest, ReleasingTheControllerEndsTheShortage) {
  transfer_->OnNotEnoughDiskSpace(AddEntry("a"), 5000);
  transfer_->ReleaseFilesController();
  EXPECT_TRUE(transfer_->GetPendingDiskSpace().IsNull());
  EXPECT_EQ(transfer_->GetDiskSpaceNeeded(), 0u);
  // The controller, still held here, no longer reaches the transfer.
  EXPECT_NE(controller_->GetListener(), transfer_.get());
}

}  // namespace

}  // namespace zuza
