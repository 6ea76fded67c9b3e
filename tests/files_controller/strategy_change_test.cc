// Replacing a folder's strategy at run time, and when the folder is quiet
// enough for it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "files_controller/files_controller_strategy.h"
#include "files_controller/job_queue_fixture.h"
#include "files_controller/queue_options.h"
#include "files_controller/strategy_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

class StrategyChangeTest : public StrategyTest {};

TEST_F(StrategyChangeTest, ANewStrategyReplacesTheOldOneWhichIsReleased) {
  std::weak_ptr<FilesControllerStrategy> old = controller_->GetStrategy();
  ASSERT_FALSE(old.expired());
  CaptureLog log;
  controller_->ChangeStrategy();
  EXPECT_TRUE(old.expired());
  ASSERT_NE(controller_->GetStrategy(), nullptr);
  EXPECT_FALSE(controller_->IsStopped());
  EXPECT_TRUE(log.Contains("]: strategy changed to ReadWriteStrategy"));
}

TEST_F(StrategyChangeTest, AStorageThatTurnedReadOnlyGetsItsStrategy) {
  ASSERT_TRUE(controller_->settings()->SetByIndex(kFsReadOnly, true));
  std::weak_ptr<FilesControllerStrategy> old = controller_->GetStrategy();
  CaptureLog log;
  controller_->ChangeStrategy();
  EXPECT_TRUE(old.expired());
  ASSERT_NE(controller_->GetStrategy(), nullptr);
  EXPECT_TRUE(controller_->GetStrategy()->IsReadOnly());
  EXPECT_FALSE(controller_->IsStopped());
  EXPECT_TRUE(log.Contains("]: strategy changed to ReadOnlyFSStrategy"));
}

class StrategyChangeReadinessTest : public JobQueueTest {
 protected:
  bool Ready() {
    bool ready = false;
    OnCore([&] { ready = controller_->IsReadyForStrategyChange(); });
    return ready;
  }
};

TEST_F(StrategyChangeReadinessTest, ReadyOnlyWhenInitialisedAndNoJobIsAlive) {
  EXPECT_FALSE(Ready()) << "not initialised";
  OnCore([&] { controller_->SetInitialized(); });
  EXPECT_TRUE(Ready());

  OnCore([&] { ++controller_->indexing_jobs; });
  EXPECT_FALSE(Ready()) << "an indexing job is alive";
  OnCore([&] { --controller_->indexing_jobs; });
  EXPECT_TRUE(Ready());

  Gate* tree_gate = NewGate();
  Queue(new LoggingJob("tree", "a", &log_, tree_gate));
  ASSERT_TRUE(log_.WaitFor("tree perform"));
  EXPECT_FALSE(Ready()) << "a job in the job tree";
  tree_gate->Open();
  WaitUntilIdle();
  EXPECT_TRUE(Ready());

  Gate* independent_gate = NewGate();
  QueueOptions independent;
  independent.independent = true;
  Queue(new LoggingJob("independent", "b", &log_, independent_gate), independent);
  ASSERT_TRUE(log_.WaitFor("independent perform"));
  EXPECT_FALSE(Ready()) << "an independent job";
  independent_gate->Open();
  WaitUntilIdle();
  EXPECT_TRUE(Ready());

  CaptureLog log;
  OnCore([&] { controller_->ChangeStrategy(); });
  EXPECT_TRUE(log.Contains("strategy changed to ReadWriteStrategy"));
}

}  // namespace

}  // namespace zuza
