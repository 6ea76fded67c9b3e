// Two engines on 127.0.0.1 UDP sockets, through the lossy forwarder, on the
// real clock: a long stream arrives whole and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "utp2/utp2.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"
#include "utp3_loopback/utp2_loopback_end.h"

namespace zuza {
namespace {

TEST(Utp2OverUdp, SixtyFourMebibytesThroughTheLossyForwarder) {
  constexpr uint64_t kTotal = 64ull << 20;
  std::string failure;
  Utp2LoopbackEnd sender(failure);
  Utp2LoopbackEnd receiver(failure);
  ASSERT_TRUE(sender.fd.IsValid() && receiver.fd.IsValid()) << failure;
  Sha2 received_hash;
  receiver.on_read = [&](std::span<const uint8_t> bytes) { received_hash.Update(bytes.data(), bytes.size()); };
  std::optional<Utp3::SockAddr> a = Utp3::BoundAddress(sender.fd.Get());
  std::optional<Utp3::SockAddr> b = Utp3::BoundAddress(receiver.fd.Get());
  ASSERT_TRUE(a && b);
  std::unique_ptr<Utp3::UdpForwarder> forwarder = Utp3::UdpForwarder::Start(
      *a, *b, {.faults = {.drop = 0.005, .duplicate = 0.005, .reorder = 0.005}, .seed = 5}, failure);
  ASSERT_NE(forwarder, nullptr) << failure;
  const Utp3::SockAddr& via = forwarder->address();

  std::vector<uint8_t> block(1 << 20);
  std::mt19937 random(9);
  for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
  Sha2 sent_hash;
  sender.socket = UTP2_CreateSocket(sender.context.get());
  ASSERT_EQ(UTP2_Connect(sender.socket, via.get(), via.SystemLength()), 0);
  uint64_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (receiver.received < kTotal && std::chrono::steady_clock::now() < deadline && sender.errors.empty()) {
    while (written < kTotal && sender.socket->state == Utp2SocketState::CONNECTED) {
      size_t offset = written % block.size();
      size_t length = std::min<uint64_t>(block.size() - offset, kTotal - written);
      size_t taken = UTP2_Write(sender.socket, std::span<const uint8_t>(block).subspan(offset, length));
      if (taken == 0) break;
      sent_hash.Update(block.data() + offset, taken);
      written += taken;
    }
    PumpPair(sender, receiver, 1);
  }
  forwarder->Stop();
  EXPECT_TRUE(sender.errors.empty());
  EXPECT_TRUE(receiver.errors.empty());
  ASSERT_EQ(receiver.received, kTotal);
  EXPECT_TRUE(sent_hash.Final() == received_hash.Final());
}

}  // namespace
}  // namespace zuza
