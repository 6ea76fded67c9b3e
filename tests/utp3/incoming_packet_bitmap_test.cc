#include "utp3/incoming_packet_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "utp3/ack_test_support.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr int64_t kRtt = 1000;

std::string DumpedHoles(IncomingPacketBitmap& bitmap) {
  std::ostringstream out;
  bitmap.DumpHoles(out);
  return out.str();
}

// The numbers the bitmap's region holds past its base: one word less than
// the ring.
uint64_t RegionSize(const SocketConfig& config) {
  return ((config.max_recv_buf_pkts + 128) / 64 - 1) * 64;
}

TEST(Utp3IncomingPacketBitmapTest, NothingIsMarkedBeforeTheHandshakeAndTheFirstSynIsAcknowledgedAlone) {
  const struct {
    PktType type;
    SequenceNumber number;
  } cases[] = {{PktType::Syn, 0x01020304}, {PktType::SynAck, 0}, {PktType::Syn, 0xffffffff}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    IncomingPacketBitmap bitmap(kDefaultSocketConfig);
    AckRecorder recorder;
    {
      BitmapMarker marker(bitmap, 1000);
      EXPECT_FALSE(marker.Mark(MakeHeader(PktType::Data, c.number + 1)));
      EXPECT_FALSE(marker.Mark(MakeHeader(PktType::Fin, c.number + 2)));
    }
    // Nothing was counted, so nothing is due.
    EXPECT_FALSE(bitmap.MakeAcks(2000, kRtt, recorder.Emitter()));
    {
      BitmapMarker marker(bitmap, 3000);
      EXPECT_TRUE(marker.Mark(MakeHeader(c.type, c.number)));
    }
    EXPECT_TRUE(bitmap.MakeAcks(4000, kRtt, recorder.Emitter()));
    const std::vector<EmittedAck> acks = recorder.Take();
    ASSERT_EQ(acks.size(), 1u);
    const std::optional<ParsedPacket> ack = ParsePacket(acks[0].datagram);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type(), PktType::Ack);
    EXPECT_EQ(ack->header.a(), c.number);
    EXPECT_EQ(ack->header.sequence_number(), 0u);
    EXPECT_EQ(ack->body1.size(), RateReport::kSize);
    EXPECT_TRUE(ack->body2.empty());
    EXPECT_EQ(acks[0].datagram.size(), 64u);
  }
}

TEST(Utp3IncomingPacketBitmapTest, AHoleBelowTheHighestNumberGivesASackOfTheMissingOffsets) {
  IncomingPacketBitmap bitmap(kDefaultSocketConfig);
  AckRecorder recorder;
  const SequenceNumber base = 0x01020300;
  {
    BitmapMarker marker(bitmap, 1000);
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Syn, base)));
    for (SequenceNumber n = base + 1; n <= base + 9; ++n)
      ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, n, 7)));
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, base + 12, 7)));
  }
  EXPECT_TRUE(bitmap.MakeAcks(2000, kRtt, recorder.Emitter()));
  const std::vector<EmittedAck> acks = recorder.Take();
  ASSERT_EQ(acks.size(), 1u);
  // SackRunsLast, connection 0x1234, B 0, L 2, E 48, A base + 12; one
  // sample so far, so a report of zeros; offsets 1 and 2 (base + 11 and
  // base + 10) missing: one byte 0x06.
  const ByteVector expected =
      HexBytes("c8 00 3412 00000000 0200 3000 0c030201" + std::string(96, '0') + "01 06");
  EXPECT_EQ(acks[0].datagram, expected);
  EXPECT_EQ(acks[0].datagram.size(), 66u);
  EXPECT_EQ(DumpedHoles(bitmap), " holes=2 drop=0");
  EXPECT_EQ(DumpedHoles(bitmap), " holes=0 drop=0");
}

TEST(Utp3IncomingPacketBitmapTest, AnAcknowledgementIsRepeatedOneRoundTripLaterAsOftenAsConfigured) {
  const struct {
    uint64_t repeat_times;
    std::vector<int64_t> emitted;
  } cases[] = {
      {1, {0, 1000}},
      {0, {0}},
      {3, {0, 1000, 2000, 3000}},
  };
  const std::vector<int64_t> decisions = {0, 999, 1000, 1999, 2000, 3000, 3999, 10000};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repeat_times);
    SocketConfig config;
    config.ack_repeat_times = c.repeat_times;
    IncomingPacketBitmap bitmap(config);
    AckRecorder recorder;
    {
      BitmapMarker marker(bitmap, 0);
      ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Syn, 500)));
    }
    std::vector<int64_t> emitted;
    for (int64_t now : decisions) {
      const bool any = bitmap.MakeAcks(now, kRtt, recorder.Emitter());
      const std::vector<EmittedAck> acks = recorder.Take();
      EXPECT_EQ(any, !acks.empty());
      if (acks.empty()) continue;
      emitted.push_back(now);
      ASSERT_EQ(acks.size(), 1u);
      // Every due decision is counted, and its packets carry the count.
      EXPECT_EQ(acks[0].ack_rounds, emitted.size());
      EXPECT_EQ(ParsePacket(acks[0].datagram)->header.a(), 500u);
    }
    EXPECT_EQ(emitted, c.emitted);

    // A new packet makes the next decision due at once, repeats and all.
    {
      BitmapMarker marker(bitmap, 20000);
      ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, 501)));
    }
    EXPECT_TRUE(bitmap.MakeAcks(20000, kRtt, recorder.Emitter()));
    EXPECT_EQ(bitmap.MakeAcks(21000, kRtt, recorder.Emitter()), c.repeat_times > 0);
    const std::vector<EmittedAck> acks = recorder.Take();
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(ParsePacket(acks[0].datagram)->header.a(), 501u);
    EXPECT_EQ(acks[0].ack_rounds, emitted.size() + 1);
  }
}

TEST(Utp3IncomingPacketBitmapTest, TheRateReportFollowsTheSampleRunsOfEachBatchAndGoesWithEveryAck) {
  IncomingPacketBitmap bitmap(kDefaultSocketConfig);
  AckRecorder recorder;
  auto ack_report = [&](int64_t now) {
    EXPECT_TRUE(bitmap.MakeAcks(now, kRtt, recorder.Emitter()));
    const std::vector<EmittedAck> acks = recorder.Take();
    EXPECT_EQ(acks.size(), 1u);
    const RateReport report = RateReport::Read(ParsePacket(acks.at(0).datagram)->body1);
    EXPECT_EQ(report, bitmap.ReadRateReport());
    return report;
  };

  {
    BitmapMarker marker(bitmap, 1000000);
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Syn, 100)));
    for (SequenceNumber n = 101; n <= 103; ++n) ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, n, 0)));
  }
  // One sample: nothing to report yet.
  EXPECT_EQ(ack_report(1000000), RateReport());

  {
    BitmapMarker marker(bitmap, 1500000);
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, 104, 0)));
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, 105, 0)));
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, 106, 1)));
  }
  // Sample 0: 5 packets over half a second; sample 1 still arriving.
  const RateReport two_samples{{{{1, 0, 1}, {0, 10, 5}, {}, {}}}};
  EXPECT_EQ(ack_report(1500000), two_samples);

  {
    // A batch without data packets leaves the samples as they were,
    // sample 0's last arrival included.
    BitmapMarker marker(bitmap, 3000000);
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Fin, 107)));
  }
  EXPECT_EQ(ack_report(3000000), two_samples);

  {
    // A data packet the socket does not keep counts for its sample and
    // makes an acknowledgement due, without a bit.
    BitmapMarker marker(bitmap, 3500000);
    marker.CountOnly(MakeHeader(PktType::Data, 110, 1));
  }
  EXPECT_TRUE(bitmap.MakeAcks(3500000, kRtt, recorder.Emitter()));
  const std::vector<EmittedAck> acks = recorder.Take();
  ASSERT_EQ(acks.size(), 1u);
  const std::optional<ParsedPacket> ack = ParsePacket(acks[0].datagram);
  EXPECT_EQ(ack->type(), PktType::Ack);
  EXPECT_EQ(ack->header.a(), 107u);
  EXPECT_EQ(RateReport::Read(ack->body1), (RateReport{{{{1, 0, 2}, {0, 10, 5}, {}, {}}}}));
}

TEST(Utp3IncomingPacketBitmapTest, ASackTooLongForOnePacketIsSentInPiecesWithTheReportInTheFirstOnly) {
  // Missing: offset 8j + 1 + (j mod 2) for bytes j = 0 to 1599, patterns
  // 0x02 and 0x04 in turn, one pair per byte. 1,408 body bytes hold 704
  // pairs.
  IncomingPacketBitmap bitmap(kDefaultSocketConfig);
  AckRecorder recorder;
  const SequenceNumber base = 0xfffff000;
  const SequenceNumber high = base + 12800;
  auto is_missing = [](uint32_t offset) { return offset < 8 * 1600 && offset % 8 == 1 + offset / 8 % 2; };
  std::vector<SequenceNumber> missing;
  for (uint32_t j = 0; j < 1600; ++j) missing.push_back(high - (8 * j + 1 + j % 2));
  {
    BitmapMarker marker(bitmap, 1000);
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Syn, base)));
    for (SequenceNumber n = base + 1; n != high + 1; ++n) {
      if (!is_missing(high - n)) {
        ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, n)));
      }
    }
  }
  EXPECT_TRUE(bitmap.MakeAcks(2000, kRtt, recorder.Emitter()));
  const std::vector<EmittedAck> acks = recorder.Take();
  std::vector<PktType> types;
  std::vector<size_t> sizes;
  for (const EmittedAck& ack : acks) {
    const std::optional<ParsedPacket> packet = ParsePacket(ack.datagram);
    ASSERT_TRUE(packet);
    types.push_back(packet->type());
    sizes.push_back(packet->body2.size());
    EXPECT_LE(ack.datagram.size(), 1472u);
  }
  EXPECT_EQ(types, (std::vector<PktType>{PktType::SackRuns, PktType::SackRuns, PktType::SackRunsLast}));
  EXPECT_EQ(sizes, (std::vector<size_t>{1408, 1408, 384}));
  const std::optional<DecodedAcks> decoded = DecodeAcks(acks, base, 1408);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->highest, high);
  EXPECT_EQ(decoded->missing, missing);
  EXPECT_EQ(DumpedHoles(bitmap), " holes=1600 drop=0");
}

TEST(Utp3IncomingPacketBitmapTest, NumbersFarAheadAreRefusedAndNumbersBehindAreOldNews) {
  SocketConfig tiny;
  tiny.max_recv_buf_pkts = 0;  // two words: a region of 64 numbers
  for (const SocketConfig& config : {tiny, SocketConfig()}) {
    const uint64_t region = RegionSize(config);
    SCOPED_TRACE(region);
    const struct {
      uint32_t ahead;
      bool marked;
    } cases[] = {
        {static_cast<uint32_t>(region - 1), true},
        {static_cast<uint32_t>(region), false},
        {0x7fffffff, false},
        {0x80000000, false},  // half the circle: after as much as before
        {0x80000001, true},   // 2^31 - 1 behind
        {0xffffffff, true},   // just behind
    };
    IncomingPacketBitmap bitmap(config);
    AckRecorder recorder;
    const SequenceNumber base = 0x90000000;
    {
      BitmapMarker marker(bitmap, 1000);
      ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Syn, base)));
      for (const auto& c : cases) {
        EXPECT_EQ(marker.Mark(MakeHeader(PktType::Data, base + c.ahead)), c.marked) << c.ahead;
      }
    }
    // Only the base and the last number of the region are marked.
    EXPECT_TRUE(bitmap.MakeAcks(2000, kRtt, recorder.Emitter()));
    const std::optional<DecodedAcks> decoded = DecodeAcks(recorder.Take(), base, 1408);
    ASSERT_TRUE(decoded);
    const SequenceNumber last = base + static_cast<SequenceNumber>(region - 1);
    EXPECT_EQ(decoded->highest, last);
    std::vector<SequenceNumber> between;
    for (SequenceNumber n = last - 1; n != base; --n) between.push_back(n);
    EXPECT_EQ(decoded->missing, between);
    EXPECT_EQ(DumpedHoles(bitmap), " holes=" + std::to_string(region - 2) + " drop=3");
  }
}

TEST(Utp3IncomingPacketBitmapTest, ARingOfTwoWordsGoesRoundAsTheAcknowledgementsPassItsWords) {
  SocketConfig config;
  config.max_recv_buf_pkts = 0;
  IncomingPacketBitmap bitmap(config);
  AckRecorder recorder;
  const SequenceNumber base = 0xffffff80;
  int64_t now = 0;
  auto ack = [&]() -> SequenceNumber {
    now += 10;
    EXPECT_TRUE(bitmap.MakeAcks(now, kRtt, recorder.Emitter()));
    const std::vector<EmittedAck> acks = recorder.Take();
    EXPECT_EQ(acks.size(), 1u);
    const std::optional<ParsedPacket> packet = ParsePacket(acks.at(0).datagram);
    EXPECT_EQ(packet->type(), PktType::Ack);
    return packet->header.a();
  };
  {
    BitmapMarker marker(bitmap, now);
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Syn, base)));
  }
  for (SequenceNumber word = base; word != base + 64 * 8; word += 64) {
    SCOPED_TRACE(word - base);
    {
      BitmapMarker marker(bitmap, now);
      for (SequenceNumber n = word + 1; n != word + 64; ++n)
        ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, n)));
      // The region is the one word: the next one waits for the ack side.
      EXPECT_FALSE(marker.Mark(MakeHeader(PktType::Data, word + 64)));
    }
    EXPECT_EQ(ack(), word + 63);
    {
      // A resent packet while the ack side has passed every word: still
      // acknowledged.
      BitmapMarker marker(bitmap, now);
      ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, word + 63)));
    }
    EXPECT_EQ(ack(), word + 63);
    {
      BitmapMarker marker(bitmap, now);
      ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, word + 64)));
    }
    EXPECT_EQ(ack(), word + 64);
  }
  EXPECT_EQ(DumpedHoles(bitmap), " holes=0 drop=8");
}

TEST(Utp3IncomingPacketBitmapTest, AMarkerCommitsOnceWhenReplacedByAnotherSocketsOrDestroyed) {
  IncomingPacketBitmap first(kDefaultSocketConfig);
  IncomingPacketBitmap second(kDefaultSocketConfig);
  AckRecorder recorder;
  BitmapMarker marker(first, 0);
  ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Syn, 7)));
  BitmapMarker moved(std::move(marker));
  ASSERT_TRUE(moved.Mark(MakeHeader(PktType::Data, 8, 1)));
  ASSERT_TRUE(moved.Mark(MakeHeader(PktType::Data, 9, 2)));
  // The batch moves on to another socket: the first one's is committed.
  moved = BitmapMarker(second, 10);
  EXPECT_TRUE(first.MakeAcks(10, kRtt, recorder.Emitter()));
  ASSERT_TRUE(moved.Mark(MakeHeader(PktType::SynAck, 70)));
  moved = BitmapMarker();
  EXPECT_TRUE(second.MakeAcks(20, kRtt, recorder.Emitter()));
  {
    // Destroying the emptied markers commits nothing more.
    BitmapMarker gone(std::move(moved));
  }
  const std::vector<EmittedAck> acks = recorder.Take();
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(ParsePacket(acks[0].datagram)->header.a(), 9u);
  EXPECT_EQ(ParsePacket(acks[1].datagram)->header.a(), 70u);
  // One packet of each sample, counted once.
  EXPECT_EQ(first.ReadRateReport(), (RateReport{{{{2, 0, 1}, {1, 0xffffffff, 1}, {}, {}}}}));
  EXPECT_FALSE(first.MakeAcks(30, kRtt, recorder.Emitter()));
  EXPECT_FALSE(second.MakeAcks(40, kRtt, recorder.Emitter()));
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
