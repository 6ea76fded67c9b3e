#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <thread>
#include <vector>

#include "base/bytevector.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"
#include "utp3/retransmit_timer.h"
#include "utp3/send_queue.h"
#include "utp3/send_queue_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

// The owner's thread writes (growing the ring from four slots and waiting
// for room at its maximum) and ticks the timer, the dispatch thread hands
// packets out and applies cumulative and selective acknowledgements, and a
// third thread dumps the counters, all at once. Every packet must arrive in
// order with its own bytes, and the acknowledgements must release them all.
TEST(Utp3SendQueueStressTest, TheOwnerAppendsWhileTheDispatchThreadAcknowledges) {
  constexpr uint64_t kPackets = 3000;
  SocketConfig config;
  config.max_payload_size = 16 + 8;
  config.initial_send_buf_pkts = 4;
  config.max_send_buf_pkts = 256;
  config.nagle_delay_max = 0;
  config.initial_seq = 0xFFFFF000u;
  QueueUnderTest q(config);
  RetransmitTimer timer(q.rtt);
  const SequenceNumber first = static_cast<SequenceNumber>(config.initial_seq);
  std::atomic<bool> done{false};

  std::thread owner([&] {
    // The owner's clock moves with each packet written: far too little for
    // the timer to fire, whatever the threads' pace.
    for (uint64_t i = 0; i < kPackets;) {
      const auto now = static_cast<int64_t>(i);
      ByteVector payload(8);
      for (uint64_t byte = 0; byte < 8; ++byte) payload[byte] = static_cast<uint8_t>(i >> (8 * byte));
      if (q.queue.Write(payload, kQueueConnectionId, now) == payload.size()) {
        ++i;
      } else {
        std::this_thread::yield();
      }
      if (timer.Check(2.0, now)) q.queue.SetTimedOut();
    }
  });
  std::thread stats([&] {
    while (!done.load()) {
      std::ostringstream out;
      q.queue.Dump(out);
      q.queue.FillRatio();
      std::this_thread::yield();
    }
  });

  uint64_t verified = 0;
  bool selective = false;
  for (int64_t now = 1; verified < kPackets; ++now) {
    DispatchPlan plan = q.queue.PrepareDispatch(now);
    std::optional<SequenceNumber> newest;
    {
      OutgoingRing::Reader reader(q.queue.ring());
      for (uint64_t i = plan.NewPassStart(reader); i < reader.size(); ++i) {
        OutgoingPacket& packet = reader[i].record;
        if (packet.transmit_count != 0) continue;
        // Each packet's payload is its index in the stream.
        const uint32_t index = packet.sequence - first;
        uint64_t carried = 0;
        for (uint64_t byte = 0; byte < 8; ++byte)
          carried |= uint64_t{packet.buffer.data()[kPacketHeaderSize + byte]} << (8 * byte);
        EXPECT_EQ(carried, index);
        ASSERT_EQ(index, verified);
        ++verified;
        plan.TakeNew(packet);
        newest = packet.sequence;
      }
    }
    q.queue.FinishDispatch(plan);
    timer.NoteSent(newest ? 1 : 0, plan.queued);
    if (!newest) {
      std::this_thread::yield();
      continue;
    }
    const uint8_t none_missing[] = {0, 0};
    q.Ack(now, selective ? AckDatagram(PktType::SackRuns, first, *newest, none_missing)
                         : AckDatagram(PktType::Ack, 0, *newest));
    q.queue.Compress();
    timer.NoteAck();
    selective = !selective;
  }
  owner.join();
  done.store(true);
  stats.join();
  q.queue.ReleaseAll(0);
  EXPECT_EQ(q.States(), "");
  EXPECT_EQ(q.queue.next_sequence(), first + kPackets);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
