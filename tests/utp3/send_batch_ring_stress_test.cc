#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "arena/arena.h"
#include "arena/span_alloc.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"
#include "utp3/ring_test_packet.h"
#include "utp3/send_ack_queue.h"
#include "utp3/send_batch_ring.h"
#include "utp3/send_pass.h"
#include "utp3/send_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

// Rings of 32 entries with chunks of 5.
SocketConfig StressConfig() {
  SocketConfig config;
  config.dispatch_queue_run = 5;
  config.max_send_threads = 1;
  config.initial_send_buf_pkts = 10;
  config.max_payload_size = 64;
  return config;
}

ContextConfig StressContext() {
  ContextConfig context;
  context.speed_per_worker = 4;
  context.mmsg_buffer_factor = 8;
  return context;
}

// Takes a random share of each batch, none to all, and hands each
// datagram's bytes to record.
template <typename Record>
class RandomShareHandler : public UnusedCtxEventHandler {
 public:
  RandomShareHandler(uint64_t seed, Record record) : random_(seed), record_(record) {}

  uint64_t SendPackets(size_t, std::span<mmsghdr> batch) override {
    const uint64_t take = random_() % (batch.size() + 1);
    for (uint64_t i = 0; i < take; ++i) record_(MessageBytes(batch[i]));
    return take;
  }

 private:
  std::mt19937_64 random_;
  Record record_;
};

constexpr uint64_t kDatagrams = 100000;
constexpr uint64_t kStopAt = kDatagrams - 1000;

// The dispatch thread writes numbered datagrams in chunks under random
// budgets, from small blocks that are reused as soon as they fall idle;
// the send thread sends random shares until it has most of them and
// stops. Each datagram goes out once and in order, with the bytes it was
// written with, and once the ring is discarded every block is idle.
TEST(Utp3SendBatchRingStressTest, DatagramsGoOutOnceInOrderWhileTheDispatchThreadWrites) {
  SpanAlloc spans = SpanAlloc::InitFixed("send stress", 256);
  TestSendSocket socket(1, StressConfig(), StressContext());
  SendBatchRing& ring = *socket.BatchRing(0);
  std::atomic<bool> sender_done{false};
  std::atomic<bool> dispatch_done{false};
  std::vector<uint64_t> received;

  std::thread dispatch([&] {
    std::mt19937_64 random(1);
    std::optional<TestSpan> unsent;
    std::vector<Arena::Ptr> held;
    uint64_t next = 0;
    while (next < kDatagrams && !sender_done.load(std::memory_order_acquire)) {
      const uint64_t before = next;
      {
        SendBatchWriter writer = OpenWriter(ring, 1 + random() % 12);
        while (next < kDatagrams) {
          if (!unsent) unsent = CopyToSpan(spans, DatagramBytes(next));
          if (!writer.Append(unsent->buffer, unsent->bytes)) break;
          held.push_back(std::move(unsent->buffer));
          unsent.reset();
          ++next;
        }
      }
      // The ring took its own uses when the chunks closed.
      spans.Trim();
      held.clear();
      if (next == before) sched_yield();
    }
    spans.Trim();
    unsent.reset();
    dispatch_done.store(true, std::memory_order_release);
  });

  std::thread sender([&] {
    auto record = [&](std::span<const uint8_t> bytes) { received.push_back(DatagramNumber(bytes)); };
    RandomShareHandler<decltype(record)> handler(2, record);
    std::vector<SendSocketView*> sockets{&socket};
    while (received.size() < kStopAt) {
      if (SendPass(handler, 0, sockets).offered != 0) continue;
      if (dispatch_done.load(std::memory_order_acquire)) break;
      sched_yield();
    }
    sender_done.store(true, std::memory_order_release);
  });

  sender.join();
  dispatch.join();
  ASSERT_GE(received.size(), kStopAt);
  for (uint64_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], i);
  ring.DiscardAll();
  EXPECT_EQ(LiveSpanUses(spans), 0u);
}

constexpr uint64_t kRounds = 20000;

// The ack thread pushes generation after generation while the dispatch
// thread moves the newest into ring 0 under random budgets and sends it.
// What goes out is intact and rises strictly (older generations are only
// ever skipped, never sent after newer ones), and once the queue and the ring are
// emptied every block of the queue's allocator is idle.
TEST(Utp3SendBatchRingStressTest, AcksPushedWhileTheDispatchThreadTakesThemGoOutNewestFirstAndAreAllGivenBack) {
  SendAckQueue queue(StressConfig());
  TestSendSocket socket(1, StressConfig(), StressContext(), &queue);
  SendBatchRing& ring = *socket.BatchRing(0);
  std::atomic<bool> acks_done{false};
  std::vector<SequenceNumber> sent;

  std::thread ack_thread([&] {
    for (uint64_t round = 1; round <= kRounds; ++round) {
      SendAckQueue::Writer writer(queue);
      for (uint64_t i = 0; i <= round % 4; ++i)
        writer.Push(PktType::Ack, {}, {}, static_cast<SequenceNumber>(round * 8 + i), 0, round, 7);
    }
    acks_done.store(true, std::memory_order_release);
  });

  std::thread dispatch([&] {
    std::mt19937_64 random(3);
    auto record = [&](std::span<const uint8_t> bytes) {
      if (bytes.size() != kPacketHeaderSize) {
        ADD_FAILURE() << "a datagram of " << bytes.size() << " bytes";
        return;
      }
      const PacketHeader header(bytes.first<kPacketHeaderSize>());
      // Intact: the connection id, and an A that round's pushes made.
      EXPECT_EQ(header.connection_id(), 7);
      EXPECT_LE(header.a() % 8, header.a() / 8 % 4);
      sent.push_back(header.a());
    };
    RandomShareHandler<decltype(record)> handler(4, record);
    std::vector<SendSocketView*> sockets{&socket};
    for (;;) {
      const bool last = acks_done.load(std::memory_order_acquire);
      const uint64_t moved = OpenWriter(ring, 1 + random() % 4).counters().packets;
      const uint64_t offered = SendPass(handler, 0, sockets).offered;
      if (last && moved == 0 && offered == 0) break;
      if (moved == 0 && offered == 0) sched_yield();
    }
  });

  ack_thread.join();
  dispatch.join();
  ASSERT_FALSE(sent.empty());
  for (size_t i = 1; i < sent.size(); ++i) ASSERT_GT(sent[i], sent[i - 1]) << i;
  ring.DiscardAll();
  queue.Clear();
  EXPECT_EQ(SendAckQueueProbe::LiveUses(queue), 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
