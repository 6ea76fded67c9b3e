// A folder's registration with the folder scanner: when it registers, how
// it is subscribed, its preferences folder watched with it, and the news of
// its root moving.

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "file_jobs/recording_files_controller_listener.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

constexpr uint32_t kScannerLog = 8;

class FilesControllerWatchingTest : public FilesControllerDbTest {
 protected:
  // A scanner the next controllers share, made once the storage folder is
  // set.
  void MakeScanner() { folder_scanner_ = std::make_shared<VavoFolderScanner>(); }

  // A running folder at root ("folder" below the test folder).
  std::shared_ptr<VavoFilesController> StartFolder(bool notifications = true, bool rescan = true) {
    auto controller = NewController([&](TransferSettings& settings) {
      settings.SetByIndex(kEnableFileSystemNotifications, notifications);
      settings.SetByIndex(kTransferJobRescanEnabled, rescan);
    });
    InitNewFolder(*controller, root_);
    WaitUntilOnCore([&] { return controller->IsInitialized(); });
    return controller;
  }

  // Whether the scanner knows a folder containing the file: a path no
  // registered folder contains counts as ignored.
  bool Registered() { return !folder_scanner_->IsPathIgnored(root_ + "/file"); }

  const std::string root_ = dir_.MakeDirs("folder");
};

TEST_F(FilesControllerWatchingTest, RegistersWhileRunningWhenNotificationsAreWanted) {
  struct Case {
    const char* name;
    bool scanner;
    bool setting;
    bool watching;
  };
  const Case cases[] = {
      {"on", true, true, true},
      {"setting off", true, false, false},
      {"no scanner", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.scanner) MakeScanner();
    auto controller = StartFolder(c.setting);
    OnCore([&] {
      EXPECT_TRUE(controller->AreNotificationsStarted());
      EXPECT_EQ(controller->IsWatching(), c.watching);
      if (folder_scanner_) {
        EXPECT_EQ(Registered(), c.watching);
      }
    });
    OnCore([&] { controller->Stop(); });
    OnCore([&] {
      EXPECT_FALSE(controller->IsWatching());
      if (folder_scanner_) {
        EXPECT_FALSE(Registered());
      }
    });
    Release(controller);
    folder_scanner_.reset();
  }
}

// A folder scanned periodically has only its root watched; without the
// periodic scan (no global interval, or the folder's setting off) its whole
// tree is. Its preferences folder is watched either way, so edits of its
// list files are heard.
TEST_F(FilesControllerWatchingTest, PeriodicScanDecidesRecursionAndTheListFilesAreHeard) {
  struct Case {
    int32_t interval;
    bool rescan;
    bool recursive;
  };
  const Case cases[] = {{600, true, false}, {600, false, true}, {0, true, true}};
  CaptureLog log;
  ScopedLogMask mask(kScannerLog);
  const int32_t saved_interval = g_main_settings.folder_rescan_interval.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interval << " " << c.rescan);
    g_main_settings.folder_rescan_interval.store(c.interval);
    log.Clear();
    MakeScanner();
    auto controller = StartFolder(true, c.rescan);
    EXPECT_TRUE(log.Contains("VavoFolderScanner: Adding notifier \"" + root_ + "\", name \"" + root_ +
                             "\", subscribe_recursively = " + (c.recursive ? "1" : "0")));
    const std::string list = root_ + "/.vavo/IgnoreList";
    FILE* file = fopen(list.c_str(), "a");
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_TRUE(log.WaitFor("[OnNotifyFileChange] \"" + list + "\""));
    Release(controller);
    folder_scanner_.reset();
  }
  g_main_settings.folder_rescan_interval.store(saved_interval);
}

TEST_F(FilesControllerWatchingTest, MovedRootIsReportedToTheListener) {
  CaptureLog log;
  ScopedLogMask mask(kScannerLog);
  MakeScanner();
  auto controller = StartFolder();
  // The folder is watched once its ID file has been checked; a move before
  // that would go unheard.
  WaitUntilOnCore([&] { return controller->IsQueueIdle() && controller->IsWatching(); });
  RecordingFilesControllerListener listener;
  OnCore([&] { controller->SetListener(&listener); });
  ASSERT_EQ(rename(root_.c_str(), (root_ + "-moved").c_str()), 0);
  // The scanner hears of it on the notifier's thread; the check runs at a
  // tick after that.
  WaitUntilOnCore([&] {
    folder_scanner_->SecondsTick();
    return !listener.calls.empty();
  });
  OnCore([&] {
    EXPECT_EQ(listener.calls, std::vector<std::string>{"OnRootFolderEvent"});
    controller->SetListener(nullptr);
  });
  EXPECT_TRUE(log.Contains("got fs event for root folder, maybe it was moved"));
  ASSERT_EQ(rename((root_ + "-moved").c_str(), root_.c_str()), 0);
}

// The scanner's events reach the folder's path check, whose job reports back:
// in a folder that does not follow its files by identity, the new name of a
// rename does not tell the whole story, and the scanner posts the old name.
TEST_F(FilesControllerWatchingTest, CheckOfARenamedFileWithoutFileIdsPostsTheOldName) {
  CaptureLog log;
  ScopedLogMask mask(kScannerLog);
  RefreshClockCache();
  MakeScanner();
  dir_.WriteFile("folder/a", "x");
  auto controller =
      NewController([](TransferSettings& settings) { settings.SetByIndex(kFsQueryFileId, false); });
  InitNewFolder(*controller, root_);
  WaitUntilOnCore([&] { return controller->IsInitialized(); });
  ASSERT_EQ(rename((root_ + "/a").c_str(), (root_ + "/b").c_str()), 0);
  const std::string line = "VavoFolderScanner: fs event for \"" + root_ +
                           "/b\" wasn't processed, posting event for complement \"" + root_ + "/a\" (cb)";
  WaitUntilOnCore([&] {
    folder_scanner_->SecondsTick();
    return log.Contains(line);
  });
}

}  // namespace

}  // namespace zuza
