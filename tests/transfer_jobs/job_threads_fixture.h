#pragma once
// The set-up of tests whose transfer jobs run for real: the core message
// thread with a worker pool and disk I/O attached, a settings store with
// every setting registered, and the run context jobs are made from, with its
// event counter and hashing budget. Indexing hashes every file at once: with
// lazy indexing a commit waits for the owner's hashing, which only a peer's
// request starts. The storage folder in force before the test is put back
// after it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "hashing/hashing_budget.h"
#include "jobs/worker_pool.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"

namespace zuza {

class JobThreadsTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    RefreshClockCache();
    RegisterSettings(settings_.get());
    settings_->SetByIndex<bool>(kLazyIndexing, false);
    pool_ = std::make_shared<WorkerPool>(2);
    disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    MessageThreadTest::SetUp();
    creator_.set_settings(settings_);
    creator_.set_disk_io(disk_io_);
    creator_.set_worker_pool(pool_);
    creator_.set_next_event_id([this] { return ++event_id_; });
    RunContext budget_context{SettingsView(g_main_settings)};
    budget_context.set_settings(settings_);
    budget_context.set_worker_pool(pool_);
    budget_context.set_disk_io(disk_io_);
    hashing_budget_ = std::make_shared<HashingBudget>(MakeRunContext(budget_context), 64);
    creator_.set_hashing_budget(hashing_budget_);
  }

  void TearDown() override {
    MessageThreadTest::TearDown();
    disk_io_.reset();
    GetVavoMessageThread()->AttachWorkerPool(nullptr);
    SetStoragePath(previous_storage_);
  }

  const std::string previous_storage_ = GetStoragePath();
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<DiskIO> disk_io_;
  // The run context holds it weakly.
  std::shared_ptr<HashingBudget> hashing_budget_;
  RunContext creator_{SettingsView(g_main_settings)};
  std::atomic<uint64_t> event_id_{0};
};

}  // namespace zuza
