// The manager's answers to the transfers: its pause and stop sources as
// they change, the network and identity it is given, and its agent tags.

#include "manager/manager_transfer_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/tag_map.h"
#include "statistics/stat.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

TEST(ManagerTransferHostTest, FollowsTheSourcesAsTheyChange) {
  PauseReasons pause;
  PauseReasons stop;
  int32_t network = 0;
  std::string name = "first";
  TagMap tags;
  ManagerTransferHost host(pause, stop, nullptr, [&network] { return network; }, [&name] { return name; }, tags);
  EXPECT_FALSE(host.HasPauseSource());
  EXPECT_FALSE(host.HasStopSource());
  EXPECT_FALSE(host.HasOnlyStopSource(TransferHost::kNetworkStopSource));
  EXPECT_EQ(host.GetNetworkType(), 0);
  EXPECT_EQ(host.GetUserIdentity(), nullptr);
  EXPECT_EQ(host.GetDeviceName(), "first");
  ASSERT_EQ(host.GetAgentTags(), &tags) << "the tags are the manager's own map, not a copy";

  pause.Add(PauseReasons::kUserSource, 0, nullptr);
  stop.Add(TransferHost::kNetworkStopSource, 0, nullptr);
  network = 3;
  name = "renamed";
  tags.Set(Tag{"location", "office", 1});
  EXPECT_TRUE(host.HasPauseSource());
  EXPECT_TRUE(host.HasStopSource());
  EXPECT_TRUE(host.HasOnlyStopSource(TransferHost::kNetworkStopSource));
  EXPECT_EQ(host.GetNetworkType(), 3);
  EXPECT_EQ(host.GetDeviceName(), "renamed");
  EXPECT_EQ(host.GetAgentTags()->Find("location").value, "office");

  stop.Add(PauseReasons::kUserSource, 0, nullptr);
  EXPECT_FALSE(host.HasOnlyStopSource(TransferHost::kNetworkStopSource));

  // Without a network or name source there is no network and no name.
  ManagerTransferHost unwired(pause, stop, nullptr, nullptr, nullptr, tags);
  EXPECT_EQ(unwired.GetNetworkType(), 0);
  EXPECT_EQ(unwired.GetDeviceName(), "");
}

// A folder shared by invite link is a usage event, queued once the
// manager's usage events are installed.
TEST(ManagerTransferHostTest, SharedFolderEventsQueue) {
  PauseReasons pause;
  PauseReasons stop;
  TagMap tags;
  ManagerTransferHost host(pause, stop, nullptr, nullptr, nullptr, tags);
  host.ReportMasterFolderCreate("link");
  Stat stat;
  host.SetUsageEvents(&stat);
  host.ReportMasterFolderCreate("link");
  ASSERT_EQ(stat.GetQueuedEvents().size(), 1u);
  const Stat::Event& event = stat.GetQueuedEvents()[0];
  EXPECT_EQ(event.category, "vavoMF");
  EXPECT_EQ(event.action, "create");
  EXPECT_EQ(event.fields, (Stat::Fields{{"t", "link"}}));

  for (size_t i = 0; i < Stat::kMaxQueued + 5; ++i) stat.AddEvent("c", std::to_string(i), {});
  ASSERT_EQ(stat.GetQueuedEvents().size(), Stat::kMaxQueued);
  EXPECT_EQ(stat.GetQueuedEvents().front().action, "5");
}

}  // namespace

}  // namespace zuza
