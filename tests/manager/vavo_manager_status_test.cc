// The tick's totals over the transfers and the daemon's activity flag.

#include <gtest/gtest.h>

#include <memory>

#include "core/core_lock.h"
#include "core/usage_totals.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "support/fake_clock.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_counters.h"

namespace zuza {

namespace {

class VavoStatusTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    RefreshClockCache();
    CreateVavoManager();
    manager_ = GetVavoManager();
    // Made and registered as the manager makes transfers: under the core lock.
    CoreLock lock;
    a_ = std::make_shared<TestTransfer>(*manager_->GetRunContext());
    b_ = std::make_shared<TestTransfer>(*manager_->GetRunContext());
    manager_->RegisterTransfer(a_);
    manager_->RegisterTransfer(b_);
  }

  void TearDown() override {
    SetUsageTotals(0, 0);
    VavoManagerTest::TearDown();
    // The manager has let go of them: they go here, under the core lock.
    CoreLock lock;
    a_.reset();
    b_.reset();
  }

  FakeClock clock_;
  VavoManager* manager_ = nullptr;
  std::shared_ptr<TestTransfer> a_;
  std::shared_ptr<TestTransfer> b_;
};

TEST_F(VavoStatusTest, TotalsCombineEveryTransfer) {
  SetUsageTotals(7000, -5);  // damaged: reads as 0
  TransferCounters& a = a_->GetCounters();
  TransferCounters& b = b_->GetCounters();
  a.download_remaining = 10;
  b.download_remaining = 5;
  a.download_speed = 100;
  b.download_speed = 20;
  b.upload_speed = 3;
  a.download_eta = 50;
  b.download_eta = 70;
  a.down_transferred = 999;
  a.files_downloaded = 2;
  b.files_downloaded = 3;
  a.disconnects = 1;
  a.progress_down = 40;
  a.last_vavo_completed = 100;
  b.last_vavo_completed = 50;
  b.ever_connected = true;
  a.connected_peers = 1;
  b.connected_peers = 2;
  b.synced_peers = 1;

  CoreLock lock;
  manager_->UpdateVavoStatus();
  const TransferCounters& total = manager_->GetTransferTotals();
  EXPECT_EQ(total.download_remaining, 15u);
  EXPECT_EQ(total.download_speed, 120u);
  EXPECT_EQ(total.upload_speed, 3u);
  EXPECT_EQ(total.download_eta, 70u);
  EXPECT_EQ(total.down_transferred, 7000u) << "the lifetime total, not the sum";
  EXPECT_EQ(total.up_transferred, 0u);
  EXPECT_EQ(total.files_downloaded, 5u);
  EXPECT_EQ(total.disconnects, 1u);
  EXPECT_EQ(total.progress_down, 0u) << "not combined";
  EXPECT_EQ(total.last_vavo_completed, 100u);
  EXPECT_TRUE(total.ever_connected);
  EXPECT_EQ(total.connected_peers, 3u);
  EXPECT_EQ(total.synced_peers, 1u);
  EXPECT_EQ(manager_->GetDownloadSpeed(), 120u);
  EXPECT_EQ(manager_->GetUploadSpeed(), 3u);

  // Recomputed from zero every second.
  a.download_speed = 0;
  manager_->UpdateVavoStatus();
  EXPECT_EQ(manager_->GetTransferTotals().download_speed, 20u);
  EXPECT_EQ(manager_->GetTransferTotals().files_downloaded, 5u);
}

TEST_F(VavoStatusTest, SyncingNeedsNoSourceAndRecentData) {
  CoreLock lock;
  manager_->UpdateVavoStatus();
  EXPECT_FALSE(manager_->IsSyncing()) << "nothing moves";

  a_->GetCounters().upload_speed = 1;
  manager_->UpdateVavoStatus();
  EXPECT_TRUE(manager_->IsSyncing());
  manager_->Pause(SuspendState::Source::kUser, 0);
  manager_->UpdateVavoStatus();
  EXPECT_FALSE(manager_->IsSyncing()) << "paused";
  manager_->SetResumed(SuspendState::Source::kUser);
  manager_->Stop(SuspendState::Source::kSpeedSchedule, 0);
  manager_->UpdateVavoStatus();
  EXPECT_FALSE(manager_->IsSyncing()) << "stopped";
  manager_->StartTransfers(SuspendState::Source::kSpeedSchedule);

  // Data served a moment ago counts for under three seconds.
  a_->GetCounters().upload_speed = 0;
  manager_->NoteDataActivity(CachedNowSeconds.load());
  clock_.AdvanceSeconds(2);
  RefreshClockCache();
  manager_->UpdateVavoStatus();
  EXPECT_TRUE(manager_->IsSyncing());
  clock_.AdvanceSeconds(1);
  RefreshClockCache();
  manager_->UpdateVavoStatus();
  EXPECT_FALSE(manager_->IsSyncing());
}

}  // namespace

}  // namespace zuza
