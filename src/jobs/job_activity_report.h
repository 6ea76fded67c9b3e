#pragma once
// The job activity report: one short text per activity kind saying what the
// jobs of that kind are doing and how much of that kind waits, built from a
// JobActivityMonitor (BuildReport) for the management console, which gets it
// as a list of {"info", "name", "q"} dictionaries in JSON.
//
// Also the functions with which jobs word their descriptions, which appear in
// the report, in stuck-job texts and in the stuck-job log line.
//
// A report is a plain value used by one thread; it holds no reference to a
// monitor or to jobs. The functions here keep no state.

#include <cstdint>
#include <map>
#include <string>

#include "jobs/worker.h"

namespace zuza {

class BencodedList;
class JobActivityMonitor;

struct ActivityReportRow {
  std::string info;  // empty when nothing is known
  uint64_t pending = 0;
};

class JobActivityReport {
 public:
  // One empty row for each of the activities 1 to 11.
  JobActivityReport();

  // Activities 0 and 12 never get a row. The first text to reach a row stays.
  void SetInfo(int32_t activity, const std::string& text);
  void AddRunningJob(Worker::Job* job);
  // "<description>, works too long (<n> secs)" replaces the row's info; script
  // jobs word their own run time and are left out.
  void AddLongRunningJob(Worker::Job* job, int64_t start);
  void AddPending(int32_t activity, uint64_t amount);
  bool IsEmpty() const;

  // In ascending activity order.
  const std::map<int32_t, ActivityReportRow>& GetRows() const { return rows_; }

 private:
  friend class JobActivityMonitor;

  void AddRunning(int32_t activity, const std::string& description);
  void AddLongRunning(int32_t activity, const std::string& description, int64_t start);

  std::map<int32_t, ActivityReportRow> rows_;
};

// A list with one {"info", "name", "q"} dictionary per row of a known
// activity, in activity order. The caller owns it.
BencodedList SerializeJobActivityReport(const JobActivityReport& report);
// "-" for nothing pending, else the activity's pending format applied to it.
std::string FormatPendingText(int32_t activity, uint64_t pending);
// Builds the monitor's report (which empties its notes) and serialises it.
BencodedList SerializeJobActivityMonitor(JobActivityMonitor& monitor);

std::string DescribeJobPath(const std::string& path);
// "<path> offset: <offset>", or the path alone for offset 0.
std::string DescribeJobWithOffset(const std::string& path, int64_t offset);
// The activity's own description format when it has one (the script's
// duration), else DescribeJobWithOffset.
std::string DescribeJobForActivity(int32_t activity, const std::string& path, int64_t value);

}  // namespace zuza
