#include "jobs/job_activity_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_emitters.h"
#include "codec/benc_list.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_test_support.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

using jobs_test::JobRecord;
using jobs_test::MakeJob;

using Activity = Worker::Job::Activity;

std::string ToJson(BencView value) {
  std::string out;
  JsonWriter::Write(out, value);
  return out;
}

class JobActivityReportTest : public testing::Test {
 protected:
  JobActivityReportTest() { RefreshClockCache(); }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  // A job queued and started on the monitor now.
  Worker::JobPtr StartJob(const std::string& description, Activity activity) {
    Worker::JobPtr job = MakeJob(&record_, description);
    job->SetActivity(activity, monitor_);
    job->NotifyQueued();
    job->Execute();
    return job;
  }
  const ActivityReportRow& Row(const JobActivityReport& report, int32_t activity) {
    return report.GetRows().at(activity);
  }

  FakeClock clock_;
  JobRecord record_;
  std::shared_ptr<JobActivityMonitor> monitor_ = std::make_shared<JobActivityMonitor>(60);
};

TEST_F(JobActivityReportTest, FreshReportSerialisesToElevenEmptyActivities) {
  const JobActivityReport report = monitor_->BuildReport();
  EXPECT_TRUE(report.IsEmpty());
  BencodedList list = SerializeJobActivityReport(report);
  EXPECT_EQ(ToJson(list),
            "[{\"info\":\"-\",\"name\":\"Scanning files\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Copying local file blocks\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Merging folder tree\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Checking file blocks\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Running script\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Hashing file\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Reading file from disk\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Writing file to disk\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Transferring\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Resource usage\",\"q\":\"-\"},"
            "{\"info\":\"-\",\"name\":\"Processing file attributes\",\"q\":\"-\"}]");
  EXPECT_EQ(ToJson(SerializeJobActivityMonitor(*monitor_)), ToJson(list));
}

TEST_F(JobActivityReportTest, RunningJobsGiveTheirDescriptionOrTheTooLongText) {
  struct Case {
    const char* description;
    uint64_t age;
    std::string expected;
  };
  const Case cases[] = {
      {"D", 10, "D"},
      {"D", 70, "D, works too long (70 secs)"},
      {"", 70, ", works too long (70 secs)"},
  };
  for (const Case& c : cases) {
    Worker::JobPtr job = StartJob(c.description, Worker::Job::kHashing);
    Advance(c.age);
    EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kHashing).info, c.expected) << c.age;
    job->FinishActivity();
  }
}

TEST_F(JobActivityReportTest, ScriptJobsNeverGetTheTooLongText) {
  Worker::JobPtr script = StartJob("run.sh duration: 7200", Worker::Job::kRunningScript);
  Advance(7200);
  EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kRunningScript).info, "");
  monitor_->SetActivityNote(Worker::Job::kRunningScript, "run.sh duration: 7200");
  EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kRunningScript).info, "run.sh duration: 7200");
}

TEST_F(JobActivityReportTest, AddressOrderDecidesBetweenJobsOfOneActivity) {
  monitor_ = std::make_shared<JobActivityMonitor>(300);
  Worker::JobPtr first = StartJob("first", Worker::Job::kReadFromDisk);
  Advance(20);
  Worker::JobPtr second = StartJob("second", Worker::Job::kReadFromDisk);
  Advance(100);  // started 120 and 100 seconds ago; their notes are stale
  const bool first_lower = first.get() < second.get();
  EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kReadFromDisk).info, first_lower ? "first" : "second");

  // Both too long: the later text replaces the earlier, so the higher address wins.
  Advance(200);
  EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kReadFromDisk).info,
            first_lower ? "second, works too long (300 secs)" : "first, works too long (320 secs)");
}

TEST_F(JobActivityReportTest, NotesLastAMinuteAndOneReport) {
  monitor_ = std::make_shared<JobActivityMonitor>(20);
  Worker::JobPtr slow = StartJob("slow", Worker::Job::kMergingTree);
  Advance(10);
  monitor_->SetActivityNote(Worker::Job::kMergingTree, "note");
  Advance(30);
  // The note is 30 seconds old, but a too-long job wins.
  EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kMergingTree).info, "slow, works too long (40 secs)");
  slow->FinishActivity();

  monitor_->SetActivityNote(Worker::Job::kMergingTree, "recent");
  Advance(59);
  EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kMergingTree).info, "recent");
  // Consumed by that report.
  EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kMergingTree).info, "");

  monitor_->SetActivityNote(Worker::Job::kMergingTree, "stale");
  Advance(60);
  EXPECT_EQ(Row(monitor_->BuildReport(), Worker::Job::kMergingTree).info, "");
}

TEST_F(JobActivityReportTest, PendingCountsAndTheirTexts) {
  std::vector<Worker::JobPtr> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(MakeJob(&record_, "scan"));
    queued.back()->SetActivity(Worker::Job::kRescanning, monitor_);
    queued.back()->NotifyQueued();
  }
  JobActivityReport report = monitor_->BuildReport();
  EXPECT_FALSE(report.IsEmpty());
  report.AddPending(Worker::Job::kTransferring, 1048576);
  const BencodedList list = SerializeJobActivityReport(report);
  const BencodedDict* scanning = list.GetDictConst(0);
  ASSERT_TRUE(scanning);
  EXPECT_EQ(scanning->GetString("info"), "-");
  EXPECT_EQ(scanning->GetString("q"), "pending: 3");
  const BencodedDict* transferring = list.GetDictConst(8);
  ASSERT_TRUE(transferring);
  EXPECT_EQ(transferring->GetString("name"), "Transferring");
  EXPECT_EQ(transferring->GetString("q"), "in queue: " + FormatString("%Z", uint64_t{1048576}));
  EXPECT_EQ(FormatPendingText(Worker::Job::kHashing, 0), "-");
}

TEST_F(JobActivityReportTest, FirstTextResetsThePendingOfItsRow) {
  std::vector<Worker::JobPtr> queued;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(MakeJob(&record_, "merge"));
    queued.back()->SetActivity(Worker::Job::kMergingTree, monitor_);
    queued.back()->NotifyQueued();
  }
  monitor_->AddActivityItem(Worker::Job::kMergingTree, "T");
  const JobActivityReport report = monitor_->BuildReport();
  EXPECT_EQ(Row(report, Worker::Job::kMergingTree).info, "T");
  EXPECT_EQ(Row(report, Worker::Job::kMergingTree).pending, 0u);
  EXPECT_EQ(FormatPendingText(Worker::Job::kMergingTree, Row(report, Worker::Job::kMergingTree).pending), "-");
}

TEST_F(JobActivityReportTest, RowsOutsideTheTableAreNeverSerialised) {
  JobActivityReport report;
  report.SetInfo(0, "none");
  report.SetInfo(Worker::Job::kDetectStuck, "placeholder");
  report.AddPending(Worker::Job::kDetectStuck, 5);
  EXPECT_TRUE(report.IsEmpty());
  report.SetInfo(13, "unknown");
  EXPECT_FALSE(report.IsEmpty());
  EXPECT_EQ(SerializeJobActivityReport(report).Size(), 11u);
}

TEST(JobDescriptionTest, PathOffsetAndActivityForms) {
  EXPECT_EQ(DescribeJobPath("a/b"), "a/b");
  EXPECT_EQ(DescribeJobWithOffset("a/b", 0), "a/b");
  EXPECT_EQ(DescribeJobWithOffset("a/b", 4096), "a/b offset: 4096");
  EXPECT_EQ(DescribeJobForActivity(Worker::Job::kRunningScript, "s.sh", 0), "s.sh duration: 0");
  EXPECT_EQ(DescribeJobForActivity(Worker::Job::kReadFromDisk, "a/b", 0), "a/b");
  EXPECT_EQ(DescribeJobForActivity(Worker::Job::kReadFromDisk, "a/b", -1), "a/b offset: -1");
}

}  // namespace

}  // namespace zuza
