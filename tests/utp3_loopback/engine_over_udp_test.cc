#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "utp3/config.h"
#include "utp3/context_test_support.h"
#include "utp3/routed_context.h"
#include "utp3/socket.h"
#include "utp3_loopback/loopback_ctx_handler.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {

namespace Utp3 {

namespace {

using LoopbackContext = RoutedContextOn<LoopbackCtxHandler>;

std::shared_ptr<LoopbackCtxHandler> SeededHandler(uint32_t seed) {
  LoopbackCtxHandler::Options options;
  options.seed = seed;
  std::string failure;
  std::shared_ptr<LoopbackCtxHandler> handler = LoopbackCtxHandler::Open(options, failure);
  EXPECT_NE(handler, nullptr) << failure;
  return handler;
}

std::vector<uint8_t> Contents(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& byte : bytes) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

void WriteMore(ISocket* socket, std::span<const uint8_t> data, size_t& written) {
  if (socket && written < data.size()) written += socket->Write(data.subspan(written));
}

// Two contexts on their own UDP sockets, A connecting to B's listener
// through a forwarder that drops, duplicates and reorders 2 % each way, all
// driven from the test's thread on the real clock: each step ticks,
// dispatches and sends both contexts, then reads and routes what their
// sockets received; a step that read nothing waits up to 1 ms for B's socket.
TEST(EngineOverLoopbackUdp, HandshakeAndWritesCrossALossyForwarder) {
  std::shared_ptr<LoopbackCtxHandler> a_handler = SeededHandler(1);
  std::shared_ptr<LoopbackCtxHandler> b_handler = SeededHandler(2);
  ASSERT_TRUE(a_handler && b_handler);
  UdpForwarder::Options options;
  options.faults = {0.02, 0.02, 0.02};
  options.seed = 5;
  std::string failure;
  std::unique_ptr<UdpForwarder> forwarder =
      UdpForwarder::Start(a_handler->address(), b_handler->address(), options, failure);
  ASSERT_NE(forwarder, nullptr) << failure;

  LoopbackContext a(a_handler, SmallRingContext());
  LoopbackContext b(b_handler, SmallRingContext());
  auto a_owner = std::make_shared<TestSocketHandler>();
  auto b_owner = std::make_shared<TestSocketHandler>();
  auto b_listener = std::make_shared<TestSocketHandler>();
  b_listener->accepted_handler = b_owner;
  std::shared_ptr<ISocket> listener = b.context->Listen(b_listener, SocketConfig());
  std::shared_ptr<ISocket> connector = a.context->Connect(a_owner, forwarder->address(), SocketConfig());
  connector->Connect(forwarder->address());

  // A datagram that is no engine packet reaches B's socket from elsewhere.
  std::string stranger_failure;
  const UniqueFd stranger = OpenLoopbackUdpSocket(0, stranger_failure);
  ASSERT_TRUE(stranger) << stranger_failure;
  const std::vector<uint8_t> foreign_bytes = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};
  ASSERT_EQ(sendto(stranger.Get(), foreign_bytes.data(), foreign_bytes.size(), 0, b_handler->address().get(),
                   b_handler->address().SystemLength()),
            static_cast<ssize_t>(foreign_bytes.size()));

  constexpr size_t kTransfer = 256 * 1024;
  const std::vector<uint8_t> from_a = Contents(kTransfer, 1);
  const std::vector<uint8_t> from_b = Contents(kTransfer, 2);
  size_t written_a = 0;
  size_t written_b = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (a_owner->data.size() == kTransfer && b_owner->data.size() == kTransfer) break;
    ISocket* accepted = b_listener->accepted.empty() ? nullptr : b_listener->accepted.front().get();
    if (a_owner->writable > 0) WriteMore(connector.get(), from_a, written_a);
    if (b_owner->writable > 0) WriteMore(accepted, from_b, written_b);
    a.Step();
    b.Step();
    const uint64_t read = a.ReadSocket() + b.ReadSocket();
    if (read == 0) b_handler->WaitReadableFor(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(b_listener->accepted.size(), 1u);
  EXPECT_TRUE(b_listener->sources.front() == forwarder->address());
  ASSERT_EQ(b_owner->data.size(), kTransfer);
  ASSERT_EQ(a_owner->data.size(), kTransfer);
  EXPECT_TRUE(b_owner->data == from_a);
  EXPECT_TRUE(a_owner->data == from_b);
  EXPECT_TRUE(a_owner->errors.empty());
  EXPECT_TRUE(b_owner->errors.empty());

  const std::vector<ForeignDatagram> foreign = b_handler->TakeForeign();
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].bytes, foreign_bytes);
  EXPECT_TRUE(foreign[0].source == BoundAddress(stranger.Get()).value_or(SockAddr()));
  EXPECT_TRUE(a_handler->TakeForeign().empty());

  forwarder->Stop();
  const UdpForwarder::Counts counts = forwarder->counts();
  EXPECT_GT(counts.dropped, 0u);
  EXPECT_GT(counts.duplicated, 0u);
  EXPECT_GT(counts.reordered, 0u);
  EXPECT_EQ(counts.strays, 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
