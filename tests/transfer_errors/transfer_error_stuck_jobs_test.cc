#include "transfer_errors/transfer_error_stuck_jobs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_test_support.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

constexpr int32_t kStuckTimeout = 60;
const std::string kStuckText = "Some internal tasks are taking too much time to complete";

class TransferErrorStuckJobsTest : public ::testing::Test {
 protected:
  TransferErrorStuckJobsTest() {
    RefreshClockCache();
    LocalizedTextTable::BuildDefaultStrings();
  }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  // Queued and started as a worker does it.
  Worker::JobPtr RunningJob(const std::string& description) {
    Worker::JobPtr job = jobs_test::MakeJob(&record_, description);
    job->SetActivity(Worker::Job::kHashing, monitor_);
    job->NotifyQueued();
    job->Execute();
    return job;
  }

  FakeClock clock_;
  CaptureLog log_;  // detections are logged
  jobs_test::JobRecord record_;
  std::shared_ptr<JobActivityMonitor> monitor_ = std::make_shared<JobActivityMonitor>(kStuckTimeout);
};

TEST_F(TransferErrorStuckJobsTest, AStuckJobsErrorOfScopeEight) {
  TransferErrorStuckJobs error(monitor_);
  EXPECT_EQ(error.GetScope(), ErrorScope::kStuckJobs);
  EXPECT_EQ(error.GetCode(), VAVO_ERROR::SE_STUCK_JOBS_ACTIVITY_ERROR);
  EXPECT_EQ(error.GetText(), "");
  EXPECT_TRUE(error.IsValid());
  EXPECT_FALSE(error.IsCritical());
  EXPECT_FALSE(error.IsPersistent());
  // No job is stuck: the code's text and the lone newline.
  EXPECT_EQ(error.GetDescription(), kStuckText + ": \n");
}

TEST_F(TransferErrorStuckJobsTest, RevalidationFollowsTheMonitor) {
  TransferErrorStuckJobs error(monitor_);
  Worker::JobPtr first = RunningJob("a.bin");
  Worker::JobPtr second = RunningJob("b.bin");
  EXPECT_EQ(error.Revalidate(nullptr), Revalidation::kGone);

  Advance(kStuckTimeout);
  monitor_->DetectStuckJobs();
  EXPECT_EQ(error.Revalidate(nullptr), Revalidation::kChanged);
  Advance(1);
  monitor_->DetectStuckJobs();
  EXPECT_EQ(error.Revalidate(nullptr), Revalidation::kUnchanged);

  first->FinishActivity();
  EXPECT_EQ(error.Revalidate(nullptr), Revalidation::kUnchanged);
  second->FinishActivity();
  EXPECT_EQ(error.Revalidate(nullptr), Revalidation::kGone);
}

TEST_F(TransferErrorStuckJobsTest, DescriptionListsTheStuckJobs) {
  Worker::JobPtr first = RunningJob("a.bin");
  Worker::JobPtr second = RunningJob("b.bin");
  Advance(kStuckTimeout);
  monitor_->DetectStuckJobs();
  // The monitor lists them in address order.
  const bool first_lower = first.get() < second.get();
  const std::string a = "Hashing file: a.bin";
  const std::string b = "Hashing file: b.bin";
  EXPECT_EQ(TransferErrorStuckJobs(monitor_).GetDescription(),
            kStuckText + ": \n" + (first_lower ? a + "\n" + b : b + "\n" + a));
  // The dictionary shows the code's text alone.
  BencodedDict data;
  TransferErrorStuckJobs(monitor_).WriteData(data, nullptr);
  EXPECT_EQ(data.GetString("description"), kStuckText);
}

TEST_F(TransferErrorStuckJobsTest, SameAndMergedOnlyForTheSameMonitor) {
  auto other_monitor = std::make_shared<JobActivityMonitor>(kStuckTimeout);
  TransferErrorStuckJobs error(monitor_);
  TransferErrorStuckJobs same_monitor(monitor_);
  TransferErrorStuckJobs other(other_monitor);
  TransferError plain(ErrorScope::kStuckJobs, VAVO_ERROR::SE_STUCK_JOBS_ACTIVITY_ERROR, "");

  EXPECT_TRUE(error.IsSame(&same_monitor));
  EXPECT_TRUE(error.Merge(&same_monitor));
  EXPECT_FALSE(error.IsSame(&other));
  EXPECT_FALSE(error.Merge(&other));
  EXPECT_FALSE(error.IsSame(&plain));
  EXPECT_FALSE(error.Merge(&plain));
  EXPECT_FALSE(error.IsSame(nullptr));
  EXPECT_FALSE(error.Merge(nullptr));
  // A plain error looks at scope, code and text only.
  EXPECT_TRUE(plain.IsSame(&error));
}

}  // namespace

}  // namespace zuza
