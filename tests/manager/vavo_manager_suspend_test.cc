// The global stop and pause: sources, their resume timers counted by the
// tick, and what reaches the transfers and the core listeners.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "manager/manager_fixture.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_state.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

using Source = SuspendState::Source;

class PauseEvents : public VavoCoreListener {
 public:
  void OnVavoPaused() override { ++paused; }
  void OnVavoResumed() override { ++resumed; }
  int paused = 0;
  int resumed = 0;
};

// A started manager whose clock stands still, so only the test ticks it,
// with two plain folders and one waiting for its removal.
class SuspendTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
    RegisterCoreListener(CoreListenerEntry(&events_, "PauseEvents"));
    CoreLock lock;
    for (int i = 0; i < 3; ++i) {
      auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext());
      folder->SetId(101 + static_cast<uint64_t>(i));
      folders_.push_back(folder);
      ASSERT_TRUE(manager_->RegisterTransfer(folder));
    }
    folders_[2]->SetPendingDelete(true);
  }
  void TearDown() override {
    UnregisterCoreListener(&events_);
    folders_.clear();
    VavoManagerTest::TearDown();
  }

  bool Paused(size_t i) const {
    return folders_[i]->GetFolderState()->IsPausedBy(FolderState::kPausedGlobal);
  }
  bool Stopped(size_t i) const { return folders_[i]->GetFolderState()->IsStopped(); }
  void Tick(int times) {
    for (int i = 0; i < times; ++i) manager_->SecondsTick();
  }

  FakeClock clock_;
  VavoManager* manager_ = nullptr;
  PauseEvents events_;
  std::vector<std::shared_ptr<TestTransfer>> folders_;
};

TEST_F(SuspendTest, TimedPauseFromTheApiEndsOnTheThirtiethTick) {
  CoreLock lock;
  manager_->Pause(Source::kApiTimer, 30);
  manager_->Stop(Source::kApiTimer, 30);
  EXPECT_TRUE(Paused(0) && Paused(1) && Stopped(0) && Stopped(1));
  EXPECT_FALSE(Paused(2)) << "a folder waiting for its removal keeps running while paused";
  EXPECT_TRUE(Stopped(2)) << "but a stop reaches every transfer";
  EXPECT_FALSE(manager_->AreTransfersAllowed());

  Tick(10);
  // A second request of the same source keeps the first timer.
  manager_->Pause(Source::kApiTimer, 100);
  manager_->Stop(Source::kApiTimer, 100);
  Tick(19);
  EXPECT_TRUE(Paused(0) && Stopped(0)) << "29 ticks";
  EXPECT_TRUE(manager_->GetPauseSources().Has(3));
  EXPECT_EQ(events_.resumed, 0);

  Tick(1);
  EXPECT_FALSE(Paused(0) || Paused(1) || Stopped(0) || Stopped(1) || Stopped(2));
  EXPECT_TRUE(manager_->GetPauseSources().IsEmpty());
  EXPECT_TRUE(manager_->GetStopSources().IsEmpty());
  EXPECT_TRUE(manager_->AreTransfersAllowed());
  EXPECT_EQ(events_.paused, 1);
  EXPECT_EQ(events_.resumed, 1);
}

TEST_F(SuspendTest, TwoPauseSourcesNeedTwoResumes) {
  CoreLock lock;
  manager_->Pause(Source::kUser, 0);
  manager_->Pause(Source::kSpeedSchedule, 0);
  EXPECT_EQ(events_.paused, 1) << "only the first source pauses";
  EXPECT_EQ(manager_->GetPauseSources().GetSources(), (std::vector<int32_t>{1, 4}));
  Tick(5);
  EXPECT_TRUE(Paused(0)) << "no timer: no tick lifts a pause";

  manager_->SetResumed(Source::kUser);
  EXPECT_TRUE(Paused(0) && Paused(1));
  EXPECT_EQ(events_.resumed, 0);
  manager_->SetResumed(Source::kSpeedSchedule);
  EXPECT_FALSE(Paused(0) || Paused(1));
  EXPECT_EQ(events_.resumed, 1);

  // A resume of a source not present still resumes everything once none
  // is left.
  folders_[0]->Pause(FolderState::kPausedGlobal, "");
  manager_->SetResumed(Source::kApiTimer);
  EXPECT_FALSE(Paused(0));
  EXPECT_EQ(events_.resumed, 2);
  EXPECT_EQ(events_.paused, 1);
}

TEST_F(SuspendTest, TransfersStartOnlyWhenTheLastStopSourceGoesAndTheNetworkAllows) {
  ScopedLogMask mask(kLogCore);
  log_.Clear();
  CoreLock lock;
  manager_->Stop(Source::kUser, 0);
  manager_->Stop(Source::kNetworkReload, 0);
  ASSERT_TRUE(Stopped(0) && Stopped(1));
  // Below the current network's type, and no SSID allows it.
  folders_[1]->SetMinAllowedInterface(static_cast<int32_t>(NetworkState::GetCurrent().type) + 1);

  manager_->StartTransfers(Source::kUser);
  EXPECT_TRUE(Stopped(0)) << "another stop source remains";
  EXPECT_FALSE(manager_->AreTransfersAllowed());
  manager_->StartTransfers(Source::kNetworkReload);
  EXPECT_FALSE(Stopped(0));
  EXPECT_TRUE(Stopped(1)) << "not allowed on this network";
  EXPECT_TRUE(manager_->AreTransfersAllowed());

  EXPECT_TRUE(
      log_.Contains("Start transfers: transfer 102 is not allowed in current network (type:3 ssid:)"));
  EXPECT_FALSE(log_.Contains("transfer 101 is not allowed"));
  EXPECT_TRUE(log_.Contains("stop transfers 5"));
  EXPECT_TRUE(log_.Contains("start transfers 1"));
}

}  // namespace

}  // namespace zuza
