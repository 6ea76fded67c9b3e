// The table of job activity kinds and the format maps of job descriptions.
#include "jobs/job_activity_info.h"

#include <gtest/gtest.h>

#include <iterator>

#include "base/strfmt.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(JobActivityTable, NamesAndTitlesById) {
  const struct {
    int32_t id;
    const char* name;
    const char* title;
  } rows[] = {
      {1, "rescanning", "Scanning files"},
      {2, "deduplication", "Copying local file blocks"},
      {3, "merging_tree", "Merging folder tree"},
      {4, "rechecking_file", "Checking file blocks"},
      {5, "running_script", "Running script"},
      {6, "hashing", "Hashing file"},
      {7, "read_from_disk", "Reading file from disk"},
      {8, "write_to_disk", "Writing file to disk"},
      {9, "transferring", "Transferring"},
      {10, "resource_usage", "Resource usage"},
      {11, "file_attributes", "Processing file attributes"},
      {12, "detect_stuck", "Torrent works too long"},
  };
  ASSERT_EQ(std::size(rows), size_t{kJobActivityCount});
  for (const auto& row : rows) {
    ASSERT_TRUE(IsKnownJobActivity(row.id)) << row.id;
    EXPECT_STREQ(GetJobActivityInfo(row.id).name, row.name);
    EXPECT_STREQ(GetJobActivityInfo(row.id).title, row.title);
    EXPECT_EQ(&GetJobActivityTable()[row.id - 1], &GetJobActivityInfo(row.id));
  }
}

TEST(JobActivityTable, IdsOutsideTheTableHaveNoTexts) {
  CaptureLog log;
  for (int32_t id : {0, 13, -1}) {
    EXPECT_FALSE(IsKnownJobActivity(id)) << id;
    const JobActivityInfo& info = GetJobActivityInfo(id);
    EXPECT_STREQ(info.name, "") << id;
    EXPECT_STREQ(info.title, "") << id;
  }
  EXPECT_EQ(log.Lines().size(), 3u);  // each one a reported caller error
}

TEST(JobActivityTable, FormatMapsHaveOneRowEach) {
  for (int32_t id = 1; id <= kJobActivityCount; ++id) {
    EXPECT_EQ(GetJobProgressFormat(id) != nullptr, id == 5) << id;
    EXPECT_EQ(GetJobPendingFormat(id) != nullptr, id == 9) << id;
  }
  EXPECT_STREQ(GetJobProgressFormat(5), "%s duration: %Ld");
  EXPECT_STREQ(GetJobPendingFormat(9), "in queue: %Z");
  EXPECT_EQ(FormatString(kJobProgressDefaultFormat, "hash", int64_t{4096}), "hash offset: 4096");
  EXPECT_EQ(FormatString(kJobPendingDefaultFormat, int64_t{7}), "pending: 7");
}

}  // namespace

}  // namespace zuza
