#include "utp3/send_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zuza {

namespace Utp3 {

namespace {

TEST(Utp3SendTimelineTest, TheLimitDoublesOnThePushThatFindsItFullUpToTheLargestWhereTheOldestGoes) {
  SendTimeline timeline(0);
  EXPECT_EQ(timeline.limit(), 10u);
  EXPECT_EQ(timeline.min_capacity(), 10u);
  // Entry i is the batch of sequence i, due at time i.
  uint32_t pushed = 0;
  for (; pushed < 10; ++pushed) timeline.Push(pushed, pushed);
  EXPECT_EQ(timeline.limit(), 10u);
  timeline.Push(pushed, pushed);
  ++pushed;
  EXPECT_EQ(timeline.limit(), 20u);
  EXPECT_EQ(timeline.min_capacity(), 20u);
  EXPECT_EQ(timeline.size(), 11u);

  const std::vector<uint64_t> limits = {20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240, 20480, 40960, 81920, 163840, 200000};
  std::vector<uint64_t> seen;
  for (; pushed < SendTimeline::kMaximumLimit; ++pushed) {
    timeline.Push(pushed, pushed);
    if (seen.empty() || seen.back() != timeline.limit()) seen.push_back(timeline.limit());
  }
  EXPECT_EQ(seen, limits);
  EXPECT_EQ(timeline.size(), SendTimeline::kMaximumLimit);
  EXPECT_EQ(timeline.FirstPending(-1)->first, 0u);

  timeline.Push(pushed, pushed);
  EXPECT_EQ(timeline.size(), SendTimeline::kMaximumLimit);
  EXPECT_EQ(timeline.limit(), SendTimeline::kMaximumLimit);
  ASSERT_TRUE(timeline.FirstPending(-1).has_value());
  EXPECT_EQ(timeline.FirstPending(-1)->first, 1u);
  EXPECT_EQ(timeline.FirstPending(-1)->last, pushed);
}

struct Batch {
  int64_t deadline_us;
  uint32_t last_seq;
};

struct TimelineCase {
  const char* name;
  uint32_t first_seq;
  std::vector<Batch> batches;
  // Advanced past this sequence number first, when set.
  std::optional<uint32_t> advance;
  int64_t now_us;
  std::optional<SendTimeline::Pending> pending;
  uint64_t size;
};

TEST(Utp3SendTimelineTest, AdvanceTrimsTheBatchesAndFirstPendingFindsTheOldestOneStillDue) {
  // Batches 100-104 due at 1000, 105-109 at 3000, 110-114 at 2000.
  const std::vector<Batch> three = {{1000, 104}, {3000, 109}, {2000, 114}};
  const TimelineCase cases[] = {
      {"all due", 100, three, std::nullopt, 500, SendTimeline::Pending{100, 114}, 3},
      {"the first expired", 100, three, std::nullopt, 1000, SendTimeline::Pending{105, 114}, 3},
      {"a later deadline keeps an earlier one pending", 100, three, std::nullopt, 2500,
       SendTimeline::Pending{105, 114}, 3},
      {"none due", 100, three, std::nullopt, 3000, std::nullopt, 3},
      {"nothing pushed", 100, {}, std::nullopt, 0, std::nullopt, 0},
      {"advance within a batch drops the older ones", 100, three, 107, 0, SendTimeline::Pending{108, 114}, 2},
      {"advance to a batch's end drops it", 100, three, 109, 0, SendTimeline::Pending{110, 114}, 1},
      {"advance to the newest sequence drops all", 100, three, 114, 0, std::nullopt, 0},
      {"advance past every batch drops all", 100, three, 120, 0, std::nullopt, 0},
      // A packet older than every batch went out again: the batches after
      // it are still due.
      {"advance before every batch keeps them", 100, three, 99, 0, SendTimeline::Pending{100, 114}, 3},
      {"an empty newest batch starts after the last handed out", 100, {{1000, 104}, {2000, 104}}, std::nullopt, 0,
       SendTimeline::Pending{100, 105}, 2},
      {"batches across the wrap", 0xFFFFFFFEu, {{1000, 1}, {2000, 5}}, 0xFFFFFFFFu, 0,
       SendTimeline::Pending{0, 5}, 2},
      {"advance to the wrap's last sequence", 0xFFFFFFFEu, {{1000, 1}, {2000, 5}}, 1, 0,
       SendTimeline::Pending{2, 5}, 1},
  };
  for (const TimelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    SendTimeline timeline(c.first_seq);
    for (const Batch& batch : c.batches) timeline.Push(batch.deadline_us, batch.last_seq);
    if (c.advance) timeline.Advance(*c.advance);
    EXPECT_EQ(timeline.size(), c.size);
    const std::optional<SendTimeline::Pending> pending = timeline.FirstPending(c.now_us);
    ASSERT_EQ(pending.has_value(), c.pending.has_value());
    if (pending) {
      EXPECT_EQ(pending->first, c.pending->first);
      EXPECT_EQ(pending->last, c.pending->last);
    }
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
