#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "utp3/context_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

// Takes every datagram and forgets it: the send thread's side of a test
// whose peer is not listening.
class DiscardingHandler : public UnusedCtxEventHandler {
 public:
  uint64_t SendPackets(size_t, std::span<mmsghdr> batch) override {
    sent.fetch_add(batch.size(), std::memory_order_relaxed);
    return batch.size();
  }
  std::atomic<uint64_t> sent{0};
};

// The owner's thread writes and ticks, a receive thread hands the socket
// data and acknowledgements, a dispatch thread sends and an ack thread
// acknowledges, all on one socket at once: every payload reaches the owner
// once and in order.
TEST_F(ConnectedPair, OwnerReceiveDispatchAndAckRolesRunOnTheirOwnThreads) {
  constexpr uint64_t kPackets = 1500;
  constexpr uint64_t kPayload = 100;
  Socket& s = S();
  const SockAddr peer = pair.c.handler->self;
  const SequenceNumber first_data = C().send_queue().next_sequence();
  const SequenceNumber first_sent = s.send_queue().next_sequence();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> clock{pair.s.handler->now_us};

  // The receive thread takes over the test's delivery (its allocator and
  // lookup) until it is joined.
  std::thread receive([&] {
    for (uint64_t i = 0; i < kPackets; ++i) {
      std::vector<uint8_t> payload(kPayload, static_cast<uint8_t>(i));
      std::vector<SentDatagram> batch = {MakeDatagram(peer, PktType::Data, s.ConnectionId(),
                                                      first_data + static_cast<uint32_t>(i), payload)};
      if (i % 4 == 0)
        batch.push_back(MakeDatagram(peer, PktType::Ack, s.ConnectionId(), first_sent, {},
                                     first_sent + static_cast<uint32_t>(i / 8)));
      for (AcceptResult result : pair.delivery.Deliver(pair.s, batch))
        EXPECT_NE(result, AcceptResult::NotMine);
    }
  });

  DiscardingHandler send_side;
  std::thread dispatch([&] {
    ActiveSendThreads threads(pair.s.context->waiters());
    std::vector<SendSocketView*> views = {&s};
    while (!stop.load()) {
      threads.Activate(clock.load(), 1, false);
      s.DispatchStep(clock.load(), threads);
      SendPass(send_side, 0, views);
    }
  });
  std::thread acks([&] {
    while (!stop.load()) s.GenerateAcks(clock.load());
  });

  const std::vector<uint8_t> chunk(3000, 0xEE);
  uint64_t written = 0;
  for (uint64_t round = 0; round < 2000000 && pair.s_owner->data.size() < kPackets * kPayload; ++round) {
    if (round % 16 == 0) written += s.Write(chunk);
    clock.fetch_add(100);
    pair.s.context->Tick(clock.load(), true);
  }
  stop.store(true);
  receive.join();
  dispatch.join();
  acks.join();

  ASSERT_EQ(pair.s_owner->data.size(), kPackets * kPayload);
  for (uint64_t i = 0; i < kPackets; ++i)
    ASSERT_EQ(pair.s_owner->data[i * kPayload], static_cast<uint8_t>(i)) << i;
  EXPECT_GT(written, 0u);
  EXPECT_GT(send_side.sent.load(), 0u);
  EXPECT_TRUE(pair.s_owner->errors.empty());
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
