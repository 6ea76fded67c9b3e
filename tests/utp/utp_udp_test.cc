// Two engines on 127.0.0.1 UDP sockets, through the lossy forwarder, on the
// real clock: a long stream arrives whole and in order.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "utp/utp.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {
namespace {

struct UdpEnd {
  UniqueFd fd;
  UtpAddress forwarder;
  std::unique_ptr<UtpContext> context = UTP_CreateContext();
  UTPSocket* socket = nullptr;
  Sha2 received_hash;
  uint64_t received = 0;
  bool writable = true;
  std::vector<UtpError> errors;

  explicit UdpEnd(std::string& failure) : fd(Utp3::OpenLoopbackUdpSocket(0, failure)) {
    UtpContext* c = context.get();
    UTP_SetCallback(c, UtpCallbackId::UTP_SENDTO, [this](const UtpCallbackArguments& arguments) -> uint64_t {
      sendto(fd.Get(), arguments.buffer.data(), arguments.buffer.size(), 0, arguments.address, arguments.address_length);
      return 0;
    });
    UTP_SetCallback(c, UtpCallbackId::UTP_ON_READ, [this](const UtpCallbackArguments& arguments) -> uint64_t {
      received_hash.Update(arguments.buffer.data(), arguments.buffer.size());
      received += arguments.buffer.size();
      return 0;
    });
    UTP_SetCallback(c, UtpCallbackId::UTP_ON_ACCEPT, [this](const UtpCallbackArguments& arguments) -> uint64_t {
      socket = arguments.socket;
      return 0;
    });
    UTP_SetCallback(c, UtpCallbackId::UTP_ON_ERROR, [this](const UtpCallbackArguments& arguments) -> uint64_t {
      errors.push_back(arguments.error);
      return 0;
    });
  }

  // Every datagram waiting on the socket.
  void Drain() {
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      sockaddr_storage from;
      socklen_t from_length = sizeof(from);
      ssize_t n = recvfrom(fd.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 0) return;
      UTP_ProcessUdp(context.get(), std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)),
                     reinterpret_cast<const sockaddr*>(&from), from_length, nullptr, 0);
    }
  }
};

void StreamThroughForwarder(uint64_t total, Utp3::UdpForwarder::Faults faults) {
  std::string failure;
  UdpEnd sender(failure);
  UdpEnd receiver(failure);
  ASSERT_TRUE(sender.fd.IsValid() && receiver.fd.IsValid()) << failure;
  std::optional<Utp3::SockAddr> a = Utp3::BoundAddress(sender.fd.Get());
  std::optional<Utp3::SockAddr> b = Utp3::BoundAddress(receiver.fd.Get());
  ASSERT_TRUE(a && b);
  std::unique_ptr<Utp3::UdpForwarder> forwarder =
      Utp3::UdpForwarder::Start(*a, *b, {.faults = faults, .seed = 5}, failure);
  ASSERT_NE(forwarder, nullptr) << failure;
  const Utp3::SockAddr& via = forwarder->address();

  std::vector<uint8_t> block(1 << 20);
  std::mt19937 random(9);
  for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
  Sha2 sent_hash;
  sender.socket = UTP_CreateSocket(sender.context.get());
  ASSERT_EQ(UTP_Connect(sender.socket, via.get(), via.SystemLength()), 0);
  uint64_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (receiver.received < total && std::chrono::steady_clock::now() < deadline && sender.errors.empty()) {
    while (written < total && sender.socket->state == UtpSocketState::CONNECTED) {
      size_t offset = written % block.size();
      size_t length = std::min<uint64_t>(block.size() - offset, total - written);
      size_t taken = UTP_Write(sender.socket, std::span<const uint8_t>(block).subspan(offset, length));
      if (taken == 0) break;
      sent_hash.Update(block.data() + offset, taken);
      written += taken;
    }
    pollfd fds[2] = {{sender.fd.Get(), POLLIN, 0}, {receiver.fd.Get(), POLLIN, 0}};
    poll(fds, 2, 5);
    sender.Drain();
    receiver.Drain();
    UTP_IssueDeferredAcks(receiver.context.get());
    UTP_IssueDeferredAcks(sender.context.get());
    UTP_CheckTimeouts(sender.context.get());
    UTP_CheckTimeouts(receiver.context.get());
  }
  forwarder->Stop();
  EXPECT_TRUE(sender.errors.empty());
  ASSERT_EQ(receiver.received, total);
  EXPECT_TRUE(sent_hash.Final() == receiver.received_hash.Final());
}

TEST(UtpOverUdp, SixtyFourMebibytesThroughTheLossyForwarder) {
  StreamThroughForwarder(64ull << 20, {.drop = 0.005, .duplicate = 0.005, .reorder = 0.005});
}

}  // namespace
}  // namespace zuza
