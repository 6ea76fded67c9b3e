#pragma once
// The feedback reports' tests share this: a host of the tests' own (an
// event counter, a real notifications store, no transfers, a logger of the
// test's writing into its own directory), the reports' controller over a
// real disk I/O pool, the network and core message threads running, the
// storage folder and the temporary directory (where a report keeps its own
// archives) inside the test's directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/message_thread.h"
#include "diskio/disk_io.h"
#include "feedback/base_feedback.h"
#include "feedback/feedback_controller.h"
#include "feedback/feedback_host.h"
#include "feedback/upload_checks.h"
#include "files/file_ops.h"
#include "http/client_loopback.h"
#include "http/held_server.h"
#include "identity/peer_id.h"
#include "logging/zklog.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications.h"
#include "notifications/notification_test_support.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/global_settings_defaults.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza::feedback_test {

using http_client_test::HeldServer;

// The device's PeerID in the tests: 40 upper-case hexadecimal digits.
inline constexpr char kTestPeerId[] = "21A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3";

class FakeFeedbackHost final : public FeedbackHost {
 public:
  uint64_t NextFeedbackId() override { return ++last_id; }
  EventNotificationsController* GetFeedbackNotifications() override { return notifications; }
  std::vector<std::shared_ptr<BaseTransfer>> GetFeedbackTransfers() override { return {}; }
  LogClass* GetFeedbackLogger() override { return logger; }
  uint32_t GetFeedbackRandomNumber() override { return 42; }
  std::shared_ptr<RunContext> GetFeedbackRunContext() override { return run_context; }

  uint64_t last_id = 700;
  EventNotificationsController* notifications = nullptr;
  LogClass* logger = nullptr;
  std::shared_ptr<RunContext> run_context;
};

class ReportTest : public http_client_test::ClientLoopbackTest {
 protected:
  ReportTest() {
    disk_io_ = std::make_shared<DiskIO>(context_->settings(), SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
  }

  void SetUp() override {
    ClientLoopbackTest::SetUp();
    ResetGlobalSettingsToDefaults();
    g_main_settings.computer_id.Set(std::string("Q0lEMQ"));
    saved_peer_id_ = GetLocalPeerId();
    SetLocalPeerId(PeerID::FromString(kTestPeerId));
    saved_storage_ = GetStoragePath();
    SetStoragePath(storage_dir_);
    // A short HTTP time-out: a server that never answers fails soon.
    context_->settings()->SetByIndex<int32_t>(kNetHttpTimeout, 3);
    notifications_host_.run_context = context_;
    notifications_ = std::make_unique<EventNotificationsController>(notifications_host_);
    host_.notifications = notifications_.get();
    host_.run_context = context_;
    OnCore([this] {
      notifications_->Load(nullptr);
      controller_ = std::make_unique<FeedbackController>(host_, disk_io_);
    });
  }

  void TearDown() override {
    OnCore([this] {
      controller_.reset();
      notifications_.reset();
    });
    ClientLoopbackTest::TearDown();
    disk_io_->StopServiceThreads();
    disk_io_.reset();
    SetStoragePath(saved_storage_);
    SetLocalPeerId(saved_peer_id_);
  }

  // A logger of the test's own writing "vavo.log" into log_dir_ (with
  // archives of the given times beside it), handed to the reports.
  void UseLogger(const std::vector<int64_t>& archive_times = {}) {
    logger_ = std::make_unique<LogClass>();
    logger_->Init(log_dir_);
    ASSERT_TRUE(logger_->Open(log_dir_, "vavo.log", false));
    for (int64_t time : archive_times) {
      dir_.WriteFile("logs/vavo.log." + std::to_string(time) + ".zip", "archive " + std::to_string(time));
    }
    host_.logger = logger_.get();
  }

  // Waits on the core thread until the report finished (state 3 or 4) and
  // the controller let go of it.
  FeedbackState WaitFinished(const std::shared_ptr<BaseFeedback>& report) {
    FeedbackState state = FeedbackState::kNone;
    EXPECT_TRUE(WaitOnCore([&] {
      state = report->GetState();
      return (state == FeedbackState::kDone || state == FeedbackState::kFailed) &&
             !ListsReport(report.get());
    })) << "state " << static_cast<int>(state);
    return state;
  }
  // Core thread.
  bool ListsReport(const BaseFeedback* report) const {
    for (const auto& listed : controller_->GetReports()) {
      if (listed.get() == report) return true;
    }
    return false;
  }

  // The report ids of the FeedbackNotifications added, with their states.
  std::vector<std::pair<uint64_t, int32_t>> FinishNotifications() {
    std::vector<std::pair<uint64_t, int32_t>> seen;
    OnCore([&] {
      for (const auto& notification : notifications_->GetLocal().GetList()) {
        if (const auto* done = dynamic_cast<const FeedbackNotification*>(notification.get()))
          seen.emplace_back(done->GetFeedbackId(), done->GetState());
      }
    });
    return seen;
  }

  TempDir dir_;
  const std::string storage_dir_ = dir_.MakeDirs("storage");
  const std::string log_dir_ = dir_.MakeDirs("logs");
  const std::string temp_dir_ = dir_.MakeDirs("tmp");
  // The reports keep their own archives under TMPDIR.
  ScopedEnv tmpdir_{"TMPDIR", temp_dir_.c_str()};
  std::shared_ptr<DiskIO> disk_io_;
  FakeNotificationsHost notifications_host_;
  std::unique_ptr<EventNotificationsController> notifications_;
  FakeFeedbackHost host_;
  std::unique_ptr<LogClass> logger_;
  // Core thread.
  std::unique_ptr<FeedbackController> controller_;

 private:
  PeerID saved_peer_id_;
  std::string saved_storage_;
};

}  // namespace zuza::feedback_test
