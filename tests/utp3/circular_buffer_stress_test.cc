#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "arena/arena_block.h"
#include "arena/span_alloc.h"
#include "utp3/ring_test_packet.h"
#include "utp3/circular_buffer.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kPackets = 1000000;
constexpr uint64_t kMaximum = 16384;

// One writer appends numbered packets, growing the ring from 2 slots to its
// maximum while two readers mark every packet under the read lock and a
// consumer takes them from the front. The consumer waits until the ring has
// reached its maximum, so every growth happens with the readers at work.
//
// The readers and the consumer stay off each other's packets without a lock
// of their own: a reader that has marked the packets before number n has
// passed n, it touches only packets from n - 1 on, and the consumer takes a
// packet only once both readers have passed the number after it. A reader
// finds its place from the newest packet, which the consumer never takes
// while a reader may still look at it.
TEST(Utp3CircularBufferStressTest, PacketsArriveInOrderWithTheReadersMarksThroughEveryGrowth) {
  SpanAlloc spans = SpanAlloc::InitFixed("ring stress", 65536);
  {
    TestRing ring(2, kMaximum);
    std::array<std::atomic<uint64_t>, 2> passed{};
    std::atomic<bool> reached_maximum{false};
    std::atomic<uint64_t> taken{0};

    std::thread writer_thread([&] {
      uint64_t next = 0;
      while (next < kPackets) {
        bool full = false;
        {
          TestRing::Writer writer(ring);
          // Up to 64 at a time, in batches of changing size.
          const uint64_t end = std::min(kPackets, next + 1 + next % 64);
          while (next < end) {
            if (!writer.Reserve(writer.tail() + 1)) {
              full = true;
              break;
            }
            writer.Append(MakeRingTestPacket(spans, next++));
          }
          // The consumer may drop the packets' uses once they are published.
          spans.Trim();
        }
        if (full) {
          // Release: the maximum was reached by a commit the consumer sees.
          reached_maximum.store(true, std::memory_order_release);
          const uint64_t before = taken.load(std::memory_order_acquire);
          while (taken.load(std::memory_order_acquire) == before) sched_yield();
        }
      }
    });

    auto reader_body = [&](int me) {
      uint64_t mine = 0;
      while (mine < kPackets) {
        uint64_t newest = mine;
        {
          TestRing::Reader reader(ring);
          if (reader.size() != 0) {
            newest = reader[reader.size() - 1].record.number + 1;
            const uint64_t from = reader.size() - (newest - mine);
            for (uint64_t i = from; i < reader.size(); ++i) {
              RingTestPacket& packet = reader[i].record;
              EXPECT_EQ(packet.number, mine + (i - from));
              packet.seen[me] = 1;
            }
          }
        }
        if (newest == mine) {
          sched_yield();
          continue;
        }
        mine = newest;
        // Release: the marks come before the consumer may take the packets.
        passed[me].store(mine, std::memory_order_release);
      }
    };
    std::thread reader0(reader_body, 0);
    std::thread reader1(reader_body, 1);

    std::thread consumer([&] {
      while (!reached_maximum.load(std::memory_order_acquire)) sched_yield();
      uint64_t expected = 0;
      uint64_t sum = 0;
      while (expected < kPackets) {
        const uint64_t limit = std::min(passed[0].load(std::memory_order_acquire),
                                        passed[1].load(std::memory_order_acquire));
        const uint64_t before = expected;
        ring.ConsumeFront(
            [&](TestRing::Item& item) {
              const RingTestPacket& packet = item.record;
              if (limit != kPackets && packet.number + 1 >= limit) return false;
              EXPECT_EQ(packet.number, expected);
              EXPECT_EQ(SpanNumber(packet), packet.number);
              EXPECT_EQ(packet.seen[0], 1);
              EXPECT_EQ(packet.seen[1], 1);
              sum += packet.number;
              ++expected;
              return true;
            },
            1 + expected % 512);
        if (expected == before) {
          sched_yield();
        } else {
          // Release: the slots were given back before the writer waits no
          // longer.
          taken.store(expected, std::memory_order_release);
        }
      }
      EXPECT_EQ(sum, kPackets * (kPackets - 1) / 2);
    });

    writer_thread.join();
    reader0.join();
    reader1.join();
    consumer.join();

    EXPECT_EQ(ring.capacity(), kMaximum);
    EXPECT_EQ(TestRing::Reader(ring).size(), 0u);
    EXPECT_EQ(ring.array_block()->uses.load(), 1u);
  }
  spans.Trim();
  for (const ArenaBlock* block : spans.blocks().blocks())
    EXPECT_EQ(block->uses.load(), block == spans.current_block() ? 1u : 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
