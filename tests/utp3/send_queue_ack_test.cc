#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"
#include "utp3/send_queue.h"
#include "utp3/send_queue_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

struct AckCase {
  const char* name;
  SequenceNumber initial_seq;
  uint64_t packets;
  PktType type;
  SequenceNumber b;
  SequenceNumber a;
  std::vector<uint8_t> body2;
  // The ring afterwards, one letter per packet (see QueueUnderTest::States).
  std::string states;
  uint64_t samples;
};

TEST(Utp3SendQueueAckTest, EachKindMarksOrReleasesExactlyThePacketsItsRangeAndMissingSetName) {
  const std::vector<uint8_t> none;
  const AckCase cases[] = {
      {"an Ack below every packet", 100, 4, PktType::Ack, 0, 99, none, "FFFF", 0},
      {"an Ack in the middle", 100, 4, PktType::Ack, 0, 101, none, "FF", 1},
      {"an Ack of the last packet", 100, 4, PktType::Ack, 0, 103, none, "", 1},
      {"an Ack across the wrap", 0xFFFFFFFEu, 4, PktType::Ack, 0, 0, none, "F", 1},
      {"a range across the wrap", 0xFFFFFFFCu, 8, PktType::SackRuns, 0xFFFFFFFEu, 1, {0, 0}, "FFAAAAFF", 1},
      {"a bit set with bit 0", 100, 4, PktType::SackBitmap, 100, 103, {1, 0, 0, 0, 0, 0, 0, 0}, "AAAL", 1},
      {"a bit set's partial word counts for distance 0 only", 100, 4, PktType::SackBitmap, 100, 103, {3, 0, 0},
       "AAAL", 1},
      {"an empty bit set", 100, 4, PktType::SackBitmap, 100, 103, none, "AAAA", 1},
      {"runs (0, 0)", 100, 4, PktType::SackRuns, 100, 103, {0, 0}, "AAAA", 1},
      {"runs (2, 0) (1, 0x01)", 100, 20, PktType::SackRuns, 100, 119, {2, 0, 1, 0x01}, "AAALAAAAAAAAAAAAAAAA",
       1},
      {"runs (0, 0xFF) repeat without end", 100, 4, PktType::SackRuns, 100, 103, {0, 0xFF}, "LLLL", 0},
      {"a run list shorter than the range", 100, 12, PktType::SackRuns, 100, 111, {1, 0x81}, "AAAALAAAAAAL", 1},
      {"an odd last byte of runs is ignored", 100, 4, PktType::SackRuns, 100, 103, {1, 0x02, 0}, "AALA", 1},
      {"a Bloom filter of zeros", 100, 4, PktType::SackBloom, 100, 103, {0, 0, 0, 0, 0, 0, 0, 0}, "AAAA", 1},
      {"a Bloom filter with bit 0", 100, 4, PktType::SackBloom, 100, 103, {1, 0, 0, 0, 0, 0, 0, 0}, "AAAL", 1},
      {"an empty Bloom filter", 100, 4, PktType::SackBloom, 100, 103, none, "AAAA", 1},
      {"a range below the ring", 100, 4, PktType::SackRuns, 50, 60, {0, 0}, "FFFF", 0},
      {"a range within the ring", 100, 6, PktType::SackRuns, 101, 103, {0, 0}, "FAAAFF", 1},
      {"a low end after the high end", 100, 4, PktType::SackRuns, 103, 101, {0, 0}, "FFFF", 0},
      {"the last piece runs from the head, whatever its low end", 100, 4, PktType::SackRunsLast, 102, 103,
       {1, 0x04}, "ALAA", 1},
      {"a Reset", 100, 4, PktType::Reset, 0, 0, none, "", 0},
      {"a Data packet is no acknowledgement", 100, 4, PktType::Data, 0, 0, none, "FFFF", 0},
  };
  for (const AckCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketConfig config;
    config.initial_seq = c.initial_seq;
    QueueUnderTest q(config);
    ASSERT_EQ(q.Queue(c.packets), c.packets);
    q.HandOut(0, c.packets);
    q.Ack(30000, AckDatagram(c.type, c.b, c.a, c.body2));
    EXPECT_EQ(q.States(), c.states);
    EXPECT_EQ(q.queue.in_flight(), static_cast<uint64_t>(std::count(c.states.begin(), c.states.end(), 'F')));
    EXPECT_EQ(q.Samples(), c.samples);
    // Marks and releases keep the order of what is left.
    const std::vector<SequenceNumber> sequences = q.Sequences();
    for (size_t i = 1; i < sequences.size(); ++i) EXPECT_TRUE(SequenceIsAfter(sequences[i], sequences[i - 1]));
  }
}

TEST(Utp3SendQueueAckTest, ADatagramShorterThanItsHeaderAnnouncesChangesNothing) {
  QueueUnderTest q;
  ASSERT_EQ(q.Queue(4), 4u);
  q.HandOut(0, 4);
  const uint8_t missing_none[] = {0, 0};
  ByteVector datagram = AckDatagram(PktType::SackRuns, 0, 3, missing_none);
  datagram.pop_back();
  q.Ack(30000, datagram);
  q.Ack(30000, {});
  EXPECT_EQ(q.States(), "FFFF");
  // A Reset of an empty ring changes nothing either.
  q.queue.ReleaseAll(40000);
  q.Ack(50000, AckDatagram(PktType::Reset, 0, 0));
  EXPECT_EQ(q.States(), "");
  EXPECT_EQ(q.queue.in_flight(), 0u);
}

RateReport ReportAt(uint32_t rate) {
  RateReport report;
  report.entries[0] = {0, rate, 1};
  return report;
}

std::string EstimatorDump(const RateEstimator& estimator) {
  std::ostringstream out;
  estimator.Dump(out);
  return out.str();
}

TEST(Utp3SendQueueAckTest, RepeatedAndOlderAcknowledgementsOnlyMarkWhatIsStillInFlight) {
  QueueUnderTest q;
  ASSERT_EQ(q.Queue(4), 4u);
  q.HandOut(0, 4);
  // 1 is missing.
  const uint8_t missing_1[] = {1, 0x04};
  q.Ack(10000, AckDatagram(PktType::SackRuns, 0, 3, missing_1, ReportAt(11)));
  ASSERT_EQ(q.States(), "ALAA");
  EXPECT_EQ(q.queue.in_flight(), 0u);
  EXPECT_EQ(q.Samples(), 1u);
  EXPECT_NE(EstimatorDump(q.estimator).find(",11 "), std::string::npos);
  EXPECT_EQ(q.queue.highest_sacked(), 3u);

  // The same acknowledgement again: nothing left to change, no sample; its
  // rate report still reaches the estimator.
  q.Ack(20000, AckDatagram(PktType::SackRuns, 0, 3, missing_1, ReportAt(22)));
  EXPECT_EQ(q.States(), "ALAA");
  EXPECT_EQ(q.queue.in_flight(), 0u);
  EXPECT_EQ(q.Samples(), 1u);
  EXPECT_NE(EstimatorDump(q.estimator).find(",22 "), std::string::npos);
  const std::string dump = q.Dump();
  EXPECT_EQ(dump.substr(0, dump.find(" lomem=")), " new=4 tr1=0 other=0 ack=3 infl=0");

  // 1 goes out again; an older acknowledgement that still misses it marks
  // it lost again.
  {
    DispatchPlan plan = q.queue.PrepareDispatch(30000);
    OutgoingRing::Reader reader(q.queue.ring());
    plan.TakeRetransmission(reader[1].record);
    q.queue.FinishDispatch(plan);
  }
  ASSERT_EQ(q.States(), "AFAA");
  EXPECT_EQ(q.queue.in_flight(), 1u);
  q.Ack(40000, AckDatagram(PktType::SackRuns, 0, 3, missing_1));
  EXPECT_EQ(q.States(), "ALAA");
  EXPECT_EQ(q.queue.in_flight(), 0u);

  // Sent twice, then acknowledged: no sample, and the packets acknowledged
  // before give none either.
  q.Ack(50000, AckDatagram(PktType::Ack, 0, 3));
  EXPECT_EQ(q.States(), "");
  EXPECT_EQ(q.Samples(), 1u);
}

TEST(Utp3SendQueueAckTest, CompressReleasesTheAcknowledgedPacketsUpToTheHighestSeenAndKeepsTheRestInOrder) {
  QueueUnderTest q;
  ASSERT_EQ(q.Queue(10), 10u);
  // Nothing to do before the first selective acknowledgement.
  q.queue.Compress();
  EXPECT_EQ(q.States(), "----------");
  q.HandOut(0, 8);
  // 0, 3 and 4 missing of 0-6.
  const uint8_t missing[] = {1, 0x4C};
  q.Ack(10000, AckDatagram(PktType::SackRuns, 0, 6, missing));
  ASSERT_EQ(q.States(), "LAALLAAF--");
  q.queue.Compress();
  EXPECT_EQ(q.States(), "LLLF--");
  EXPECT_EQ(q.Sequences(), (std::vector<SequenceNumber>{0, 3, 4, 7, 8, 9}));
  // An older high end leaves the highest seen where it is.
  q.Ack(20000, AckDatagram(PktType::SackRuns, 0, 4, missing));
  EXPECT_EQ(q.queue.highest_sacked(), 6u);
  q.queue.ReleaseAll(30000);
  EXPECT_EQ(q.States(), "");
}

TEST(Utp3SendQueueAckTest, ASampleBelowTheFloorCountsAsTheFloor) {
  QueueUnderTest q;
  ASSERT_EQ(q.Queue(1), 1u);
  q.HandOut(1000, 1);
  q.Ack(4000, AckDatagram(PktType::Ack, 0, 0));
  ASSERT_EQ(q.Samples(), 1u);
  EXPECT_EQ(q.queue.rtt_series().buckets()[0].mean, 7000);
  EXPECT_EQ(q.rtt.average_us(), 7000);
  EXPECT_EQ(q.rtt.maximum_us(), 7000);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
