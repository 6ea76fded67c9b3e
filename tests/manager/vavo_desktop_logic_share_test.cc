// The desktop actions on a started manager in a network namespace of its
// own: sharing files posts the job's link, opening a share link makes a
// receiver unless the web UI shows its own dialog, and a download asked of a
// placeholder stops when asked to.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "base/placeholder_names.h"
#include "core/core_lock.h"
#include "core/desktop_ui_sink.h"
#include "core/vavo_notification.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_strategy.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_desktop_logic.h"
#include "manager/vavo_manager.h"
#include "settings/setting_ops.h"
#include "settings/settings_values.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat.h"
#include "transfer/vavo_folder.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {
namespace desktop_share_test {

class RecordingSink final : public VavoNotificationSink {
 public:
  void PostNotification(std::shared_ptr<VavoNotification> notification) override {
    notices.push_back(std::move(notification));
  }
  std::vector<std::shared_ptr<VavoNotification>> notices;
};

class OfferedUrls final : public DesktopUISink {
 public:
  bool ShowErrorWindow(int32_t /*code*/, std::string_view /*folder*/, std::string_view /*file*/) override {
    return false;
  }
  bool SendTextToMainWindow(std::string_view /*text*/) override { return false; }
  bool SendLinkToMainWindow(std::string_view url) override {
    urls.emplace_back(url);
    return false;
  }
  bool ShowShareWindow(uint64_t /*folder_id*/) override { return false; }
  void ApplyTheme(uint32_t /*theme*/) override {}
  std::vector<std::string> urls;
};

class DesktopShareTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    LocalizedTextTable::BuildDefaultStrings();
    g_main_settings.is_firstrun_window_shown.store(1);
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
    CoreLock lock;
    manager_->SetNotificationSink(&sink_);
    manager_->SetDesktopUI(&ui_);
  }
  void TearDown() override {
    if (manager_) {
      CoreLock lock;
      manager_->SetNotificationSink(nullptr);
      manager_->SetDesktopUI(nullptr);
    }
    VavoManagerTest::TearDown();
  }

  std::vector<Stat::StatEvent> Events(const char* name) {
    std::vector<Stat::StatEvent> events;
    for (const Stat::StatEvent& event : usage_events_.Events())
      if (event.name == name) events.push_back(event);
    return events;
  }

  RecordedUsageEvents usage_events_;

  RecordingSink sink_;
  OfferedUrls ui_;
  VavoManager* manager_ = nullptr;
};

TEST_F(DesktopShareTest, SharingFilesPostsTheJobsLinkAndReportsTheSend) {
  dir_.WriteFile("a.txt", "a");
  dir_.WriteFile("b.txt", "b");
  const struct {
    std::vector<std::string> paths;
    const char* bulk;
  } cases[] = {{{dir_.Path("a.txt")}, "false"}, {{dir_.Path("a.txt"), dir_.Path("b.txt")}, "true"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bulk);
    CoreLock lock;
    sink_.notices.clear();
    EXPECT_EQ(manager_->GetDesktopLogic().ShareFiles(c.paths), VAVO_ERROR::SE_NO_ERROR);
    auto* job = dynamic_cast<TransferJob*>(manager_->GetTransferJobs().back());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetJobType(), 4);
    ASSERT_EQ(sink_.notices.size(), 1u);
    const VavoNotification& notice = *sink_.notices[0];
    EXPECT_NE(dynamic_cast<const VavoNotificationJSCallback*>(&notice), nullptr);
    EXPECT_EQ(notice.GetType(), "Offer");
    EXPECT_EQ(notice.GetTitle(), "Link copied to clipboard");
    EXPECT_EQ(notice.GetText(), "Tap for more share options");
    EXPECT_EQ(notice.GetCallbackNumber(), 49);
    EXPECT_EQ(notice.GetArgument(), R"({"value":{"id":")" + std::to_string(job->GetId()) + R"(","link":")" +
                                        job->GetLink("") + R"("}})");
    const std::vector<Stat::StatEvent> sent = Events("VavoShareFile");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(RecordedUsageEvents::Field(sent.back(), "blk"), c.bulk);
    EXPECT_EQ(RecordedUsageEvents::Field(sent.back(), "way"), "os-menu");
    EXPECT_NE(sent.back().fields.Find("trfc"), nullptr) << "the snapshot goes with it";
  }
  EXPECT_TRUE(log_.Contains("assert failed platform/desktop_stubs.cc:")) << "the clipboard is the desktop's";
}

TEST_F(DesktopShareTest, AShareLinkMakesAReceiverOnlyWhileTheWebUiShowsNoDialog) {
  const std::string read_only = VavoSecret::Create(*VavoSecret::GenerateReadWrite())->GetReadOnlyText();
  const std::string link = g_main_settings.share_link_server.Get().value_or("") +
                           "#f=Holiday&t=6&i=" + read_only + "&e=4000000000&v=3.1";
  ASSERT_TRUE(SetSettingFromText(FindSettingId("files_default_path"), dir_.MakeDirs("downloads").c_str()));

  CoreLock lock;
  ASSERT_EQ(g_main_settings.show_share_file_dialog.load(), 1) << "on by default";
  EXPECT_EQ(manager_->GetDesktopLogic().OpenUrl(link), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(ui_.urls, (std::vector<std::string>{link}));
  EXPECT_TRUE(manager_->GetTransferJobs().empty());
  EXPECT_TRUE(Events("VavoShareFile").empty());

  g_main_settings.show_share_file_dialog.store(0);
  EXPECT_EQ(manager_->GetDesktopLogic().OpenUrl(link), VAVO_ERROR::SE_NO_ERROR);
  ASSERT_EQ(manager_->GetTransferJobs().size(), 1u);
  auto* job = dynamic_cast<TransferJob*>(manager_->GetTransferJobs()[0]);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->GetJobType(), 5);
  EXPECT_EQ(job->GetJobPath(), CanonicalizePath(dir_.Path("downloads")));
  const std::vector<Stat::StatEvent> received = Events("VavoShareFile");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].action, "receive");
  EXPECT_EQ(RecordedUsageEvents::Field(received[0], "way"), "os-click");
  EXPECT_NE(received[0].fields.Find("trfc"), nullptr) << "the snapshot goes with it";
  // The started receiver is announced while there is no dialog.
  ASSERT_FALSE(sink_.notices.empty());
  EXPECT_EQ(sink_.notices.back()->GetType(), "Download started");

  // The same link again: the device has that share already.
  EXPECT_EQ(manager_->GetDesktopLogic().OpenUrl(link), VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
  EXPECT_EQ(ui_.urls.size(), 1u);
}

// A placeholder selected for download, of a file no peer holds, and its
// download stopped as "cancel_downloading" asks: the entry is no longer
// selected, and only its placeholder is on disk.
TEST_F(DesktopShareTest, StoppingADownloadLeavesThePlaceholder) {
  const std::string directory = dir_.MakeDirs("synced");
  const std::string file = dir_.WriteFile("synced/a.txt", "hello");
  const std::string placeholder = file + GetPlaceholderSuffix();
  // Selective folders of a desktop keep placeholders of what they do not
  // hold.
  g_main_settings.enable_placeholders.store(1);
  VavoFolder* folder = AddDeviceFolder(*manager_, directory);
  ASSERT_NE(folder, nullptr);
  const std::shared_ptr<VavoFilesController> files = folder->GetFilesController();
  ASSERT_TRUE(files);
  VavoFileEntry* entry = nullptr;
  ASSERT_TRUE(WaitUnderLock([&] {
    entry = files->GetEntryByPath("a.txt");
    return files->IsInitialized() && files->IsQueueIdle() && entry && entry->IsCreated(true);
  }));
  // Selective, with the local copy taken off this device: a placeholder.
  {
    CoreLock lock;
    ASSERT_EQ(folder->SetSelectiveVavoMode(true, true, nullptr), VAVO_ERROR::SE_NO_ERROR);
  }
  ASSERT_TRUE(WaitUnderLock([&] { return folder->IsSelective() && files->IsQueueIdle(); }));
  {
    CoreLock lock;
    files->GetStrategy()->Deselect(entry, false);
  }
  ASSERT_TRUE(WaitUnderLock([&] {
    return files->IsQueueIdle() && !IsRegularFile(file.c_str()) && IsRegularFile(placeholder.c_str());
  }));

  VavoDesktopLogic& logic = manager_->GetDesktopLogic();
  EXPECT_EQ(logic.SelectiveVavoPath(placeholder, false, ""),
            VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES);
  ASSERT_TRUE(WaitUnderLock([&] { return files->IsQueueIdle() && entry->IsSelectedForDownload(); }));

  EXPECT_EQ(logic.StopDownloadingFile(file), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(WaitUnderLock([&] {
    return files->IsQueueIdle() && !entry->IsSelectedForDownload() && IsRegularFile(placeholder.c_str());
  }));
  EXPECT_FALSE(IsRegularFile(file.c_str()));
}

}  // namespace desktop_share_test
}  // namespace zuza
