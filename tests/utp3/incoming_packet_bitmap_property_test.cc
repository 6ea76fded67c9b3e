#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "utp3/ack_test_support.h"
#include "utp3/config.h"
#include "utp3/incoming_packet_bitmap.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

struct PropertyCase {
  uint32_t seed;
  SequenceNumber base;
  uint64_t max_recv_buf_pkts;
  uint64_t max_ack_size;
  uint32_t packets;
  // Per mille of packets lost once and resent up to late packets later,
  // and of packets that arrive twice.
  uint32_t lost;
  uint32_t late;
  uint32_t duplicated;
  // Every packet arrives up to this many packets after its turn.
  uint32_t jitter;
};

// The SACK body a maximum acknowledgement size leaves.
size_t ExpectedSackCapacity(uint64_t max_ack_size) {
  if (max_ack_size < 72) return 8;
  return max_ack_size / 8 * 8 - 64;
}

// A sender's packets go out in order: some are lost and resent later, some
// arrive twice, all arrive shuffled by a little. The receiver marks them in
// batches and makes its acknowledgement decision after each batch, and now
// and then once more after a quiet round trip. Every decision's datagrams,
// read back with the receiver's readers, must name exactly the numbers
// still missing below the highest one received, and that highest one.
TEST(Utp3IncomingPacketBitmapPropertyTest, EveryAcknowledgementNamesExactlyTheMissingNumbersBelowTheHighest) {
  const PropertyCase cases[] = {
      {1, 1000, 2000, 1472, 30000, 20, 600, 30, 40},
      {2, 0xffff8000, 2000, 1472, 30000, 100, 900, 100, 100},
      {3, 0, 200000, 96, 20000, 50, 5000, 20, 300},
      {4, 0x7fffff00, 1000, 40, 20000, 30, 400, 10, 20},
      {5, 0xfffffff0, 200000, 1472, 20000, 300, 4000, 300, 1000},
      {6, 12345, 128, 1472, 10000, 0, 0, 0, 60},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 random(c.seed);
    auto per_mille = [&random](uint32_t rate) {
      return std::uniform_int_distribution<uint32_t>(0, 999)(random) < rate;
    };
    auto up_to = [&random](uint32_t most) {
      return std::uniform_int_distribution<uint32_t>(0, most)(random);
    };

    // (arrival time, packet index). The Syn comes first.
    std::vector<std::pair<uint64_t, uint32_t>> arrivals = {{0, 0}};
    for (uint32_t i = 1; i < c.packets; ++i) {
      uint64_t at = uint64_t{i} + 1 + up_to(c.jitter);
      if (per_mille(c.lost)) at += up_to(c.late);
      arrivals.push_back({at, i});
      if (per_mille(c.duplicated)) arrivals.push_back({at + up_to(c.jitter), i});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });

    SocketConfig config;
    config.max_recv_buf_pkts = c.max_recv_buf_pkts;
    IncomingPacketBitmap bitmap(config);
    bitmap.SetMaxAckSize(c.max_ack_size);
    const size_t capacity = ExpectedSackCapacity(c.max_ack_size);
    AckRecorder recorder;
    std::vector<bool> received(c.packets, false);
    std::optional<uint32_t> highest;
    // Every packet before floor has arrived.
    uint32_t floor = 0;
    int64_t now = 0;
    uint64_t decisions = 0;
    uint64_t sacks = 0;

    auto check_decision = [&]() {
      const std::vector<EmittedAck> acks = recorder.Take();
      // The bitmap holds nothing below the word of the first packet
      // missing: checking from two words below is enough.
      const uint32_t checked = floor < 128 ? 0 : floor - 128;
      const std::optional<DecodedAcks> decoded = DecodeAcks(acks, c.base + checked, capacity);
      ASSERT_TRUE(decoded);
      ASSERT_TRUE(highest);
      EXPECT_EQ(decoded->highest, c.base + *highest);
      std::vector<SequenceNumber> missing;
      for (uint32_t i = *highest; i-- > checked;) {
        if (!received[i]) missing.push_back(c.base + i);
      }
      EXPECT_EQ(decoded->missing, missing);
      for (const EmittedAck& ack : acks) {
        EXPECT_LE(ack.datagram.size(), AckPacketSize(RateReport::kSize, capacity));
      }
      ++decisions;
      if (ParsePacket(acks[0].datagram)->type() != PktType::Ack) ++sacks;
    };

    for (size_t next = 0; next < arrivals.size() && !HasFatalFailure();) {
      const size_t batch_end = std::min(arrivals.size(), next + 1 + up_to(31));
      {
        BitmapMarker marker(bitmap, now);
        for (; next < batch_end; ++next) {
          const uint32_t i = arrivals[next].second;
          const PktType type = i == 0 ? PktType::Syn : PktType::Data;
          ASSERT_TRUE(marker.Mark(MakeHeader(type, c.base + i, i / 100))) << i;
          received[i] = true;
          if (!highest || i > *highest) highest = i;
          while (floor < c.packets && received[floor]) ++floor;
        }
      }
      now += 100;
      ASSERT_TRUE(bitmap.MakeAcks(now, 1000, recorder.Emitter()));
      check_decision();
      if (per_mille(50)) {
        now += 1000;
        ASSERT_TRUE(bitmap.MakeAcks(now, 1000, recorder.Emitter()));
        check_decision();
      }
    }
    // The property held over real work: many decisions, many of them SACKs.
    EXPECT_GT(decisions, c.packets / 32);
    if (c.lost + c.jitter > 0) {
      EXPECT_GT(sacks, decisions / 4);
    }
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
