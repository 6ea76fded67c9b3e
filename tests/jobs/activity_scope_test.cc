#include "jobs/activity_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/strfmt.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_activity_report.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

// A scope built through the constructor that derived scopes use.
class ScopeWithFunction : public ActivityScope {
 public:
  ScopeWithFunction(const std::shared_ptr<JobActivityMonitor>& monitor, std::function<std::string()> fn)
      : ActivityScope(std::move(fn)) {
    Register(kRescanning, monitor);
  }
};

class ActivityScopeTest : public testing::Test {
 protected:
  ActivityScopeTest() { RefreshClockCache(); }

  FakeClock clock_;
};

TEST_F(ActivityScopeTest, RunsFromConstructionToDestruction) {
  auto monitor = std::make_shared<JobActivityMonitor>(60);
  std::optional<ActivityScope> scope;
  scope.emplace(Worker::Job::kHashing, monitor, "some/file");
  Worker::Job* job = &*scope;
  EXPECT_EQ(job->GetActivity(), Worker::Job::kHashing);
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 0u) << "counted as started, not waiting";
  EXPECT_EQ(monitor->GetRunningSince(job), CachedNowSeconds.load());
  EXPECT_TRUE(job->IsDetectStuck());
  EXPECT_EQ(job->GetCompletionQueue(), Worker::Job::kUnsetCompletionQueue);
  EXPECT_STREQ(job->GetTypeName(), "ActivityScope");
  EXPECT_TRUE(job->Run());

  scope.reset();
  EXPECT_EQ(monitor->GetRunningSince(job), -1);
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 0u);
}

TEST_F(ActivityScopeTest, KeepsItsOwnCopyOfTheDescription) {
  auto monitor = std::make_shared<JobActivityMonitor>(60);
  std::string text = "first";
  ActivityScope scope(Worker::Job::kHashing, monitor, text);
  text = "changed";
  EXPECT_EQ(scope.GetDescription(), "first");
  EXPECT_EQ(scope.GetDescription(), "first") << "asked again";
}

TEST_F(ActivityScopeTest, StuckScopeIsLoggedAndForgottenAtItsEnd) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  CaptureLog log;
  std::optional<ActivityScope> scope;
  scope.emplace(Worker::Job::kRecheckingFile, monitor, DescribeJobPath("/data/a.txt"));
  const Worker::Job* job = &*scope;
  const std::string line =
      FormatString("Detected stuck job[%p]: ActivityScope(/data/a.txt)", static_cast<const void*>(job));

  EXPECT_EQ(monitor->DetectStuckJobs().newlyStuck.size(), 1u);
  EXPECT_TRUE(log.Contains(line));
  scope.reset();
  EXPECT_TRUE(monitor->GetStuckJobs().empty()) << "the stuck mark goes with the scope";
  EXPECT_TRUE(monitor->DetectStuckJobs().stuck.empty());
}

TEST_F(ActivityScopeTest, WithoutAMonitorNothingIsDeclared) {
  ActivityScope scope(Worker::Job::kHashing, nullptr, "x");
  EXPECT_EQ(scope.GetActivity(), Worker::Job::kNoActivity);
  EXPECT_EQ(scope.GetDescription(), "x");
}

TEST_F(ActivityScopeTest, AMonitorGoneWhileTheScopeLivesIsLeftAlone) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  std::weak_ptr<JobActivityMonitor> weak = monitor;
  CaptureLog log;
  {
    ActivityScope scope(Worker::Job::kHashing, monitor, "x");
    monitor.reset();
    EXPECT_TRUE(weak.expired()) << "the scope holds the monitor weakly";
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ActivityScopeTest, AnEmptyDescriptionFunctionDescribesNothing) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  ScopeWithFunction scope(monitor, nullptr);
  EXPECT_EQ(scope.GetDescription(), "");
  monitor->DetectStuckJobs();
  EXPECT_EQ(monitor->GetStuckJobs().size(), 1u);
  EXPECT_TRUE(monitor->GetStuckJobTexts().empty()) << "stuck texts skip empty descriptions";
}


}  // namespace

}  // namespace zuza
