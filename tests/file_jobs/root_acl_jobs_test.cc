// The folder root's access lists on a real folder and the real core thread:
// publishing them as the root access-list entry, taking a received version
// onto the root directory, and the periodic retry of a failed write.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/scheduled_task.h"
#include "entries/entry_extra.h"
#include "entries/entry_signature.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/file_location.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/scan_root_acl_job.h"
#include "file_jobs/scheduled_job.h"
#include "file_strategies/read_write_strategy.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/probe_acl.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "permissions/fs_acl.h"
#include "permissions/fs_acl_posix.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

constexpr char kEntryName[] = "root_acl_entry";

int64_t Now() { return CachedWallClockSeconds.load(); }
// A version time after anything this device made during the test.
int64_t Later() { return Now() + 10; }

uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The permission bits a version of the entry carries.
uint32_t RecordedBits(const VavoFileEntry& entry) {
  const VavoFileEntry::Extra* extra = entry.GetExtra();
  if (!extra) return 0;
  auto found = extra->acl.find(0);
  if (found == extra->acl.end()) return 0;
  return static_cast<const FSAclPosix&>(*found->second).perm & 0777;
}

// The read/write strategy, declared read-only.
class ReadOnlyTestStrategy : public ReadWriteStrategy {
 public:
  using ReadWriteStrategy::ReadWriteStrategy;
  bool IsReadOnly() const override { return true; }
};

class RootAclJobsTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    RefreshClockCache();
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  }

  std::shared_ptr<VavoFilesController> NewFolder(int32_t acl_mode = 1) {
    auto controller = NewController([acl_mode](TransferSettings& settings) {
      settings.SetByIndex(kPosixFsAclMode, acl_mode);
      // The fix task runs only when a test runs it.
      settings.SetByIndex(kVavoFixFsErrorsInterval, 1000000000);
    });
    InitNewFolder(*controller, root_, KeyOf(PeerID()));
    WaitUntilControllerIdle(*controller);
    return controller;
  }

  // The folder's read/write key as the device of that peer id holds it.
  std::shared_ptr<FolderKey> KeyOf(const PeerID& peer_id) const {
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_);
    key->SetPeerId(peer_id);
    return key;
  }

  void QueueScan(VavoFilesController& controller) {
    OnCore([&] {
      controller.QueueJobNormal(
          VavoFilesController::EntryJobPtr(new ScanRootACLJob(controller, ScanOptions(), std::string())));
    });
    WaitUntilControllerIdle(controller);
  }

  // A signed version of the entry as another device makes it, carrying the
  // bits of a directory of that mode; a probe list is added when given.
  VavoFileEntry VersionFromElsewhere(uint32_t bits, int64_t time, const std::shared_ptr<AclProbe>& probe = nullptr) {
    const std::string model = dir_.MakeDirs("model");
    EXPECT_EQ(chmod(model.c_str(), bits), 0);
    std::shared_ptr<FolderKey> other = KeyOf(PeerOf(7));
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*other, PathVector(kEntryName), root_, EntryType::kSymlink);
    entry.UpdateFromFileInfo(GetVavoFileInfo(model, 255), PosixAclMode::kIds, true);
    if (probe) entry.GetOrCreateExtra().acl[ProbeAcl::kType] = std::make_unique<ProbeAcl>(probe);
    entry.SetPerm(0755);
    entry.SetIgnored(true);
    entry.SetTime(time);
    SignableFileEntry signable(entry, [] { return int64_t{1}; });
    EXPECT_TRUE(other->SignEntry(signable, false));
    return entry;
  }

  // The version handed over as received from a peer, applied.
  void ApplyReceived(VavoFilesController& controller, VavoFileEntry version) {
    OnCore([&] {
      controller.QueueJobNormal(CreateFileEntryJob(
          controller, &version,
          std::make_shared<VavoPeer>(nullptr, PeerOf(7), 0, nullptr, SettingsView(g_main_settings)),
          nullptr));
    });
    WaitUntilControllerIdle(controller);
  }

  // One pass of the periodic fix, as the task runs it; the reason the task
  // holds afterwards: "pass" unless the pass armed it again.
  std::string RunFixPass(VavoFilesController& controller) {
    OnCore([&] {
      controller.ScheduleFixFSErrors("pass");
      EXPECT_TRUE(controller.GetFixFSErrorsTask()->OnInvoke());
    });
    WaitUntilControllerIdle(controller);
    std::string reason;
    OnCore([&] { reason = controller.GetFixFSErrorsTask()->task()->GetReason(); });
    return reason;
  }

  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  std::string root_;
};

TEST_F(RootAclJobsTest, ANewFolderPublishesItsRootListsOnceFromEachTrigger) {
  const std::vector<std::pair<std::string, std::function<void(VavoFilesController&)>>> triggers = {
      {"ACL mode switched on", [](VavoFilesController& c) { c.SetWindowsAclMode(1); }},
      {"marker path found",
       [this](VavoFilesController& c) {
         EXPECT_TRUE(c.QueueFsCheck(FileLocation(root_ + "/" + kEntryName, c), PathCheckRequest()));
       }},
      {"periodic scan", [](VavoFilesController& c) { c.ForceScan(""); }},
  };
  for (const auto& [name, action] : triggers) {
    SCOPED_TRACE(name);
    // The lambda below captures it: a structured binding is no variable to
    // clang 14's captures.
    const std::function<void(VavoFilesController&)>& trigger = action;
    CaptureLog log;
    auto controller = NewFolder();
    ASSERT_EQ(TreeEntryCopy(*controller, kEntryName).state, EntryState::kInvalid);
    OnCore([&] { trigger(*controller); });
    WaitUntilControllerIdle(*controller);

    const VavoFileEntry published = TreeEntryCopy(*controller, kEntryName);
    EXPECT_TRUE(log.Contains("ScanRootACLJob: root_acl_entry not presented, adding"));
    EXPECT_EQ(published.type, EntryType::kSymlink);
    EXPECT_EQ(published.perm, 0755u);
    EXPECT_TRUE(published.HasFlag(VavoFileEntry::kIgnored));
    EXPECT_TRUE(published.IsOwner(*controller->GetFolderKey()));
    EXPECT_EQ(published.time, published.mtime) << "a first version dates from the root's change";
    EXPECT_EQ(RecordedBits(published), 0755u);

    // Nothing changed: no new version.
    QueueScan(*controller);
    EXPECT_TRUE(log.Contains("ScanRootACLJob: root_acl_entry not updated on disk"));
    EXPECT_EQ(TreeEntryCopy(*controller, kEntryName).time, published.time);
    Release(controller);
  }
}

// The folder's POSIX ACL mode as the API sets it: stored, and a mode that
// is not off publishes the root's lists, also when it was the mode already.
TEST_F(RootAclJobsTest, SettingThePosixAclModeStoresItAndAnyModeOnScansTheRoot) {
  CaptureLog log;
  auto controller = NewFolder(0);
  OnCore([&] { controller->SetAclMode(0); });
  WaitUntilControllerIdle(*controller);
  EXPECT_FALSE(log.Contains("ScanRootACLJob"));
  EXPECT_EQ(TreeEntryCopy(*controller, kEntryName).state, EntryState::kInvalid);

  OnCore([&] { controller->SetAclMode(2); });
  WaitUntilControllerIdle(*controller);
  EXPECT_EQ(controller->settings()->Get<int32_t>(kPosixFsAclMode), 2);
  EXPECT_EQ(controller->GetPosixAclMode(), PosixAclMode::kNames);
  EXPECT_TRUE(log.Contains("ScanRootACLJob: root_acl_entry not presented, adding"));
  EXPECT_EQ(TreeEntryCopy(*controller, kEntryName).type, EntryType::kSymlink);

  log.Clear();
  OnCore([&] { controller->SetAclMode(2); });
  WaitUntilControllerIdle(*controller);
  EXPECT_TRUE(log.Contains("ScanRootACLJob: root_acl_entry not updated on disk"));
  Release(controller);
}

TEST_F(RootAclJobsTest, ChangedRootListsAreANewVersionThatOutdatesAForeignOne) {
  CaptureLog log;
  auto controller = NewFolder();
  // Another device's version, a minute ahead of this clock.
  const int64_t ahead = Now() + 60;
  ApplyReceived(*controller, VersionFromElsewhere(0755, ahead));
  ASSERT_EQ(TreeEntryCopy(*controller, kEntryName).time, ahead);

  ASSERT_EQ(chmod(root_.c_str(), 0700), 0);
  QueueScan(*controller);
  EXPECT_TRUE(log.Contains("ScanRootACLJob: root_acl_entry updated on disk"));
  const VavoFileEntry published = TreeEntryCopy(*controller, kEntryName);
  EXPECT_EQ(published.time, ahead + 1);
  EXPECT_TRUE(published.IsOwner(*controller->GetFolderKey()));
  EXPECT_EQ(RecordedBits(published), 0700u);
}

TEST_F(RootAclJobsTest, AReadOnlyFolderNeverPublishesItsRootLists) {
  CaptureLog log;
  auto controller = NewFolder();
  OnCore([&] { controller->InstallStrategy(std::make_shared<ReadOnlyTestStrategy>(*controller)); });
  QueueScan(*controller);
  EXPECT_TRUE(log.Contains("ScanRootACLJob: Skipping due to RO folder (1)"));
  EXPECT_EQ(TreeEntryCopy(*controller, kEntryName).state, EntryState::kInvalid);
}

TEST_F(RootAclJobsTest, AReceivedVersionIsWrittenOnlyOverAnUnchangedRoot) {
  {
    SCOPED_TRACE("unchanged root: written");
    CaptureLog log;
    auto controller = NewFolder();
    QueueScan(*controller);
    ApplyReceived(*controller, VersionFromElsewhere(0750, Later()));
    EXPECT_TRUE(log.Contains("root acl job - applying attributes"));
    EXPECT_EQ(ModeOf(root_), 0750u);
    const VavoFileEntry applied = TreeEntryCopy(*controller, kEntryName);
    EXPECT_EQ(RecordedBits(applied), 0750u);
    EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_EQ(applied.GetPVInfo().type, EntryType::kUnknown);
    Release(controller);
  }
  {
    SCOPED_TRACE("the root has the lists already");
    ASSERT_EQ(chmod(root_.c_str(), 0750), 0);
    CaptureLog log;
    auto controller = NewFolder();
    QueueScan(*controller);
    ApplyReceived(*controller, VersionFromElsewhere(0750, Later()));
    EXPECT_TRUE(log.Contains("skip root acl job - entry has desired state on disk"));
    EXPECT_FALSE(log.Contains("root acl job - applying attributes"));
    Release(controller);
  }
  {
    SCOPED_TRACE("changed here since: the local lists win");
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    CaptureLog log;
    auto controller = NewFolder();
    QueueScan(*controller);
    ASSERT_EQ(chmod(root_.c_str(), 0700), 0);
    ApplyReceived(*controller, VersionFromElsewhere(0755, Later()));
    EXPECT_TRUE(log.Contains("skip root acl job - unexpected local state"));
    EXPECT_EQ(ModeOf(root_), 0700u);
    // The rescan it queued made the local lists the newest version.
    const VavoFileEntry published = TreeEntryCopy(*controller, kEntryName);
    EXPECT_TRUE(published.IsOwner(*controller->GetFolderKey()));
    EXPECT_EQ(RecordedBits(published), 0700u);
    Release(controller);
  }
}

TEST_F(RootAclJobsTest, WithoutSynchronisedListsAVersionIsKeptButNeverWritten) {
  auto controller = NewFolder(0);
  ApplyReceived(*controller, VersionFromElsewhere(0700, Later()));
  EXPECT_EQ(RecordedBits(TreeEntryCopy(*controller, kEntryName)), 0700u);
  EXPECT_EQ(ModeOf(root_), 0755u);
}

TEST_F(RootAclJobsTest, AFailedWriteStaysPendingUntilThePeriodicFixTakes) {
  CaptureLog log;
  auto controller = NewFolder();
  QueueScan(*controller);
  EXPECT_EQ(RunFixPass(*controller), "pass") << "no flagged entry, no job";
  EXPECT_FALSE(log.Contains("FixRootACLErrorJob"));

  auto probe = std::make_shared<AclProbe>();
  probe->succeed = false;
  ApplyReceived(*controller, VersionFromElsewhere(0750, Later(), probe));
  EXPECT_TRUE(log.Contains("skip root acl job - unable to write attrs"));
  VavoFileEntry failed = TreeEntryCopy(*controller, kEntryName);
  EXPECT_TRUE(failed.HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(failed.HasFsErrorType(kFsErrorAcl));
  const auto calls = handler_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "set 7 32799 critical failed to apply acl to folder \"" + root_ + "\""),
            calls.end());

  // Still failing: the retry arms the task again at once.
  EXPECT_EQ(RunFixPass(*controller), "FixFSError failed for root acl");
  EXPECT_TRUE(TreeEntryCopy(*controller, kEntryName).HasFlag(VavoFileEntry::kPendingDiskOperation));

  probe->succeed = true;
  EXPECT_EQ(RunFixPass(*controller), "pass");
  const VavoFileEntry fixed = TreeEntryCopy(*controller, kEntryName);
  EXPECT_FALSE(fixed.HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_FALSE(fixed.HasFsErrorType(kFsErrorAcl));
  EXPECT_EQ(ModeOf(root_), 0750u);
  // The next pass finds nothing to fix.
  log.Clear();
  EXPECT_EQ(RunFixPass(*controller), "pass");
  EXPECT_FALSE(log.Contains("root acl job"));
}

TEST_F(RootAclJobsTest, AFailedReadOfTheRootKeepsTheVersionPending) {
  auto controller = NewFolder();
  QueueScan(*controller);
  const std::string away = root_ + "-away";
  ASSERT_EQ(rename(root_.c_str(), away.c_str()), 0);
  CaptureLog log;
  ApplyReceived(*controller, VersionFromElsewhere(0750, Later()));
  ASSERT_EQ(rename(away.c_str(), root_.c_str()), 0);
  EXPECT_TRUE(log.Contains("skip root acl job - unable to obtain root folder info, error = 2"));
  const VavoFileEntry pending = TreeEntryCopy(*controller, kEntryName);
  EXPECT_TRUE(pending.HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(pending.HasFsErrorType(kFsErrorAcl));

  EXPECT_EQ(RunFixPass(*controller), "pass");
  EXPECT_EQ(ModeOf(root_), 0750u);
  EXPECT_FALSE(TreeEntryCopy(*controller, kEntryName).HasFlag(VavoFileEntry::kPendingDiskOperation));
}

TEST_F(RootAclJobsTest, APassWaitsWhileTheLastPassesJobLives) {
  CaptureLog log;
  auto controller = NewFolder();
  QueueScan(*controller);
  auto probe = std::make_shared<AclProbe>();
  probe->succeed = false;
  ApplyReceived(*controller, VersionFromElsewhere(0750, Later(), probe));

  // A job on the folder root holds the fix job back in the queue.
  Gate* gate = NewGate();
  OnCore([&] {
    controller->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("holder", "", &log_, gate)));
  });
  ASSERT_TRUE(log_.WaitFor("holder perform"));
  OnCore([&] {
    ScheduledJob& fix = *controller->GetFixFSErrorsTask();
    EXPECT_TRUE(fix.OnInvoke());
    EXPECT_EQ(fix.alive(), 1);
    EXPECT_FALSE(fix.OnInvoke()) << "the last pass's job still lives";
    EXPECT_EQ(fix.alive(), 1);
  });
  gate->Open();
  WaitUntilControllerIdle(*controller);
  OnCore([&] { EXPECT_EQ(controller->GetFixFSErrorsTask()->alive(), 0); });
}

}  // namespace

}  // namespace zuza
