#include "utp3/recv_data_queue.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arena/arena_block.h"
#include "arena/span_alloc.h"
#include "utp3/circular_buffer.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"
#include "utp3/ring_test_packet.h"

namespace zuza {

namespace Utp3 {

namespace {

using QueueWriter = RecvDataQueue::Ring::Writer;

struct QueuedPacket {
  PktType type;
  SequenceNumber number;
  std::string payload;
  // The header's L when it is not the payload's length.
  std::optional<uint16_t> length = std::nullopt;
  // Bytes after the payload that the header does not announce.
  size_t trailing = 0;
};

QueuedPacket SynAckPacket(SequenceNumber number) { return {PktType::SynAck, number, ""}; }
QueuedPacket FinPacket(SequenceNumber number) { return {PktType::Fin, number, ""}; }
QueuedPacket DataPacket(SequenceNumber number, std::string payload) {
  return {PktType::Data, number, std::move(payload)};
}

// The packet's datagram, in a span of spans.
RecvChunk Datagram(SpanAlloc& spans, const QueuedPacket& packet) {
  PacketHeader header;
  header.set_type(packet.type);
  header.set_connection_id(7);
  header.set_sequence_number(packet.number);
  if (packet.type == PktType::Data)
    header.set_length(packet.length.value_or(static_cast<uint16_t>(packet.payload.size())));
  std::vector<uint8_t> bytes(header.bytes().begin(), header.bytes().end());
  bytes.insert(bytes.end(), packet.payload.begin(), packet.payload.end());
  bytes.insert(bytes.end(), packet.trailing, '#');
  TestSpan span = CopyToSpan(spans, bytes);
  return RecvChunk{std::move(span.buffer), span.bytes};
}

struct DumpCounts {
  uint64_t wnd = 0;
  uint64_t cap = 0;
  uint64_t ovr = 0;
  uint64_t und = 0;
  uint64_t acc = 0;
};

// A queue driven as the socket drives it, and the spans its datagrams are
// cut from (declared first: the queue gives its spans back before they go).
struct QueueDriver {
  explicit QueueDriver(const SocketConfig& config = kDefaultSocketConfig) : queue(config) {}

  // One transaction, then its commit and the limit's advance.
  std::vector<InsertResult> InsertBatch(const std::vector<QueuedPacket>& packets) {
    std::vector<InsertResult> results;
    {
      QueueWriter writer(queue.ring());
      for (const QueuedPacket& packet : packets) results.push_back(queue.Insert(writer, Datagram(spans, packet)));
    }
    queue.AdvanceLimit();
    return results;
  }
  InsertResult Insert(const QueuedPacket& packet) { return InsertBatch({packet})[0]; }

  // One Deliver call: its payloads, whose buffers are given back.
  struct Delivered {
    bool closed;
    std::vector<std::string> payloads;
  };
  Delivered DeliverOnce() {
    const RecvDataQueue::Delivery delivery = queue.Deliver();
    Delivered delivered{delivery.closed, {}};
    for (RecvChunk& chunk : delivery.chunks) {
      delivered.payloads.emplace_back(chunk.bytes.begin(), chunk.bytes.end());
      chunk.buffer.Reset();
    }
    return delivered;
  }
  // Deliver calls until one hands out nothing, as the socket makes them.
  std::vector<std::string> DeliverAll() {
    std::vector<std::string> payloads;
    for (;;) {
      Delivered delivered = DeliverOnce();
      if (delivered.payloads.empty()) return payloads;
      payloads.insert(payloads.end(), delivered.payloads.begin(), delivered.payloads.end());
    }
  }

  std::string Dump() {
    std::ostringstream out;
    queue.Dump(out);
    return out.str();
  }
  // The dump from " ovr=" on.
  std::string DumpedCounters() {
    const std::string dump = Dump();
    return dump.substr(dump.find(" ovr="));
  }
  DumpCounts ParsedDump() {
    DumpCounts counts;
    const std::string dump = Dump();
    EXPECT_EQ(std::sscanf(dump.c_str(), " wnd=%" SCNu64 " cap=%" SCNu64 " ovr=%" SCNu64 " und=%" SCNu64 " acc=%" SCNu64,
                          &counts.wnd, &counts.cap, &counts.ovr, &counts.und, &counts.acc),
              5)
        << dump;
    return counts;
  }

  SpanAlloc spans = SpanAlloc::InitFixed("recv queue test", 65536);
  RecvDataQueue queue;
};

SocketConfig SmallRing(uint64_t initial, uint64_t maximum) {
  SocketConfig config;
  config.initial_recv_buf_pkts = initial;
  config.max_recv_buf_pkts = maximum;
  return config;
}

TEST(Utp3RecvDataQueueTest, PacketsFillTheHolesBeforeTheNewestAndTheCommittedRunIsDeliveredInOrder) {
  QueueDriver driver;
  EXPECT_EQ(driver.Insert(SynAckPacket(100)), InsertResult::Newest);
  EXPECT_EQ(driver.queue.limit(), 101u);
  {
    QueueWriter writer(driver.queue.ring());
    EXPECT_EQ(driver.queue.Insert(writer, Datagram(driver.spans, DataPacket(103, "ccc"))), InsertResult::Newest);
    // Bytes past L are not payload.
    QueuedPacket middle = DataPacket(102, "bb");
    middle.trailing = 5;
    EXPECT_EQ(driver.queue.Insert(writer, Datagram(driver.spans, middle)), InsertResult::BelowTail);
    EXPECT_EQ(driver.queue.Insert(writer, Datagram(driver.spans, DataPacket(101, "a"))), InsertResult::BelowTail);
    // Nothing is in order before the commit and the limit's advance.
    EXPECT_TRUE(driver.DeliverOnce().payloads.empty());
  }
  EXPECT_EQ(driver.queue.limit(), 101u);
  driver.queue.AdvanceLimit();
  EXPECT_EQ(driver.queue.limit(), 104u);
  EXPECT_EQ(driver.Dump(), " wnd=3 cap=99 ovr=0 und=0 acc=4");

  const QueueDriver::Delivered delivered = driver.DeliverOnce();
  EXPECT_FALSE(delivered.closed);
  EXPECT_EQ(delivered.payloads, (std::vector<std::string>{"a", "bb", "ccc"}));
  EXPECT_TRUE(driver.DeliverOnce().payloads.empty());
  // The dump cleared the counters.
  EXPECT_EQ(driver.Dump(), " wnd=0 cap=99 ovr=0 und=0 acc=0");
  EXPECT_EQ(LiveSpanUses(driver.spans), 0u);
}

struct RefusalCase {
  const char* name;
  uint64_t max_recv_buf_pkts;
  std::vector<QueuedPacket> before;
  // Whether what arrived before is delivered before the packet comes.
  bool deliver_before;
  QueuedPacket packet;
  InsertResult result;
  const char* counters;
  std::vector<QueuedPacket> after;
  // Everything delivered, before and after.
  std::vector<std::string> delivered;
};

TEST(Utp3RecvDataQueueTest, RefusedPacketsAreCountedAnsweredByTheirPlaceAndLeaveTheStreamAsItWas) {
  QueuedPacket short_data = DataPacket(1001, "ab");
  short_data.length = 5;
  const RefusalCase cases[] = {
      {"data before the first SynAck", 64, {}, false, DataPacket(1001, "x"), InsertResult::Refused,
       " ovr=1 und=0 acc=0", {SynAckPacket(1000), DataPacket(1001, "a")}, {"a"}},
      {"a second SynAck numbered as the first", 64, {SynAckPacket(1000), DataPacket(1001, "a")}, false,
       SynAckPacket(1000), InsertResult::Old, " ovr=1 und=0 acc=0", {DataPacket(1002, "b")}, {"a", "b"}},
      {"a second SynAck ahead does not move the base", 64, {SynAckPacket(1000)}, false, SynAckPacket(1005),
       InsertResult::Refused, " ovr=1 und=0 acc=0", {DataPacket(1001, "a")}, {"a"}},
      {"a packet older than the delivery point", 64, {SynAckPacket(1000), DataPacket(1001, "a")}, true,
       DataPacket(1001, "again"), InsertResult::Old, " ovr=0 und=1 acc=0", {DataPacket(1002, "b")}, {"a", "b"}},
      {"a copy of a packet received in order, not delivered yet", 64,
       {SynAckPacket(1000), DataPacket(1001, "a"), DataPacket(1002, "b")}, false, DataPacket(1001, "again"),
       InsertResult::Old, " ovr=0 und=1 acc=0", {}, {"a", "b"}},
      {"a packet past the room of a ring at its maximum", 4, {SynAckPacket(1000)}, false, DataPacket(1004, "d"),
       InsertResult::Refused, " ovr=1 und=0 acc=0",
       {DataPacket(1001, "a"), DataPacket(1002, "b"), DataPacket(1003, "c")}, {"a", "b", "c"}},
      {"a data datagram shorter than its L", 64, {SynAckPacket(1000)}, false, short_data, InsertResult::Refused,
       " ovr=1 und=0 acc=0", {DataPacket(1001, "a")}, {"a"}},
      {"an acknowledgement, no packet of the stream", 64, {SynAckPacket(1000)}, false,
       QueuedPacket{PktType::Ack, 1000, ""}, InsertResult::Refused, " ovr=1 und=0 acc=0", {DataPacket(1001, "a")},
       {"a"}},
      {"a packet after the delivered Fin", 64, {SynAckPacket(1000), FinPacket(1001)}, true, DataPacket(1002, "x"),
       InsertResult::Refused, " ovr=0 und=1 acc=0", {}, {}},
      {"a copy of the delivered Fin", 64, {SynAckPacket(1000), FinPacket(1001)}, true, FinPacket(1001),
       InsertResult::Old, " ovr=0 und=1 acc=0", {}, {}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    QueueDriver driver(SmallRing(4, c.max_recv_buf_pkts));
    driver.InsertBatch(c.before);
    std::vector<std::string> delivered;
    if (c.deliver_before) delivered = driver.DeliverAll();
    driver.Dump();

    EXPECT_EQ(driver.Insert(c.packet), c.result);
    EXPECT_EQ(driver.DumpedCounters(), c.counters);
    driver.InsertBatch(c.after);
    for (std::string& payload : driver.DeliverAll()) delivered.push_back(std::move(payload));
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(LiveSpanUses(driver.spans), 0u);
  }
}

TEST(Utp3RecvDataQueueTest, NumbersHalfTheCircleAwayAreRefusedWithoutGrowingTheRing) {
  struct ExtremeCase {
    const char* name;
    uint32_t distance;
    InsertResult result;
    const char* counters;
  };
  const ExtremeCase extremes[] = {
      {"furthest ahead", 0x7FFFFFFF, InsertResult::Refused, " ovr=1 und=0 acc=0"},
      {"half the circle, taken as behind", 0x80000000, InsertResult::Old, " ovr=0 und=1 acc=0"},
      {"furthest behind", 0x80000001, InsertResult::Old, " ovr=0 und=1 acc=0"},
      {"one slot past the ring's maximum", 200000, InsertResult::Refused, " ovr=1 und=0 acc=0"},
  };
  for (const SequenceNumber base : {SequenceNumber{5}, SequenceNumber{0x80000000}, SequenceNumber{0xFFFFFFFF}}) {
    for (const ExtremeCase& e : extremes) {
      SCOPED_TRACE(std::to_string(base) + ", " + e.name);
      // 100 slots that may grow to 200,000.
      QueueDriver driver;
      driver.Insert(SynAckPacket(base));
      const ArenaBlock* array = driver.queue.ring().array_block();
      driver.Dump();

      EXPECT_EQ(driver.Insert(DataPacket(base + e.distance, "x")), e.result);
      EXPECT_EQ(driver.DumpedCounters(), e.counters);
      EXPECT_EQ(driver.queue.ring().capacity(), 100u);
      EXPECT_EQ(driver.queue.ring().array_block(), array);
      EXPECT_EQ(driver.Insert(DataPacket(base + 1, "a")), InsertResult::Newest);
      EXPECT_EQ(driver.DeliverAll(), std::vector<std::string>{"a"});
      EXPECT_EQ(LiveSpanUses(driver.spans), 0u);
    }
  }
}

TEST(Utp3RecvDataQueueTest, ADuplicateReplacesTheHeldCopyAndIsDeliveredOnce) {
  QueueDriver driver;
  driver.Insert(SynAckPacket(10));
  const std::vector<InsertResult> results = driver.InsertBatch({
      DataPacket(14, "e, first copy"),
      DataPacket(12, "c, first copy"),
      DataPacket(12, "c"),
      DataPacket(14, "e"),
      DataPacket(11, "b"),
  });
  EXPECT_EQ(results, (std::vector<InsertResult>{InsertResult::Newest, InsertResult::BelowTail,
                                                InsertResult::BelowTail, InsertResult::Newest,
                                                InsertResult::BelowTail}));
  // The replaced copies were given back at once.
  EXPECT_EQ(LiveSpanUses(driver.spans), 3u);
  EXPECT_EQ(driver.DeliverAll(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(driver.Insert(DataPacket(13, "d")), InsertResult::BelowTail);
  EXPECT_EQ(driver.DeliverAll(), (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(driver.Dump(), " wnd=0 cap=99 ovr=0 und=0 acc=7");
  EXPECT_EQ(LiveSpanUses(driver.spans), 0u);
}

struct BudgetCase {
  const char* name;
  uint64_t max_recv_bytes;
  uint64_t packet_size;
  uint64_t packets;
  uint64_t payload;
  // Packets per call, up to the call that delivers nothing.
  std::vector<uint64_t> per_call;
};

TEST(Utp3RecvDataQueueTest, ADeliveryStopsAtTheBudgetPassingItByOnePayloadAtMostOrWhenTheArrayIsFull) {
  const BudgetCase cases[] = {
      // 720 entries of 1456 payload bytes are 1,048,320 bytes: the array
      // ends the call before the budget does.
      {"IPv4 defaults", 1048576, 1472, 800, 1456, {720, 80}},
      // 10 entries; 900 bytes are below the budget, so a fourth payload goes.
      {"the budget is checked before each packet", 1000, 116, 5, 300, {4, 1}},
      {"a budget below one payload still delivers a packet a call", 100, 1472, 3, 1456, {1, 1, 1}},
      {"empty payloads fill the array", 1000, 116, 12, 0, {10, 2}},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketConfig config;
    config.max_recv_bytes = c.max_recv_bytes;
    config.max_payload_size = c.packet_size;
    QueueDriver driver(config);
    std::vector<QueuedPacket> packets{SynAckPacket(0)};
    std::string sent;
    for (uint64_t i = 0; i < c.packets; ++i) {
      packets.push_back(DataPacket(static_cast<SequenceNumber>(i + 1), std::string(c.payload, 'a' + i % 26)));
      sent += packets.back().payload;
    }
    driver.InsertBatch(packets);

    std::string delivered;
    std::vector<uint64_t> per_call;
    for (;;) {
      const QueueDriver::Delivered call = driver.DeliverOnce();
      if (call.payloads.empty()) break;
      per_call.push_back(call.payloads.size());
      uint64_t before_last = 0;
      for (size_t i = 0; i + 1 < call.payloads.size(); ++i) before_last += call.payloads[i].size();
      EXPECT_LT(before_last, c.max_recv_bytes);
      for (const std::string& payload : call.payloads) delivered += payload;
    }
    EXPECT_EQ(per_call, c.per_call);
    EXPECT_EQ(delivered, sent);
    EXPECT_EQ(LiveSpanUses(driver.spans), 0u);
  }
}

struct FinCase {
  const char* name;
  uint64_t max_recv_bytes;
  // After SynAck 0, in one transaction.
  std::vector<QueuedPacket> packets;
  // The payloads of each call; the last call reaches the Fin.
  std::vector<std::vector<std::string>> calls;
  // Packets behind a gap past the Fin, held until the writer's next advance.
  uint64_t held_past_the_limit;
};

TEST(Utp3RecvDataQueueTest, AnInOrderFinEndsDeliveryAndWhatLiesBehindItIsReleased) {
  const FinCase cases[] = {
      {"the Fin after the data, more behind it and past a gap", 1048576,
       {DataPacket(1, "a"), DataPacket(2, "b"), FinPacket(3), DataPacket(4, "x"), DataPacket(5, "y"),
        DataPacket(7, "z")},
       {{"a", "b"}},
       1},
      {"the Fin first", 1048576,
       {FinPacket(3), DataPacket(7, "z"), DataPacket(5, "y"), DataPacket(4, "x"), DataPacket(2, "b"),
        DataPacket(1, "a")},
       {{"a", "b"}},
       1},
      {"a delivery array of one entry reaches the Fin on the second call", 1,
       {DataPacket(1, "a"), DataPacket(2, "b"), FinPacket(3), DataPacket(4, "x")},
       {{"a"}, {"b"}},
       0},
      {"a Fin alone", 1048576, {FinPacket(1)}, std::vector<std::vector<std::string>>(1), 0},
  };
  for (const FinCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketConfig config;
    config.max_recv_bytes = c.max_recv_bytes;
    QueueDriver driver(config);
    driver.Insert(SynAckPacket(0));
    driver.InsertBatch(c.packets);
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const QueueDriver::Delivered call = driver.DeliverOnce();
      EXPECT_EQ(call.closed, i + 1 == c.calls.size()) << "call " << i;
      EXPECT_EQ(call.payloads, c.calls[i]) << "call " << i;
    }
    EXPECT_EQ(LiveSpanUses(driver.spans), c.held_past_the_limit);
    const QueueDriver::Delivered after = driver.DeliverOnce();
    EXPECT_TRUE(after.closed);
    EXPECT_TRUE(after.payloads.empty());
    // The writer's next advance gives back what lay past the gap.
    driver.queue.AdvanceLimit();
    EXPECT_EQ(driver.ParsedDump().wnd, 0u);
    EXPECT_EQ(LiveSpanUses(driver.spans), 0u);
  }
}

// A sender's stream: SynAck, data packets of random sizes, the Fin, and a
// few data packets after it that are never delivered.
struct TestStream {
  std::vector<QueuedPacket> packets;
  // The payloads up to the Fin.
  std::string bytes;
};

TestStream MakeTestStream(std::mt19937& random, SequenceNumber first, uint64_t data_packets, uint64_t max_payload) {
  TestStream stream;
  SequenceNumber number = first;
  stream.packets.push_back(SynAckPacket(number++));
  std::uniform_int_distribution<uint64_t> size(0, max_payload);
  std::uniform_int_distribution<int> byte('!', '~');
  for (uint64_t i = 0; i < data_packets; ++i) {
    std::string payload(size(random), ' ');
    for (char& c : payload) c = static_cast<char>(byte(random));
    stream.bytes += payload;
    stream.packets.push_back(DataPacket(number++, std::move(payload)));
  }
  stream.packets.push_back(FinPacket(number++));
  for (int i = 0; i < 3; ++i) stream.packets.push_back(DataPacket(number++, "after the end"));
  return stream;
}

// The path between the sender and the queue: each batch is a window of the
// packets not yet received, sent again until they are (as the sender's
// retransmission does), some of them lost, some twice, with a stale copy of
// a recently received one now and then, in shuffled order.
class LossyPath {
 public:
  LossyPath(const TestStream& stream, uint32_t seed) : random_(seed), received_(stream.packets.size(), false) {}

  std::vector<size_t> NextBatch() {
    std::vector<size_t> batch;
    std::uniform_int_distribution<size_t> window(1, 32);
    std::uniform_int_distribution<int> fate(0, 99);
    const size_t first_missing = std::find(received_.begin(), received_.end(), false) - received_.begin();
    size_t left = window(random_);
    for (size_t i = first_missing; i < received_.size() && left != 0; ++i) {
      if (received_[i]) continue;
      --left;
      const int f = fate(random_);
      if (f < 20) continue;
      batch.push_back(i);
      if (f < 30) batch.push_back(i);
    }
    // Stale: one of the last few received in order, which the delivery may
    // not have taken yet.
    std::uniform_int_distribution<size_t> back(1, 8);
    const size_t distance = back(random_);
    if (distance <= first_missing && fate(random_) < 50) batch.push_back(first_missing - distance);
    std::shuffle(batch.begin(), batch.end(), random_);
    return batch;
  }

  void Received(size_t index) { received_[index] = true; }

 private:
  std::mt19937 random_;
  std::vector<bool> received_;
};

// Inserts a batch in one transaction as the receive path does, and tells
// the path which packets the socket would acknowledge. make_exact runs
// before the commit publishes the batch.
template <typename MakeExact>
uint64_t InsertThroughPath(RecvDataQueue& queue, SpanAlloc& spans, const TestStream& stream, LossyPath& path,
                           MakeExact&& make_exact) {
  const std::vector<size_t> batch = path.NextBatch();
  {
    QueueWriter writer(queue.ring());
    for (const size_t index : batch) {
      if (queue.Insert(writer, Datagram(spans, stream.packets[index])) != InsertResult::Refused) path.Received(index);
    }
    make_exact();
  }
  queue.AdvanceLimit();
  return batch.size();
}

struct StreamSeed {
  uint32_t seed;
  SequenceNumber first;
};

// A ring of 4 slots that may grow to 32, so windows overflow it; a packet
// size of 64 and a budget of 100 bytes, so a delivery array of 2 entries.
SocketConfig LossyStreamConfig() {
  SocketConfig config = SmallRing(4, 32);
  config.max_payload_size = 64;
  config.max_recv_bytes = 100;
  return config;
}

TEST(Utp3RecvDataQueueTest, ALossyDuplicatingReorderingPathDeliversExactlyTheSentStream) {
  const StreamSeed seeds[] = {
      {1, 0}, {2, 0xFFFFFF00}, {3, 0x7FFFFF80}, {4, 12345}, {5, 0xFFFFFFFE}, {6, 0x80000000},
  };
  for (const StreamSeed& s : seeds) {
    SCOPED_TRACE("seed " + std::to_string(s.seed));
    std::mt19937 random(s.seed);
    const TestStream stream = MakeTestStream(random, s.first, 400, 48);
    LossyPath path(stream, s.seed);
    QueueDriver driver(LossyStreamConfig());

    std::string delivered;
    uint64_t inserts = 0;
    bool closed = false;
    for (int round = 0; !closed; ++round) {
      ASSERT_LT(round, 100000);
      inserts += InsertThroughPath(driver.queue, driver.spans, stream, path, [] {});
      for (;;) {
        const QueueDriver::Delivered call = driver.DeliverOnce();
        for (const std::string& payload : call.payloads) delivered += payload;
        ASSERT_EQ(delivered, stream.bytes.substr(0, delivered.size()));
        closed = call.closed;
        if (call.payloads.empty()) break;
      }
    }
    EXPECT_EQ(delivered, stream.bytes);
    // The writer's advance after the close gives back the rest.
    driver.queue.AdvanceLimit();
    const DumpCounts counts = driver.ParsedDump();
    EXPECT_EQ(counts.wnd, 0u);
    EXPECT_EQ(counts.ovr + counts.und + counts.acc, inserts);
    EXPECT_EQ(LiveSpanUses(driver.spans), 0u);
  }
}

// The socket's threads: this one inserts (the receive path), one delivers
// and one dumps the statistics, all at once; the ring grows and fills while
// the delivery reads it, and the close comes while packets past the Fin
// are still being placed.
TEST(Utp3RecvDataQueueTest, DeliveryAlongsideTheWriterAndTheStatisticsHandsOutTheStreamOnce) {
  for (const StreamSeed& s : {StreamSeed{7, 0xFFFFFC00}, StreamSeed{8, 99}}) {
    SCOPED_TRACE("seed " + std::to_string(s.seed));
    std::mt19937 random(s.seed);
    const TestStream stream = MakeTestStream(random, s.first, 2000, 48);
    LossyPath path(stream, s.seed);
    QueueDriver driver(LossyStreamConfig());
    std::atomic<bool> closed{false};

    std::string delivered;
    std::thread delivery([&] {
      for (;;) {
        const QueueDriver::Delivered call = driver.DeliverOnce();
        for (const std::string& payload : call.payloads) delivered += payload;
        if (call.closed) break;
        if (call.payloads.empty()) sched_yield();
      }
      // Release: the delivered bytes and the buffers given back come first.
      closed.store(true, std::memory_order_release);
    });
    uint64_t counted = 0;
    std::thread statistics([&] {
      while (!closed.load(std::memory_order_acquire)) {
        const DumpCounts counts = driver.ParsedDump();
        counted += counts.ovr + counts.und + counts.acc;
        sched_yield();
      }
    });

    uint64_t inserts = 0;
    // Acquire: the delivery's last release of the ring comes before the
    // advance below.
    while (!closed.load(std::memory_order_acquire)) {
      // The delivery thread may drop the buffers once they are published.
      inserts += InsertThroughPath(driver.queue, driver.spans, stream, path, [&] { driver.spans.Trim(); });
    }
    driver.queue.AdvanceLimit();
    delivery.join();
    statistics.join();

    EXPECT_EQ(delivered, stream.bytes);
    const DumpCounts counts = driver.ParsedDump();
    EXPECT_EQ(counts.wnd, 0u);
    EXPECT_EQ(counted + counts.ovr + counts.und + counts.acc, inserts);
    EXPECT_EQ(LiveSpanUses(driver.spans), 0u);
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
