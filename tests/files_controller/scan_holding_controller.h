#pragma once
// Full scans of a real, initialised folder whose folder scans are held
// instead of run: the scan entry point keeps the path and the options it was
// given, so the options' reference keeps the scan in flight until the test
// lets go of it, as the last job of a scan would. The clock is fake (1,000 s
// of monotonic time at the start) and moves when the test says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/run_context.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/scan_record.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "support/benc_values.h"
#include "support/fake_clock.h"

namespace zuza {

class ScanHoldingController : public VavoFilesController {
 public:
  struct HeldScan {
    std::string path;
    ScanOptions options;
  };

  using VavoFilesController::VavoFilesController;

  void QueueScanFolder(const std::string& path, const ScanOptions& options) override {
    held.push_back({path, options});
  }

  // Core thread.
  std::vector<HeldScan> held;
};

class ScanHoldingTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    RefreshClockCache();
    saved_interval_ = g_main_settings.folder_rescan_interval.load();
    g_main_settings.folder_rescan_interval.store(600);
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    folder_ = NewHoldingController();
    InitNewFolder(*folder_, root_);
    WaitUntilControllerIdle(*folder_);
    OnCore([&] { folder_->SetListener(&listener_); });
  }

  void TearDown() override {
    if (folder_) {
      OnCore([&] {
        folder_->held.clear();
        folder_->SetListener(nullptr);
      });
      StopAndWait(folder_);
      folder_.reset();
    }
    FilesControllerDbTest::TearDown();
    g_main_settings.folder_rescan_interval.store(saved_interval_);
  }

  // Built as the fixture's NewController builds a controller.
  std::shared_ptr<ScanHoldingController> NewHoldingController() {
    return std::make_shared<ScanHoldingController>(
        ControllerRunContext(std::make_shared<TransferSettings>(root_settings_)));
  }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  static int64_t Now() { return CachedNowSeconds.load(); }

  // Runs on the core thread, then waits until the folder's queue is idle
  // (the start of a periodic scan is a queued message).
  void Do(const std::function<void()>& action) {
    OnCore(action);
    WaitUntilControllerIdle(*folder_);
  }
  size_t Held() {
    size_t held = 0;
    OnCore([&] { held = folder_->held.size(); });
    return held;
  }
  // The held scan at index lets go, as the last job of its scan would.
  void Finish(size_t index) {
    Do([&] { folder_->held.erase(folder_->held.begin() + static_cast<std::ptrdiff_t>(index)); });
  }
  // The finished scans, newest first, then those in flight.
  std::vector<ScanRecord> History() {
    std::vector<ScanRecord> history;
    OnCore([&] { history = folder_->GetScanHistory(); });
    return history;
  }
  bool Heard(const std::string& call) {
    bool heard = false;
    OnCore([&] { heard = std::count(listener_.calls.begin(), listener_.calls.end(), call) > 0; });
    return heard;
  }


  FakeClock clock_;
  std::string root_;
  std::shared_ptr<ScanHoldingController> folder_;
  RecordingFilesControllerListener listener_;

 private:
  int32_t saved_interval_ = 0;
};

}  // namespace zuza
