// The manager's answers to the transfers: its pause and stop sources as
// they change, and the network and identity it is given.

#include "manager/manager_transfer_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "transfer/transfer_host.h"

namespace zuza {

namespace {

TEST(ManagerTransferHostTest, FollowsTheSourcesAsTheyChange) {
  PauseReasons pause;
  PauseReasons stop;
  int32_t network = 0;
  ManagerTransferHost host(pause, stop, nullptr, [&network] { return network; });
  EXPECT_FALSE(host.HasPauseSource());
  EXPECT_FALSE(host.HasStopSource());
  EXPECT_FALSE(host.HasOnlyStopSource(TransferHost::kNetworkStopSource));
  EXPECT_EQ(host.GetNetworkType(), 0);
  EXPECT_EQ(host.GetUserIdentity(), nullptr);

  pause.Add(PauseReasons::kUserSource, 0, nullptr);
  stop.Add(TransferHost::kNetworkStopSource, 0, nullptr);
  network = 3;
  EXPECT_TRUE(host.HasPauseSource());
  EXPECT_TRUE(host.HasStopSource());
  EXPECT_TRUE(host.HasOnlyStopSource(TransferHost::kNetworkStopSource));
  EXPECT_EQ(host.GetNetworkType(), 3);

  stop.Add(PauseReasons::kUserSource, 0, nullptr);
  EXPECT_FALSE(host.HasOnlyStopSource(TransferHost::kNetworkStopSource));

  // Without a network source there is no network.
  ManagerTransferHost unwired(pause, stop, nullptr, nullptr);
  EXPECT_EQ(unwired.GetNetworkType(), 0);
}

}  // namespace

}  // namespace zuza
