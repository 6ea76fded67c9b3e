#include "utp2_harness.h"

#include <algorithm>

namespace zuza {

Utp2Header Utp2Sent::header() const {
  std::optional<Utp2Header> parsed = ParseUtp2Header(bytes);
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(Utp2Header());
}

UtpAddress Utp2TestAddress(uint8_t last_byte, uint16_t port) {
  return UtpAddress::FromIPv4(0x0a000000u | last_byte, port);
}

std::vector<uint8_t> Utp2Pattern(size_t size, size_t offset) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((offset + i) % 251);
  return bytes;
}

Utp2Harness::Utp2Harness(UtpAddress self, uint64_t seed)
    : self_(self), random_(static_cast<uint32_t>(seed)), context_(UTP2_CreateContext()) {
  Utp2Context* c = context_.get();
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_GET_RANDOM,
                   [this](const Utp2CallbackArguments&) -> uint64_t { return random_(); });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_SENDTO, [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    Utp2SendStatus status = Utp2SendStatus::sent;
    if (!send_results.empty()) {
      status = send_results.front();
      send_results.pop_front();
    }
    *arguments.send_status = static_cast<uint8_t>(status);
    if (status != Utp2SendStatus::sent) return 0;
    std::optional<UtpAddress> to = UtpAddress::FromSockaddr(arguments.address, arguments.address_length);
    EXPECT_TRUE(to.has_value());
    sent.push_back({{arguments.buffer.begin(), arguments.buffer.end()}, to.value_or(UtpAddress()),
                    GetMonotonicMicroseconds()});
    return arguments.buffer.size();
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_LOG, [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    log.emplace_back(arguments.text());
    return 0;
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_READ, [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    received.insert(received.end(), arguments.buffer.begin(), arguments.buffer.end());
    if (on_read) on_read(arguments.socket);
    return 0;
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_STATE_CHANGE,
                   [this](const Utp2CallbackArguments& arguments) -> uint64_t {
                     states.push_back(arguments.state);
                     return 0;
                   });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_ERROR, [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    errors.push_back(arguments.error);
    return 0;
  });
}

void Utp2Harness::AcceptConnections() {
  UTP2_SetCallback(context_.get(), Utp2CallbackId::UTP2_ON_ACCEPT,
                   [this](const Utp2CallbackArguments& arguments) -> uint64_t {
                     accepted.push_back(arguments.socket);
                     return 0;
                   });
}

int Utp2Harness::Receive(std::span<const uint8_t> bytes, const UtpAddress& from) {
  sockaddr_storage peer;
  socklen_t length = from.ToSockaddr(&peer);
  return UTP2_ProcessUdp(context_.get(), bytes, reinterpret_cast<const sockaddr*>(&peer), length);
}

size_t Utp2Harness::CheckTimeouts() {
  size_t sent_by_loops = 0;
  UTP2_CheckTimeouts(context_.get(), &sent_by_loops);
  return sent_by_loops;
}

UTP2Socket* Utp2Harness::Connect(const UtpAddress& to) {
  UTP2Socket* socket = UTP2_CreateSocket(context_.get());
  sockaddr_storage peer;
  socklen_t length = to.ToSockaddr(&peer);
  EXPECT_EQ(UTP2_Connect(socket, reinterpret_cast<const sockaddr*>(&peer), length), 0);
  return socket;
}

std::vector<Utp2Sent> Utp2Harness::SentOfType(UtpPacketType type) const {
  std::vector<Utp2Sent> found;
  for (const Utp2Sent& datagram : sent) {
    if (datagram.header().type == type) found.push_back(datagram);
  }
  return found;
}

bool Utp2Harness::Logged(std::string_view text) const {
  return std::any_of(log.begin(), log.end(), [text](const std::string& line) { return line.find(text) != line.npos; });
}

UTP2Socket* Utp2PeerTest::Accept() {
  engine.AcceptConnections();
  EXPECT_EQ(engine.Receive(BuildUtp2Datagram({.type = UtpPacketType::ST_SYN,
                                              .connection_id = kPeerSynId,
                                              .seq_nr = kPeerFirstSeq}),
                           peer),
            1);
  EXPECT_EQ(engine.accepted.size(), 1u);
  socket = engine.accepted.empty() ? nullptr : engine.accepted.back();
  next_seq = kPeerFirstSeq + 1;
  return socket;
}

UTP2Socket* Utp2PeerTest::Connect() {
  socket = engine.Connect(peer);
  next_seq = 5000;
  // A round trip the timers can be measured against.
  clock.AdvanceMilliseconds(kRoundTripMs);
  Send(UtpPacketType::ST_STATE, next_seq, {}, engine.sent.back().header().seq_nr);
  EXPECT_EQ(socket->state, Utp2SocketState::CONNECTED);
  return socket;
}

int Utp2PeerTest::Send(UtpPacketType type, uint32_t seq, std::span<const uint8_t> payload,
                       std::optional<uint32_t> ack, uint8_t flags) {
  std::vector<uint8_t> bytes = BuildUtp2Datagram({.type = type,
                                                  .flags = flags,
                                                  .connection_id = static_cast<uint16_t>(socket->conn_id_recv),
                                                  .seq_nr = seq,
                                                  .ack_nr = ack.value_or(socket->last_first_sent)});
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return engine.Receive(bytes, peer);
}

int Utp2PeerTest::SendMissing(uint32_t ack, uint32_t upper_bound, std::span<const uint16_t> entries) {
  return engine.Receive(BuildUtp2MissingList({.type = UtpPacketType::ST_STATE,
                                              .connection_id = static_cast<uint16_t>(socket->conn_id_recv),
                                              .seq_nr = next_seq,
                                              .ack_nr = ack},
                                             upper_bound, entries),
                        peer);
}

void Utp2PeerTest::Run(uint64_t ms, uint64_t step_ms) {
  for (uint64_t t = 0; t < ms; t += step_ms) {
    clock.AdvanceMilliseconds(step_ms);
    engine.CheckTimeouts();
  }
}

Utp2Pair::Utp2Pair(uint64_t seed, InMemoryLink<UtpAddress>::Faults faults)
    : a(Utp2TestAddress(1, 1000), seed), b(Utp2TestAddress(2, 2000), seed + 1), link(seed + 2, faults) {
  b.AcceptConnections();
}

void Utp2Pair::Forward() {
  for (; forwarded_a_ < a.sent.size(); ++forwarded_a_) link.Send(a.self(), a.sent[forwarded_a_].to, a.sent[forwarded_a_].bytes);
  for (; forwarded_b_ < b.sent.size(); ++forwarded_b_) link.Send(b.self(), b.sent[forwarded_b_].to, b.sent[forwarded_b_].bytes);
}

void Utp2Pair::Step(uint64_t us) {
  clock.AdvanceMicroseconds(us);
  Forward();
  for (const auto& datagram : link.Deliver()) {
    Utp2Harness& to = datagram.destination == a.self() ? a : b;
    to.Receive(datagram.bytes, datagram.source);
  }
  a.CheckTimeouts();
  b.CheckTimeouts();
}

UTP2Socket* Utp2Pair::Connect() {
  UTP2Socket* socket = a.Connect(b.self());
  for (int i = 0; i < 20000 && socket->state != Utp2SocketState::CONNECTED; ++i) Step(1000);
  EXPECT_EQ(socket->state, Utp2SocketState::CONNECTED);
  return socket;
}

}  // namespace zuza
