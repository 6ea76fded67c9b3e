#include "file_jobs/file_attributes_activity_scope.h"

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

// Reaches the phase setter and the constructor with a given base
// description function.
class PhasedScope : public FileAttributesActivityScope {
 public:
  PhasedScope(const std::shared_ptr<JobActivityMonitor>& monitor, std::function<std::string()> fn)
      : FileAttributesActivityScope(monitor, std::move(fn), "Write") {}
  using FileAttributesActivityScope::SetPhase;
};

class FileAttributesActivityScopeTest : public testing::Test {
 protected:
  FileAttributesActivityScopeTest() { RefreshClockCache(); }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }

  FakeClock clock_;
};

TEST_F(FileAttributesActivityScopeTest, StuckWhileWritingTimesThenDescribedAsTheAclWrite) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  CaptureLog log;
  FileAttributesActivityScope scope(monitor, "/data/docs/a.txt", "Write");
  EXPECT_EQ(scope.GetActivity(), Worker::Job::kFileAttributes);
  EXPECT_STREQ(scope.GetTypeName(), "FileAttributesActivityScope");

  monitor->DetectStuckJobs();
  const std::string stuck_line = FormatString("Detected stuck job[%p]: FileAttributesActivityScope(/data/docs/a.txt)",
                                              static_cast<const void*>(&scope));
  EXPECT_TRUE(log.Contains(stuck_line));

  scope.EnterAclPhase();
  EXPECT_EQ(scope.GetDescription(), "Write ACL on /data/docs/a.txt");
  log.Clear();
  Advance(5);
  EXPECT_TRUE(monitor->DetectStuckJobs().newlyStuck.empty()) << "still the same stuck period";
  EXPECT_FALSE(log.Contains("Detected stuck job")) << "not logged again in the new phase";
  EXPECT_EQ(monitor->GetStuckJobTexts(),
            std::vector<std::string>{"Processing file attributes: Write ACL on /data/docs/a.txt"});
  JobActivityReport report = monitor->BuildReport();
  ASSERT_TRUE(report.GetRows().count(Worker::Job::kFileAttributes));
  EXPECT_EQ(report.GetRows().at(Worker::Job::kFileAttributes).info,
            "Write ACL on /data/docs/a.txt, works too long (5 secs)");
}

TEST_F(FileAttributesActivityScopeTest, OnlyPhaseOneSelectsTheAclForm) {
  struct Case {
    int32_t phase;
    bool with_description;
    const char* expected;
  };
  const Case cases[] = {
      {0, true, "p/q"},
      {1, true, "Write ACL on p/q"},
      {2, true, "p/q"},
      {-1, true, "p/q"},
      {0, false, ""},
      {1, false, "Write ACL on "},
  };
  auto monitor = std::make_shared<JobActivityMonitor>(60);
  for (const Case& c : cases) {
    PhasedScope scope(monitor, c.with_description ? std::function<std::string()>([] { return "p/q"; })
                                                  : std::function<std::string()>());
    scope.SetPhase(c.phase);
    EXPECT_EQ(scope.GetDescription(), c.expected) << "phase " << c.phase;
  }
}

TEST_F(FileAttributesActivityScopeTest, LeavesTheMonitorWhenDestroyed) {
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  std::optional<FileAttributesActivityScope> scope;
  scope.emplace(monitor, "/x", "Write");
  const Worker::Job* job = &*scope;
  scope->EnterAclPhase();
  monitor->DetectStuckJobs();
  ASSERT_EQ(monitor->GetStuckJobs().size(), 1u);
  scope.reset();
  EXPECT_EQ(monitor->GetRunningSince(const_cast<Worker::Job*>(job)), -1);
  EXPECT_TRUE(monitor->GetStuckJobs().empty());
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kFileAttributes), 0u);
}

}  // namespace

}  // namespace zuza
