// The manager's answers to the transfers: its pause and stop sources as
// they change, the network and identity it is given, and its agent tags.

#include "manager/manager_transfer_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/tag_map.h"
#include "core/recent_peer_list.h"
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
  const Stat::StatEvent& event = *stat.GetQueuedEvents()[0];
  EXPECT_EQ(event.name, "vavoMF");
  EXPECT_EQ(event.action, "create");
  EXPECT_EQ(event.fields.ToJson(), R"({"t":"link"})");

  for (size_t i = 0; i < Stat::kMaxQueued + 5; ++i) stat.AddEvent("c", std::to_string(i), {});
  ASSERT_EQ(stat.GetQueuedEvents().size(), Stat::kMaxQueued);
  EXPECT_EQ(stat.GetQueuedEvents().front()->action, "5");
}

// A member's changed permission is a usage event too; the share
// recipients, the folders' peers and the default folder path are the
// manager's once installed.
TEST(ManagerTransferHostTest, PermissionChangesQueueAndTheSharesQuestionsReachTheManager) {
  PauseReasons pause;
  PauseReasons stop;
  TagMap tags;
  ManagerTransferHost host(pause, stop, nullptr, nullptr, nullptr, tags);
  const std::array<uint8_t, 20> device{0x20, 1};
  host.ReportPermissionChange();
  EXPECT_EQ(host.GetShareRecipients(), nullptr);
  EXPECT_FALSE(host.IsPeerOfAnyFolder(device));
  EXPECT_EQ(host.GetDefaultFolderPath(), "");

  Stat stat;
  RecentPeerList recipients;
  host.SetUsageEvents(&stat);
  host.SetShareRecipients(&recipients);
  host.SetFolderPeerLookup([&](std::span<const uint8_t> id) { return id[1] == 1; });
  host.SetDefaultFolderPathSource([] { return std::string("/srv/shares"); });
  host.ReportPermissionChange();
  ASSERT_EQ(stat.GetQueuedEvents().size(), 1u);
  EXPECT_EQ(stat.GetQueuedEvents()[0]->name, "vavoMF");
  EXPECT_EQ(stat.GetQueuedEvents()[0]->action, "changePermission");
  EXPECT_EQ(stat.GetQueuedEvents()[0]->fields.Size(), 0u);
  EXPECT_EQ(host.GetShareRecipients(), &recipients);
  EXPECT_TRUE(host.IsPeerOfAnyFolder(device));
  EXPECT_FALSE(host.IsPeerOfAnyFolder(std::array<uint8_t, 20>{0x20, 2}));
  EXPECT_EQ(host.GetDefaultFolderPath(), "/srv/shares");
}

}  // namespace

}  // namespace zuza
