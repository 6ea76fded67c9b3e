#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "utp3/ack_packet.h"
#include "utp3/config.h"
#include "utp3/incoming_packet_bitmap.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint32_t kNumbers = 1000000;
constexpr uint32_t kShuffleWindow = 2048;
constexpr uint32_t kPacketsPerSample = 10000;
constexpr uint32_t kBatch = 100;
constexpr SequenceNumber kBase = 0xfff00000;

PacketHeader StressHeader(PktType type, SequenceNumber number, uint32_t sample) {
  PacketHeader header;
  header.set_type(type);
  header.set_sequence_number(number);
  if (type == PktType::Data) header.set_sample_number(sample);
  return header;
}

// The receive thread marks a million numbers, shuffled within windows of
// 2,048, in a ring of 66 words (a region of 4,160 numbers), while the ack
// thread makes acknowledgement decisions and reads the rate report. The
// marker often runs out of region: it then commits, which makes the next
// decision due, and tries again until the ack side has passed enough words.
TEST(Utp3IncomingPacketBitmapStressTest, TheLastAckNamesTheHighestNumberAfterConcurrentMarking) {
  SocketConfig config;
  config.max_recv_buf_pkts = 4096;
  IncomingPacketBitmap bitmap(config);

  std::vector<uint32_t> order(kNumbers - 1);
  std::iota(order.begin(), order.end(), 1);
  std::mt19937 random(7);
  for (size_t from = 0; from < order.size(); from += kShuffleWindow) {
    std::shuffle(order.begin() + from, order.begin() + std::min<size_t>(from + kShuffleWindow, order.size()),
                 random);
  }

  std::atomic<bool> marked_all{false};
  std::atomic<int64_t> clock{0};
  std::thread marker_thread([&] {
    BitmapMarker marker(bitmap, clock.fetch_add(1));
    // The batch so far is committed before the next one starts from it.
    auto next_batch = [&] {
      marker = BitmapMarker();
      marker = BitmapMarker(bitmap, clock.fetch_add(1));
    };
    EXPECT_TRUE(marker.Mark(StressHeader(PktType::Syn, kBase, 0)));
    for (size_t i = 0; i < order.size(); ++i) {
      if (i % kBatch == 0) next_batch();
      const PacketHeader header = StressHeader(PktType::Data, kBase + order[i], order[i] / kPacketsPerSample);
      while (!marker.Mark(header)) {
        next_batch();
        sched_yield();
      }
    }
    marker = BitmapMarker();
    marked_all.store(true, std::memory_order_release);
  });

  struct Emitted {
    PktType type;
    SequenceNumber a;
  };
  std::optional<Emitted> last;
  uint64_t decisions = 0;
  uint64_t reports = 0;
  const AckEmitter emit = [&last](PktType type, UserData, UserData, SequenceNumber a, SequenceNumber,
                                  uint64_t) {
    last = Emitted{type, a};
  };
  auto decide = [&] {
    if (bitmap.MakeAcks(clock.fetch_add(1), 0, emit)) ++decisions;
    const RateReport report = bitmap.ReadRateReport();
    if (report.entries[0].packet_count != 0) ++reports;
    for (const RateReportEntry& entry : report.entries) {
      EXPECT_LE(entry.sample_number, kNumbers / kPacketsPerSample);
    }
  };
  std::thread ack_thread([&] {
    while (!marked_all.load(std::memory_order_acquire)) {
      decide();
      sched_yield();
    }
    // The marker's last count is either taken by now or due.
    decide();
  });
  marker_thread.join();
  ack_thread.join();

  ASSERT_TRUE(last);
  EXPECT_EQ(last->type, PktType::Ack);
  EXPECT_EQ(last->a, kBase + kNumbers - 1);
  EXPECT_GT(decisions, 100u);
  EXPECT_GT(reports, 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
