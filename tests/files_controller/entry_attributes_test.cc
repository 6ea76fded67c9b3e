#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/vavo_handle.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/probe_acl.h"
#include "files_controller/vavo_files_controller.h"
#include "jobs/job_activity_monitor.h"
#include "permissions/fs_acl_base.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

constexpr int64_t kEntryMTime = 1600000000;
constexpr int64_t kDiskMTime = 1500000000;

class ScopedReadBack {
 public:
  explicit ScopedReadBack(bool on) : previous_(ReadBackTimesAfterFailedWrite.exchange(on)) {}
  ~ScopedReadBack() { ReadBackTimesAfterFailedWrite = previous_; }

 private:
  bool previous_;
};

int64_t MTimeOf(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return -1;
  return st.st_mtim.tv_sec;
}

void SetMTime(const std::string& path) {
  struct timespec times[2] = {{kDiskMTime, 0}, {kDiskMTime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class EntryAttributesTest : public FilesControllerDbTest {
 protected:
  // A controller that knows only its root and the monitor; no job of its
  // own reports to the monitor.
  std::shared_ptr<VavoFilesController> ControllerWithMonitor(
      const std::shared_ptr<JobActivityMonitor>& monitor,
      const std::function<void(TransferSettings&)>& configure = nullptr) {
    std::shared_ptr<VavoFilesController> controller = NewController(configure);
    OnCore([&] { controller->SetUpNew(dir_.path(), SecretKey(), false, nullptr, disk_io_, monitor); });
    return controller;
  }

  VavoFileEntry EntryWithProbe(EntryType type, const std::shared_ptr<AclProbe>& probe) {
    VavoFileEntry entry;
    entry.type = type;
    entry.mtime = kEntryMTime;
    entry.GetOrCreateExtra().acl[ProbeAcl::kType] = std::make_unique<ProbeAcl>(probe);
    return entry;
  }

  // Runs detection when the lists are written and keeps what was stuck.
  std::shared_ptr<AclProbe> DetectingProbe(const std::shared_ptr<JobActivityMonitor>& monitor,
                                           std::vector<std::string>* stuck_texts) {
    auto probe = std::make_shared<AclProbe>();
    probe->on_apply = [monitor, stuck_texts] {
      monitor->DetectStuckJobs();
      *stuck_texts = monitor->GetStuckJobTexts();
    };
    return probe;
  }
};

TEST_F(EntryAttributesTest, WritesTheTimesThenTheListsUnderAWatchedScope) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  auto controller = ControllerWithMonitor(monitor);
  const std::string path = dir_.WriteFile("a.txt", "x");
  std::vector<std::string> stuck;
  auto probe = DetectingProbe(monitor, &stuck);
  VavoFileEntry entry = EntryWithProbe(EntryType::kFile, probe);
  CaptureLog log;

  EXPECT_EQ(controller->WriteEntryAttributes(path, entry), 0);
  EXPECT_EQ(MTimeOf(path, true), kEntryMTime);
  EXPECT_EQ(probe->paths, std::vector<std::string>{path});
  EXPECT_EQ(stuck, std::vector<std::string>{"Processing file attributes: Write ACL on " + path});
  EXPECT_TRUE(log.Contains("]: FileAttributesActivityScope(Write ACL on " + path + ")"));
  EXPECT_TRUE(monitor->GetStuckJobs().empty()) << "the scope left the monitor";
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kFileAttributes), 0u);
  monitor->DetectStuckJobs();
  EXPECT_TRUE(monitor->GetStuckJobs().empty());
}

TEST_F(EntryAttributesTest, FailedTimesSkipTheLists) {
  ScopedReadBack no_read_back(false);
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  auto controller = ControllerWithMonitor(monitor);
  auto probe = std::make_shared<AclProbe>();
  VavoFileEntry entry = EntryWithProbe(EntryType::kFile, probe);

  EXPECT_EQ(controller->WriteEntryAttributes(dir_.Path("missing.txt"), entry), kFsErrorAttributes);
  EXPECT_TRUE(probe->paths.empty());
  EXPECT_TRUE(monitor->GetStuckJobs().empty());
}

TEST_F(EntryAttributesTest, AFailedListIsTheResult) {
  auto controller = ControllerWithMonitor(nullptr);
  const std::string path = dir_.WriteFile("a.txt", "x");
  auto probe = std::make_shared<AclProbe>();
  probe->succeed = false;
  VavoFileEntry entry = EntryWithProbe(EntryType::kFile, probe);
  EXPECT_EQ(controller->WriteEntryAttributes(path, entry), kFsErrorAcl);
  EXPECT_EQ(MTimeOf(path, true), kEntryMTime) << "the times were written first";
}

TEST_F(EntryAttributesTest, ALinkGetsNoTimes) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  auto controller = ControllerWithMonitor(monitor);
  const std::string target = dir_.WriteFile("target.txt", "x");
  SetMTime(target);
  struct Case {
    const char* name;
    std::string points_to;
  };
  const Case cases[] = {{"to_file", target}, {"dangling", dir_.Path("nowhere")}};
  for (const Case& c : cases) {
    const std::string link = dir_.Path(c.name);
    ASSERT_EQ(symlink(c.points_to.c_str(), link.c_str()), 0);
    SetMTime(link);
    std::vector<std::string> stuck;
    auto probe = DetectingProbe(monitor, &stuck);
    VavoFileEntry entry = EntryWithProbe(EntryType::kSymlink, probe);

    EXPECT_EQ(controller->WriteEntryAttributes(link, entry), 0) << c.name;
    EXPECT_EQ(MTimeOf(link, false), kDiskMTime) << c.name;
    EXPECT_EQ(MTimeOf(target, true), kDiskMTime) << c.name;
    EXPECT_EQ(probe->paths, std::vector<std::string>{link}) << c.name;
    EXPECT_EQ(stuck, std::vector<std::string>{"Processing file attributes: Write ACL on " + link}) << c.name;
  }
}

TEST_F(EntryAttributesTest, AStreamWritesToTheFileThatOwnsIt) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  auto controller = ControllerWithMonitor(monitor);
  const std::string owner = dir_.WriteFile("b.bin", "x");
  SetMTime(owner);
  std::vector<std::string> stuck;
  auto probe = DetectingProbe(monitor, &stuck);
  VavoFileEntry entry = EntryWithProbe(EntryType::kStream, probe);

  EXPECT_EQ(controller->WriteEntryAttributes(owner + "/com.example.tag", entry), 0);
  EXPECT_EQ(MTimeOf(owner, true), kEntryMTime);
  EXPECT_EQ(probe->paths, std::vector<std::string>{owner});
  EXPECT_EQ(stuck, std::vector<std::string>{"Processing file attributes: Write ACL on " + owner});
}

TEST_F(EntryAttributesTest, WithoutAMonitorTheAttributesAreStillWritten) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  auto controller = ControllerWithMonitor(monitor);
  monitor.reset();  // the folder's monitor is gone
  const std::string path = dir_.WriteFile("c.txt", "x");
  auto probe = std::make_shared<AclProbe>();
  VavoFileEntry entry = EntryWithProbe(EntryType::kFile, probe);
  EXPECT_EQ(controller->WriteEntryAttributes(path, entry), 0);
  EXPECT_EQ(MTimeOf(path, true), kEntryMTime);
  EXPECT_EQ(probe->paths, std::vector<std::string>{path});
}

TEST_F(EntryAttributesTest, WithWritingOffTheDiskTimesAreTakenIntoTheEntry) {
  auto controller = ControllerWithMonitor(
      nullptr, [](TransferSettings& settings) { settings.SetByIndex(kFsWriteFileAttributes, false); });
  const std::string path = dir_.WriteFile("d.txt", "x");
  SetMTime(path);
  auto probe = std::make_shared<AclProbe>();
  VavoFileEntry entry = EntryWithProbe(EntryType::kFile, probe);
  entry.SetFlag(VavoFileEntry::kChanged, false);

  EXPECT_EQ(controller->ApplyEntryAttributes(path, entry), 0);
  EXPECT_EQ(MTimeOf(path, true), kDiskMTime) << "nothing written";
  EXPECT_TRUE(probe->paths.empty());
  EXPECT_EQ(entry.GetRMTime(), kDiskMTime);
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));

  EXPECT_EQ(controller->ApplyEntryAttributes(dir_.Path("missing"), entry), kFsErrorAccessDenied);
}

TEST_F(EntryAttributesTest, WithWritingOnApplyWrites) {
  auto controller = ControllerWithMonitor(nullptr);
  const std::string path = dir_.WriteFile("e.txt", "x");
  auto probe = std::make_shared<AclProbe>();
  VavoFileEntry entry = EntryWithProbe(EntryType::kFile, probe);
  EXPECT_EQ(controller->ApplyEntryAttributes(path, entry), 0);
  EXPECT_EQ(MTimeOf(path, true), kEntryMTime);
  EXPECT_EQ(probe->paths, std::vector<std::string>{path});
}

TEST_F(EntryAttributesTest, AFailedOperationBecomesOneFolderError) {
  auto controller = NewController();
  InitNewFolder(*controller, dir_.MakeDirs("root"));
  auto reported = [&] {
    std::vector<std::shared_ptr<TransferError>> errors;
    for (const auto& error : handler_->Errors()) {
      std::shared_ptr<TransferError> as_error = AsError(*error);
      if (as_error && as_error->GetScope() == ErrorScope::kFileDownload) errors.push_back(as_error);
    }
    return errors;
  };

  // From a job's thread: the error reaches the handler on the core thread.
  controller->ReportFileOperationFailed("Can't set attributes");
  WaitUntilOnCore([&] { return !reported().empty(); });
  const auto calls = handler_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set 7 32799 critical Can't set attributes"), calls.end());

  OnCore([&] { controller->ReportFileOperationFailed("Can't set attributes"); });
  const auto errors = reported();
  ASSERT_EQ(errors.size(), 2u) << "reported at once on the core thread";
  EXPECT_TRUE(errors[1]->IsSame(errors[0].get())) << "a folder state keeps only one of them";
  EXPECT_EQ(errors[1]->GetCode(), VAVO_ERROR::SE_FILE_ENTRY);
  EXPECT_TRUE(errors[1]->IsCritical());
}

}  // namespace

}  // namespace zuza
