#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "support/in_memory_link.h"
#include "utp3/config.h"
#include "utp3/context_test_support.h"
#include "utp3/routed_context.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr size_t kTransfer = 4 * 1024 * 1024;

std::vector<uint8_t> Contents(uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint8_t> bytes(kTransfer);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = random();
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  return bytes;
}

// Two contexts, A connecting to B's listener, whose datagrams cross an
// in-memory link and arrive through the receive hand-over and the router.
class RoutedPair {
 public:
  explicit RoutedPair(InMemoryLink<SockAddr>::Faults faults) : link(7, faults) {
    b_listener->accepted_handler = b_owner;
    listener = b.context->Listen(b_listener, SocketConfig());
    connector = a.context->Connect(a_owner, b.handler->self, SocketConfig());
    connector->Connect(b.handler->self);
  }

  // One round: each context's service steps, its datagrams onto the link,
  // the link's due datagrams into their contexts, and 1 ms of time.
  void Step() {
    for (RoutedContext* side : {&a, &b}) {
      side->Step();
      for (const SentDatagram& datagram : side->handler->TakeSent())
        link.Send(datagram.from, datagram.to, datagram.bytes);
    }
    std::vector<ReceivedDatagram> to_a;
    std::vector<ReceivedDatagram> to_b;
    for (InMemoryLink<SockAddr>::Datagram& datagram : link.Deliver()) {
      if (datagram.destination == a.handler->self)
        to_a.push_back({datagram.source, std::move(datagram.bytes)});
      if (datagram.destination == b.handler->self)
        to_b.push_back({datagram.source, std::move(datagram.bytes)});
    }
    a.Receive(to_a);
    b.Receive(to_b);
    a.handler->now_us += 1000;
    b.handler->now_us += 1000;
  }

  ISocket* Accepted() const {
    return b_listener->accepted.empty() ? nullptr : b_listener->accepted.front().get();
  }

  RoutedContext a{Ipv4Address(0x0A000001, 1000)};
  RoutedContext b{Ipv4Address(0x0A000002, 2000)};
  InMemoryLink<SockAddr> link;
  std::shared_ptr<TestSocketHandler> a_owner = std::make_shared<TestSocketHandler>();
  std::shared_ptr<TestSocketHandler> b_owner = std::make_shared<TestSocketHandler>();
  std::shared_ptr<TestSocketHandler> b_listener = std::make_shared<TestSocketHandler>();
  std::shared_ptr<ISocket> listener;
  std::shared_ptr<ISocket> connector;
};

// Writes what the socket takes of the rest of data.
void WriteMore(ISocket* socket, std::span<const uint8_t> data, size_t& written) {
  if (socket && written < data.size()) written += socket->Write(data.subspan(written));
}

TEST(RoutedPumpTest, FourMebibytesEachWayArriveIntactThroughLossReorderingAndDuplicates) {
  RoutedPair pair({0.02, 0.02, 0.02});
  const std::vector<uint8_t> from_a = Contents(1);
  const std::vector<uint8_t> from_b = Contents(2);
  size_t written_a = 0;
  size_t written_b = 0;
  int steps = 0;
  for (; steps < 200000; ++steps) {
    if (pair.a_owner->data.size() == kTransfer && pair.b_owner->data.size() == kTransfer) break;
    if (pair.a_owner->writable > 0) WriteMore(pair.connector.get(), from_a, written_a);
    if (pair.b_owner->writable > 0) WriteMore(pair.Accepted(), from_b, written_b);
    pair.Step();
  }
  ASSERT_EQ(pair.b_owner->data.size(), kTransfer) << "after " << steps << " steps";
  ASSERT_EQ(pair.a_owner->data.size(), kTransfer) << "after " << steps << " steps";
  EXPECT_TRUE(pair.b_owner->data == from_a);
  EXPECT_TRUE(pair.a_owner->data == from_b);
  const InMemoryLink<SockAddr>::Counts& counts = pair.link.counts();
  EXPECT_GT(counts.dropped, 0u);
  EXPECT_GT(counts.duplicated, 0u);
  EXPECT_GT(counts.reordered, 0u);
  EXPECT_TRUE(pair.a.handler->foreign.empty());
  EXPECT_TRUE(pair.b.handler->foreign.empty());
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
