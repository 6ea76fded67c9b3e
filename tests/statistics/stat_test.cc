// The usage events the desktop actions queue: the file-action throttle and
// the share-file events' fields.

#include "statistics/stat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuza {
namespace {

std::vector<std::string> FileActions(const Stat& stat) {
  std::vector<std::string> actions;
  for (const Stat::Event& event : stat.GetQueuedEvents()) {
    if (event.category == "vavoSS" && event.action == "fileAction")
      actions.push_back(event.fields.at(0).second);
  }
  return actions;
}

TEST(StatTest, FileActionsAreReportedAtMostOnceEveryFiveMinutes) {
  Stat stat;
  stat.ReportFileAction("select", 1000);
  stat.ReportFileAction("cancel", 1299);  // 299 s later: dropped
  stat.ReportFileAction("remove", 1300);  // 300 s after the last report
  stat.ReportFileAction("remove all", 1599);
  EXPECT_EQ(FileActions(stat), (std::vector<std::string>{"select", "remove"}));
  ASSERT_EQ(stat.GetQueuedEvents().front().fields.size(), 1u);
  EXPECT_EQ(stat.GetQueuedEvents().front().fields.front().first, "fa");
}

TEST(StatTest, ShareFileEventsCarryTheWayAndTheBulkFlag) {
  Stat stat;
  stat.ReportShareFileSend("os-menu", false);
  stat.ReportShareFileSend("os-menu", true);
  stat.ReportShareFileReceive("os-click");
  const std::vector<Stat::Event>& events = stat.GetQueuedEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].category, "VavoShareFile");
  EXPECT_EQ(events[0].action, "send");
  EXPECT_EQ(events[0].fields, (Stat::Fields{{"way", "os-menu"}, {"blk", "false"}}));
  EXPECT_EQ(events[1].fields, (Stat::Fields{{"way", "os-menu"}, {"blk", "true"}}));
  EXPECT_EQ(events[2].action, "receive");
  EXPECT_EQ(events[2].fields, (Stat::Fields{{"way", "os-click"}}));
}

}  // namespace
}  // namespace zuza
