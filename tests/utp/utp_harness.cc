#include "utp/utp_harness.h"

#include <gtest/gtest.h>

#include "utp/utp_packet_format.h"

namespace zuza {

UtpAddress TestAddress(uint8_t last_byte, uint16_t port) {
  return UtpAddress::FromIPv4(0x0a000000u | last_byte, port);
}

UtpHarness::UtpHarness(UtpAddress self, uint64_t seed) : self_(self), random_(static_cast<uint32_t>(seed)) {
  context_ = UTP_CreateContext();
  UtpContext* c = context_.get();
  UTP_SetCallback(c, UtpCallbackId::UTP_GET_MILLISECONDS,
                  [this](const UtpCallbackArguments&) -> uint64_t { return now_us_ / 1000; });
  UTP_SetCallback(c, UtpCallbackId::UTP_GET_MICROSECONDS,
                  [this](const UtpCallbackArguments&) -> uint64_t { return now_us_; });
  UTP_SetCallback(c, UtpCallbackId::UTP_GET_RANDOM, [this](const UtpCallbackArguments&) -> uint64_t { return random_(); });
  UTP_SetCallback(c, UtpCallbackId::UTP_SENDTO, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    std::optional<UtpAddress> to = UtpAddress::FromSockaddr(arguments.address, arguments.address_length);
    EXPECT_TRUE(to.has_value());
    sent.push_back({{arguments.buffer.begin(), arguments.buffer.end()}, to.value_or(UtpAddress()), arguments.flags,
                    now_ms()});
    return 0;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_LOG, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    log.emplace_back(arguments.text());
    return 0;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_ON_READ, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    received.insert(received.end(), arguments.buffer.begin(), arguments.buffer.end());
    if (close_on_read) UTP_Close(arguments.socket);
    return 0;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_ON_STATE_CHANGE, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    states.push_back(arguments.state);
    return 0;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_ON_ERROR, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    errors.push_back(arguments.error);
    return 0;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_GET_READ_BUFFER_SIZE,
                  [this](const UtpCallbackArguments&) -> uint64_t { return read_buffer; });
}

void UtpHarness::AcceptConnections() {
  UTP_SetCallback(context_.get(), UtpCallbackId::UTP_ON_ACCEPT, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    accepted.push_back(arguments.socket);
    return 0;
  });
}

int UtpHarness::Receive(std::span<const uint8_t> bytes, const UtpAddress& from) {
  sockaddr_storage peer;
  socklen_t peer_length = from.ToSockaddr(&peer);
  sockaddr_storage local;
  socklen_t local_length = self_.ToSockaddr(&local);
  return UTP_ProcessUdp(context_.get(), bytes, reinterpret_cast<const sockaddr*>(&peer), peer_length,
                        reinterpret_cast<const sockaddr*>(&local), local_length);
}

UTPSocket* UtpHarness::Connect(const UtpAddress& to) {
  UTPSocket* socket = UTP_CreateSocket(context_.get());
  sockaddr_storage peer;
  socklen_t length = to.ToSockaddr(&peer);
  EXPECT_EQ(UTP_Connect(socket, reinterpret_cast<const sockaddr*>(&peer), length), 0);
  return socket;
}

std::vector<uint8_t> MakeDatagram(const UtpHeader& header, std::span<const uint8_t> extensions,
                                  std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes(kUtpHeaderSize);
  WriteUtpHeader(std::span<uint8_t, kUtpHeaderSize>(bytes.data(), kUtpHeaderSize), header);
  bytes.insert(bytes.end(), extensions.begin(), extensions.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

UtpHeader HeaderOf(std::span<const uint8_t> datagram) {
  std::optional<UtpDatagram> parsed = ParseUtpDatagram(datagram);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? parsed->header : UtpHeader();
}

UtpPair::UtpPair(uint64_t seed, InMemoryLink<UtpAddress>::Faults faults)
    : a(TestAddress(1, 1000), seed), b(TestAddress(2, 2000), seed + 1), link(seed + 2, faults) {
  b.AcceptConnections();
}

void UtpPair::Forward() {
  for (; forwarded_a < a.sent.size(); ++forwarded_a) link.Send(a.self(), a.sent[forwarded_a].to, a.sent[forwarded_a].bytes);
  for (; forwarded_b < b.sent.size(); ++forwarded_b) link.Send(b.self(), b.sent[forwarded_b].to, b.sent[forwarded_b].bytes);
}

void UtpPair::Pump(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    Forward();
    if (link.in_flight() == 0) return;
    for (const auto& datagram : link.Deliver()) {
      UtpHarness& to = datagram.destination == a.self() ? a : b;
      to.Receive(datagram.bytes, datagram.source);
    }
    UTP_IssueDeferredAcks(a.context());
    UTP_IssueDeferredAcks(b.context());
  }
  Forward();
}

void UtpPair::Cross(uint64_t one_way_us) {
  Forward();
  a.AdvanceUs(one_way_us);
  b.AdvanceUs(one_way_us);
  for (const auto& datagram : link.Deliver()) {
    UtpHarness& to = datagram.destination == a.self() ? a : b;
    to.Receive(datagram.bytes, datagram.source);
  }
  UTP_IssueDeferredAcks(a.context());
  UTP_IssueDeferredAcks(b.context());
}

void UtpPair::Advance(uint64_t ms) {
  a.AdvanceMs(ms);
  b.AdvanceMs(ms);
}

}  // namespace zuza
