// The pieces of the agent's reports that need no console: the reduction of
// a report to what changed, the volumes of the resources report, the texts
// of file warnings and the traffic figures of a share.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "files/drive_info.h"
#include "management_agent/agent_reports.h"
#include "support/json_dict.h"
#include "management_agent/report_diff.h"
#include "management_agent/share_status.h"
#include "transfer/transfer_counters.h"

namespace zuza {
namespace {

struct DiffCase {
  const char* name;
  const char* remembered;
  const char* report;
  bool skip_shares;
  const char* delta;             // what is reported
  const char* remembered_after;  // what is remembered then
};

TEST(DiffReportDictTest, OnlyWhatChangedIsReportedAndRemembered) {
  const DiffCase cases[] = {
      {"first report is whole", "{}", R"({"a":1,"n":{"x":1}})", false, R"({"a":1,"n":{"x":1}})",
       R"({"a":1,"n":{"x":1}})"},
      {"nested change carries only the member", R"({"a":1,"n":{"x":1,"y":2}})",
       R"({"a":1,"n":{"x":1,"y":3}})", false, R"({"n":{"y":3}})", R"({"a":1,"n":{"x":1,"y":3}})"},
      {"unchanged nested dictionary is left out", R"({"a":1,"n":{"x":1}})", R"({"a":1,"n":{"x":1}})", false,
       "{}", R"({"a":1,"n":{"x":1}})"},
      {"a list is compared whole", R"({"v":[{"f":1},{"f":2}]})", R"({"v":[{"f":1},{"f":3}]})", false,
       R"({"v":[{"f":1},{"f":3}]})", R"({"v":[{"f":1},{"f":3}]})"},
      {"a type change is reported", R"({"t":1,"d":{"x":1}})", R"({"t":"1","d":[1]})", false,
       R"({"d":[1],"t":"1"})", R"({"d":[1],"t":"1"})"},
      {"removed keys are neither reported nor forgotten", R"({"a":1,"gone":2,"n":{"x":1,"y":1}})",
       R"({"a":1,"n":{"x":1}})", false, "{}", R"({"a":1,"gone":2,"n":{"x":1,"y":1}})"},
      {"a new key is reported", R"({"a":1})", R"({"a":1,"b":{"c":2}})", false, R"({"b":{"c":2}})",
       R"({"a":1,"b":{"c":2}})"},
      {"skipped keys are the caller's", R"({"a":1,"shares":[1]})", R"({"a":2,"shares":[2]})", true,
       R"({"a":2})", R"({"a":2,"shares":[1]})"},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    BencodedDict remembered = JsonDict(c.remembered);
    BencodedDict delta;
    const bool changed = c.skip_shares ? DiffReportDict(remembered, JsonDict(c.report), delta, {"shares"})
                                       : DiffReportDict(remembered, JsonDict(c.report), delta);
    EXPECT_EQ(delta.ToJson(), JsonDict(c.delta).ToJson());
    EXPECT_EQ(changed, delta.Size() != 0);
    EXPECT_EQ(remembered.ToJson(), JsonDict(c.remembered_after).ToJson());
  }
}

TEST(DiffReportDictTest, AChangeIsSentOnceAndAgainOnlyWhenItChangesAgain) {
  BencodedDict remembered;
  for (const char* report : {R"({"t":1})", R"({"t":"x"})"}) {
    BencodedDict delta;
    EXPECT_TRUE(DiffReportDict(remembered, JsonDict(report), delta)) << report;
    EXPECT_EQ(delta.ToJson(), JsonDict(report).ToJson());
    BencodedDict again;
    EXPECT_FALSE(DiffReportDict(remembered, JsonDict(report), again)) << report;
    EXPECT_EQ(again.Size(), 0u);
  }
}

TEST(AgentResourcesTest, VolumesReportUnknownSizesAsTheLargestNumber) {
  std::vector<DriveInfo> drives(2);
  drives[0] = DriveInfo{DriveType::kNonRotational, 2049, 2049, 1000, 400, "/data"};
  drives[1] = DriveInfo{DriveType::kCloud, (int64_t{1} << 50) + 1, -1, -1, -7, "/cloud"};
  BencodedList volumes;
  WriteVolumes(volumes, drives);
  ASSERT_EQ(volumes.Size(), 2u);
  EXPECT_EQ(volumes.GetDictConst(0)->ToJson(),
            R"({"free":400,"id":2049,"path":"/data","total":1000,"type":2})");
  const BencodedDict* cloud = volumes.GetDictConst(1);
  EXPECT_EQ(cloud->GetInt64("free"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(cloud->GetInt64("total"), 9223372036854775807);
  EXPECT_EQ(cloud->GetInt64("type"), 4);
  EXPECT_EQ(cloud->GetInt64("id"), (int64_t{1} << 50) + 1);
}

TEST(AgentResourcesTest, TheReportHasEveryKeyEvenWithoutAManager) {
  const BencodedDict report = BuildResourcesReport();
  for (const char* key : {"total_memory", "free_memory", "process_used_memory", "cpu_load",
                          "process_cpu_load", "disk_load", "uptime", "volumes"}) {
    EXPECT_NE(report.Find(key), nullptr) << key;
  }
  EXPECT_GT(report.GetInt64("total_memory"), 0);
  EXPECT_EQ(report.Size(), 8u);
}

TEST(ShareStatusTest, FileWarningTextsNameTheFirstFileAndCountTheOthers) {
  const char* one = "File '%s' is locked";
  const char* several = "File '%s' and %d more files are locked";
  EXPECT_EQ(FormatFileWarning(0, "a.txt", one, several), std::nullopt);
  EXPECT_EQ(FormatFileWarning(1, "dir/a.txt", one, several), "File 'dir/a.txt' is locked");
  EXPECT_EQ(FormatFileWarning(3, "dir/a.txt", one, several), "File 'dir/a.txt' and 2 more files are locked");
}

TEST(ShareStatusTest, TrafficFiguresAreGroupedByDirection) {
  TransferCounters counters;
  counters.download_remaining = 1;
  counters.upload_remaining = 2;
  counters.download_speed = 3;
  counters.upload_speed = 4;
  counters.download_eta = 5;
  counters.upload_eta = 6;
  counters.down_transferred = 7;
  counters.up_transferred = 8;
  counters.files_downloaded = 9;
  counters.disconnects = 10;
  counters.connected_peers = 11;
  counters.synced_peers = 12;
  BencodedDict dict;
  WriteTransferStats(dict, counters);
  EXPECT_EQ(dict.ToJson(),
            R"({"activeConnections":12,"connections":11,"diff":{"down":1,"up":2},"eta":{"down":5,"up":6},)"
            R"("speed":{"disconnects":10,"down":3,"up":4},"transferred":{"down":7,"files_down":9,"up":8}})");
  // Every figure is a 64-bit number, whatever its width in the counters.
  EXPECT_EQ(dict.Find("connections")->type(), kBencInt64);
  EXPECT_EQ(dict.GetDictConst("speed")->Find("down")->type(), kBencInt64);
}

}  // namespace
}  // namespace zuza
