// Summing transfers' counters into the manager's totals.

#include "transfer/transfer_counters.h"

#include <gtest/gtest.h>

namespace zuza {

namespace {

TransferCounters Source(uint64_t base, uint64_t eta, uint64_t completed, bool connected) {
  TransferCounters c;
  c.download_remaining = base + 1;
  c.upload_remaining = base + 2;
  c.download_speed = static_cast<uint32_t>(base + 3);
  c.upload_speed = static_cast<uint32_t>(base + 4);
  c.download_eta = eta;
  c.upload_eta = eta + 1;
  c.down_transferred = base + 5;
  c.up_transferred = base + 6;
  c.files_downloaded = base + 7;
  c.disconnects = base + 8;
  c.progress_down = base + 9;
  c.upload_total = base + 10;
  c.upload_left = base + 11;
  c.last_vavo_completed = completed;
  c.ever_connected = connected;
  c.connected_peers = static_cast<uint32_t>(base + 12);
  c.synced_peers = static_cast<uint32_t>(base + 13);
  return c;
}

TEST(TransferCountersTest, AccumulateAddsAmountsKeepsMaximaAndLeavesPerTransferFields) {
  TransferCounters total;
  total.progress_down = 77;
  total.upload_total = 88;
  total.upload_left = 99;
  total.Accumulate(Source(100, 500, 100, false));
  total.Accumulate(Source(1000, 30, 50, true));

  EXPECT_EQ(total.download_remaining, 101u + 1001u);
  EXPECT_EQ(total.upload_remaining, 102u + 1002u);
  EXPECT_EQ(total.download_speed, 103u + 1003u);
  EXPECT_EQ(total.upload_speed, 104u + 1004u);
  EXPECT_EQ(total.download_eta, 500u);
  EXPECT_EQ(total.upload_eta, 501u);
  EXPECT_EQ(total.down_transferred, 105u + 1005u);
  EXPECT_EQ(total.up_transferred, 106u + 1006u);
  EXPECT_EQ(total.files_downloaded, 107u + 1007u);
  EXPECT_EQ(total.disconnects, 108u + 1008u);
  EXPECT_EQ(total.last_vavo_completed, 100u) << "the later sync is kept";
  EXPECT_TRUE(total.ever_connected);
  EXPECT_EQ(total.connected_peers, 112u + 1012u);
  EXPECT_EQ(total.synced_peers, 113u + 1013u);
  // One transfer's progress and upload totals mean nothing summed.
  EXPECT_EQ(total.progress_down, 77u);
  EXPECT_EQ(total.upload_total, 88u);
  EXPECT_EQ(total.upload_left, 99u);
}

TEST(TransferCountersTest, MaximaAndConnectedFlagDoNotDependOnOrder) {
  struct Case {
    uint64_t first_eta, second_eta;
    uint64_t first_completed, second_completed;
    bool first_connected, second_connected;
    uint64_t eta;
    uint64_t completed;
    bool connected;
  };
  const Case cases[] = {
      {10, 20, 100, 50, false, true, 20, 100, true},
      {20, 10, 50, 100, true, false, 20, 100, true},
      {0, 0, 0, 0, false, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_eta << " then " << c.second_eta);
    TransferCounters total;
    total.Accumulate(Source(0, c.first_eta, c.first_completed, c.first_connected));
    total.Accumulate(Source(0, c.second_eta, c.second_completed, c.second_connected));
    EXPECT_EQ(total.download_eta, c.eta);
    EXPECT_EQ(total.last_vavo_completed, c.completed);
    EXPECT_EQ(total.ever_connected, c.connected);
  }
}

}  // namespace

}  // namespace zuza
