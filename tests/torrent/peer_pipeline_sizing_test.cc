// The request pipeline's size after each received block: the bytes that
// arrived while the block was on its way over its round trip, times the
// queue factor, between the minimum and the maximum queue; and the round
// trip statistics kept beside it. A fake clock gives exact round trips.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/core_lock.h"
#include "files_controller/test_files_controller.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"
#include "torrent/chunk_id.h"
#include "torrent/peer_connection.h"

namespace zuza {
namespace {

class PipelineSizingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_settings_.peer_min_queue.store(kMinQueue);
    main_settings_.peer_max_queue.store(kMaxQueue);
  }

  // A block sent rtt microseconds ago, when the connection had received
  // received_at_send bytes.
  static ChunkID SentAgo(uint64_t rtt, uint64_t length, uint64_t received_at_send) {
    ChunkID chunk{};
    chunk.length = length;
    chunk.sent_at = GetMonotonicMicroseconds() - rtt;
    chunk.received_at_send = received_at_send;
    return chunk;
  }

  static constexpr int32_t kMinQueue = 65536;
  static constexpr int32_t kMaxQueue = 8 * 1024 * 1024;

  // A connection is the core message thread's; the test body stands in for
  // it. First, so it is held until everything below has gone.
  CoreLock core_lock_;
  FakeClock clock_;
  std::shared_ptr<TransferSettings> settings_ = MakeTestFolderSettings();
  // The connections' own record: the process's is never read.
  MainSettings main_settings_;
};

TEST_F(PipelineSizingTest, LimitIsTheSpeedOverTheRoundTripTimesTheFactorWithinTheQueueBounds) {
  struct Case {
    const char* name;
    double factor;
    uint64_t received_before;  // total_received before the block
    uint64_t received_at_send;
    uint64_t rtt;
    uint64_t expected_speed;
    uint64_t expected_limit;
  };
  // speed = (received_before + 16384 - received_at_send) * 1e6 / rtt.
  const std::vector<Case> cases = {
      {"factor applied", 2.0, 83616, 0, 100000, 1000000, 2000000},
      {"only bytes since the send count", 2.0, 183616, 100000, 100000, 1000000, 2000000},
      {"fractional speed and factor floor", 1.5, 0, 0, 3000, 5461333, 8191999},
      {"factor above 20 is taken as 20", 50.0, 83616, 0, 1000000, 100000, 2000000},
      {"factor below 0.1 is taken as 0.1", 0.001, 983616, 0, 1000000, 1000000, 100000},
      {"slow peer gets the minimum queue", 2.0, 0, 0, 1000000, 16384, kMinQueue},
      {"fast peer gets the maximum queue", 2.0, 0, 0, 1, 16384000000, kMaxQueue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(settings_->SetByIndex<double>(kPeerQueueFactor, c.factor));
    PeerConnection connection(settings_, SettingsView(main_settings_));
    connection.total_received = c.received_before;
    ChunkID chunk = SentAgo(c.rtt, 16384, c.received_at_send);
    connection.UpdateSpeed(chunk);
    EXPECT_EQ(connection.total_received, c.received_before + 16384);
    EXPECT_EQ(connection.max_speed, c.expected_speed);
    EXPECT_EQ(connection.min_round_trip, c.rtt);
    EXPECT_EQ(connection.pending_limit, c.expected_limit);
  }
}

TEST_F(PipelineSizingTest, ABlockArrivingInTheSameMicrosecondOnlyCountsItsBytes) {
  PeerConnection connection(settings_, SettingsView(main_settings_));
  connection.pending_limit = 123456;
  ChunkID chunk = SentAgo(0, 16384, 0);
  connection.UpdateSpeed(chunk);
  EXPECT_EQ(connection.total_received, 16384u);
  EXPECT_EQ(connection.pending_limit, 123456u);
  EXPECT_EQ(connection.max_speed, 0u);
  EXPECT_EQ(connection.min_round_trip, 0u);
}

TEST_F(PipelineSizingTest, RoundTripStatisticsFollowTheLargestBlockAndTheFastestSpeed) {
  ASSERT_TRUE(settings_->SetByIndex<double>(kPeerQueueFactor, 2.0));
  PeerConnection connection(settings_, SettingsView(main_settings_));
  const uint64_t block = connection.largest_block;
  struct Step {
    uint64_t length;
    uint64_t rtt;
    uint64_t min_round_trip;
    uint64_t largest_block;
    uint64_t max_speed;
  };
  // Each block is alone on its way (received_at_send = total before it).
  const std::vector<Step> steps = {
      {block, 200000, 200000, block, block * 5},
      {block, 100000, 100000, block, block * 10},
      // Slower: the minimum and the fastest speed stay.
      {block / 2, 400000, 100000, block, block * 10},
      // A longer block starts the minimum again from its own round trip.
      {block * 2, 800000, 800000, block * 2, block * 10},
      {block, 900000, 800000, block * 2, block * 10},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    ChunkID chunk = SentAgo(s.rtt, s.length, connection.total_received);
    connection.UpdateSpeed(chunk);
    EXPECT_EQ(connection.min_round_trip, s.min_round_trip);
    EXPECT_EQ(connection.largest_block, s.largest_block);
    EXPECT_EQ(connection.max_speed, s.max_speed);
  }
}

}  // namespace
}  // namespace zuza
