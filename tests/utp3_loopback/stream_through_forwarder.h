#pragma once
// The transports' long-stream test over real UDP: two loopback ends of one
// engine generation, through the lossy forwarder, on the real clock. A
// stream of random bytes must arrive whole and in order, with no error on
// either end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/loopback_end.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {

// Streams total bytes; pump_ms is how long each round waits for a datagram.
template <typename Engine>
void StreamThroughForwarder(uint64_t total, Utp3::UdpForwarder::Faults faults, int pump_ms) {
  std::string failure;
  LoopbackEnd<Engine> sender(failure);
  LoopbackEnd<Engine> receiver(failure);
  ASSERT_TRUE(sender.fd.IsValid() && receiver.fd.IsValid()) << failure;
  Sha2 received_hash;
  receiver.on_read = [&](std::span<const uint8_t> bytes) { received_hash.Update(bytes.data(), bytes.size()); };
  std::optional<Utp3::SockAddr> a = Utp3::BoundAddress(sender.fd.Get());
  std::optional<Utp3::SockAddr> b = Utp3::BoundAddress(receiver.fd.Get());
  ASSERT_TRUE(a && b);
  std::unique_ptr<Utp3::UdpForwarder> forwarder =
      Utp3::UdpForwarder::Start(*a, *b, {.faults = faults, .seed = 5}, failure);
  ASSERT_NE(forwarder, nullptr) << failure;

  std::vector<uint8_t> block(1 << 20);
  std::mt19937 random(9);
  for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
  Sha2 sent_hash;
  ASSERT_EQ(sender.Connect(forwarder->address()), 0);
  uint64_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (receiver.received < total && std::chrono::steady_clock::now() < deadline && sender.errors.empty()) {
    while (written < total && sender.connected()) {
      size_t offset = written % block.size();
      size_t length = std::min<uint64_t>(block.size() - offset, total - written);
      size_t taken = sender.Write(std::span<const uint8_t>(block).subspan(offset, length));
      if (taken == 0) break;
      sent_hash.Update(block.data() + offset, taken);
      written += taken;
    }
    PumpPair(sender, receiver, pump_ms);
  }
  forwarder->Stop();
  EXPECT_TRUE(sender.errors.empty());
  EXPECT_TRUE(receiver.errors.empty());
  ASSERT_EQ(receiver.received, total);
  EXPECT_TRUE(sent_hash.Final() == received_hash.Final());
}

}  // namespace zuza
