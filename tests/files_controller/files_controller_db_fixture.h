#pragma once
// Files controllers with real databases on the real core thread: the storage
// folder is a fresh temporary folder, the manager's event counter and its
// save-soon request are counted by the fixture, and the database and
// mutex-file errors reach a recording handler. Controllers made here are
// stopped and destroyed before the core thread stops.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "file_jobs/new_entry_job.h"
#include "file_jobs/scan_options.h"
#include "files_controller/job_queue_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/hashing_budget.h"
#include "settings/setting_ids.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "transfer_errors/recording_error_handler.h"

namespace zuza {

class VavoFolderScanner;

class FilesControllerDbTest : public JobQueueTest {
 protected:
  void SetUp() override {
    JobQueueTest::SetUp();
    previous_storage_ = GetStoragePath();
    SetStoragePath(dir_.MakeDirs("storage"));
    RunContext budget_context{SettingsView(g_main_settings)};
    budget_context.set_settings(root_settings_);
    budget_context.set_worker_pool(pool_);
    budget_context.set_disk_io(disk_io_);
    hashing_budget_ = std::make_shared<HashingBudget>(MakeRunContext(budget_context), 64);
  }

  void TearDown() override {
    for (const std::shared_ptr<VavoFilesController>& controller : controllers_) StopAndWait(controller);
    controllers_.clear();
    JobQueueTest::TearDown();
  }
  // Controllers the derived fixtures still hold go with their members,
  // before this: they save into the storage folder as they go.
  ~FilesControllerDbTest() override { SetStoragePath(previous_storage_); }

  // The kinds (fc_type) of the share-files controller, read-write and read-only.
  static constexpr int32_t kShareFilesFcType = 2;
  static constexpr int32_t kReadOnlyShareFilesFcType = 3;

  // A controller of its own settings store below the fixture's root store;
  // fc_type chooses the kind (VavoFilesController::Create).
  std::shared_ptr<VavoFilesController> NewController(
      const std::function<void(TransferSettings&)>& configure = nullptr, int32_t fc_type = 0) {
    std::shared_ptr<VavoFilesController> controller =
        VavoFilesController::Create(ControllerRunContext(ControllerSettings(configure)), fc_type);
    controllers_.push_back(controller);
    return controller;
  }

  // The same as a plain controller (fc_type 0) of a test's own type, which
  // stands in for some of the controller's answers.
  template <typename Controller>
  std::shared_ptr<Controller> NewControllerOf(const std::function<void(TransferSettings&)>& configure = nullptr) {
    auto controller = std::make_shared<Controller>(ControllerRunContext(ControllerSettings(configure)));
    controllers_.push_back(controller);
    return controller;
  }

  // A controller's own settings store below the root store, configured.
  std::shared_ptr<TransferSettings> ControllerSettings(const std::function<void(TransferSettings&)>& configure) {
    auto settings = std::make_shared<TransferSettings>(root_settings_);
    if (configure) configure(*settings);
    return settings;
  }

  // The run context of the controllers made here: the fixture's pool, disk
  // I/O, hashing budget, scanner and counters.
  std::shared_ptr<RunContext> ControllerRunContext(std::shared_ptr<TransferSettings> settings) {
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(std::move(settings));
    context.set_worker_pool(pool_);
    context.set_disk_io(disk_io_);
    context.set_hashing_budget(hashing_budget_);
    context.set_next_event_id([this] { return ++event_id_; });
    context.set_schedule_save_state([this] { ++save_state_requests_; });
    context.set_folder_scanner(folder_scanner_);
    return MakeRunContext(context);
  }

  // A new folder at root, initialised on the core thread; its jobs report to
  // the monitor when one is given.
  void InitNewFolder(VavoFilesController& controller, const std::string& root,
                     std::shared_ptr<FolderKey> key = SecretKey(),
                     std::weak_ptr<JobActivityMonitor> activity_monitor = {}) {
    OnCore([&] { controller.InitNew(root, key, 0, false, false, nullptr, disk_io_, handler_, activity_monitor); });
  }

  // A folder restored from saved, through the job queue or at once; waits
  // until it is initialised.
  void InitRestoredFolder(VavoFilesController& controller, const std::string& root, const BencodedDict& saved,
                          bool run_async, std::shared_ptr<FolderKey> key = SecretKey()) {
    OnCore([&] {
      controller.InitFromDict(root, key, 0, saved, false, nullptr, disk_io_, handler_, {}, run_async);
    });
    WaitUntilOnCore([&] { return controller.IsInitialized(); });
  }

  // Until no job of the controller waits or runs.
  void WaitUntilControllerIdle(VavoFilesController& controller) {
    WaitUntilOnCore([&] { return controller.IsQueueIdle(); });
  }

  void StopAndWait(const std::shared_ptr<VavoFilesController>& controller) {
    WaitUntilControllerIdle(*controller);
    OnCore([&] { controller->Stop(); });
  }

  // Stops and destroys the controller, which closes its databases (each
  // connection locks its file while it is open).
  void Release(std::shared_ptr<VavoFilesController>& controller) {
    StopAndWait(controller);
    std::erase(controllers_, controller);
    controller.reset();
  }

  // The saved state naming a database in the storage folder.
  static BencodedDict SavedWithDatabase(const std::string& name) {
    BencodedDict saved;
    saved.SetStringObj("db_name", name);
    return saved;
  }

  // A changed file entry of the folder, made as a local version.
  static VavoFileEntry* AddFile(VavoFilesController& controller, const std::string& path,
                                EntryType type = EntryType::kFile) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*controller.GetFolderKey(), PathVector(path),
                                                          controller.GetRootPath(), type);
    entry.state = EntryState::kCreated;
    entry.mtime = 1700000000;
    return controller.GetTree().AddEntry(entry);
  }

  // The item at the absolute path indexed as the controller indexes what
  // it finds: a NewEntryJob with the file information read now. Waits until
  // the controller's queue is idle.
  void IndexItem(VavoFilesController& controller, const std::string& path, EntryType type,
                 ScanOptions options = {}) {
    OnCore([&] {
      FileLocation location(path, controller);
      location.LoadFileInfo(1);
      controller.QueueJobNormal(
          VavoFilesController::EntryJobPtr(new NewEntryJob(controller, location, type, std::move(options))));
    });
    WaitUntilControllerIdle(controller);
  }

  // A copy of the tree's entry at the relative path; state kInvalid when
  // there is none.
  VavoFileEntry TreeEntryCopy(VavoFilesController& controller, const std::string& relative) {
    VavoFileEntry copy;
    OnCore([&] {
      if (VavoFileEntry* found = controller.FindEntry(relative)) copy = *found;
    });
    return copy;
  }

  // Rows of the folder's entry table, read through the controller's own
  // connection (it locks the file exclusively); on the core thread.
  static int64_t CountFileRows(VavoFilesController& controller) {
    SQLiteStatement count(controller.GetDatabase()->GetFilesDb(), "SELECT count(*) FROM files");
    int64_t rows = -1;
    if (count.Step()) SQLiteColumnReader(count.GetHandle()).ReadInt64(rows);
    return rows;
  }

  std::string StoragePath(const std::string& name) const {
    return GetStoragePath() + "/" + name;
  }

  // The system's hashing budget, which the controllers made here index
  // within.
  std::shared_ptr<HashingBudget> hashing_budget_;
  std::shared_ptr<RecordingErrorHandler> handler_ = std::make_shared<RecordingErrorHandler>();
  std::atomic<uint64_t> event_id_{0};
  std::atomic<int32_t> save_state_requests_{0};
  // Put into the run context of controllers made afterwards; none by
  // default.
  std::shared_ptr<VavoFolderScanner> folder_scanner_;

 private:
  std::string previous_storage_;
  std::vector<std::shared_ptr<VavoFilesController>> controllers_;
};

}  // namespace zuza
