#pragma once
// A second-generation transport context driven by a test: its clocks are the
// process's fake clock (a FakeClock the test installs), its random source a
// seeded generator, and every datagram it sends is recorded; events are
// counted. Utp2PeerTest plays the far end of one engine by hand; Utp2Pair
// runs two engines over an InMemoryLink on the fake clock.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_clock.h"
#include "support/in_memory_link.h"
#include "utp2/utp2.h"

namespace zuza {

struct Utp2Sent {
  std::vector<uint8_t> bytes;
  UtpAddress to;
  uint64_t at_us = 0;

  Utp2Header header() const;
};

class Utp2Harness {
 public:
  explicit Utp2Harness(UtpAddress self, uint64_t seed = 1);

  Utp2Context* context() const { return context_.get(); }
  const UtpAddress& self() const { return self_; }

  // The datagram as coming from `from`; UTP2_ProcessUdp's result.
  int Receive(std::span<const uint8_t> bytes, const UtpAddress& from);
  // The packets the send loops sent.
  size_t CheckTimeouts();
  UTP2Socket* Connect(const UtpAddress& to);
  void AcceptConnections();
  std::vector<Utp2Sent> SentOfType(UtpPacketType type) const;
  bool Logged(std::string_view text) const;

  // The statuses the next sends report, in order; sends beyond them succeed.
  std::deque<Utp2SendStatus> send_results;
  std::vector<Utp2Sent> sent;
  std::vector<std::string> log;
  std::vector<uint8_t> received;
  std::vector<Utp2StateEvent> states;
  std::vector<Utp2Error> errors;
  std::vector<UTP2Socket*> accepted;
  std::function<void(UTP2Socket*)> on_read;

 private:
  UtpAddress self_;
  std::mt19937 random_;
  std::unique_ptr<Utp2Context> context_;
};

UtpAddress Utp2TestAddress(uint8_t last_byte, uint16_t port);
// Bytes 0, 1, 2, ... modulo 251, from offset on.
std::vector<uint8_t> Utp2Pattern(size_t size, size_t offset = 0);

// The far end of one engine, played by the test.
class Utp2PeerTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kPeerSynId = 100;
  static constexpr uint32_t kPeerFirstSeq = 1000;
  static constexpr uint64_t kRoundTripMs = 50;

  Utp2PeerTest() : engine(Utp2TestAddress(1, 1000)), peer(Utp2TestAddress(2, 2000)) {}

  // The peer connects; the engine accepts.
  UTP2Socket* Accept();
  // The engine connects; the peer acknowledges the SYN one round trip later.
  UTP2Socket* Connect();
  // A datagram from the peer on the socket's connection; it acknowledges
  // everything the engine sent unless told otherwise.
  int Send(UtpPacketType type, uint32_t seq, std::span<const uint8_t> payload = {},
           std::optional<uint32_t> ack = std::nullopt, uint8_t flags = 0);
  // A missing-list acknowledgement from the peer.
  int SendMissing(uint32_t ack, uint32_t upper_bound, std::span<const uint16_t> entries);
  // Runs the engine's timeouts every step for ms milliseconds.
  void Run(uint64_t ms, uint64_t step_ms = 10);

  FakeClock clock;
  Utp2Harness engine;
  UtpAddress peer;
  UTP2Socket* socket = nullptr;
  uint32_t next_seq = 0;
};

// Two engines on an in-memory link; each Step moves the clock, delivers what
// was sent during the previous step and runs both timeout passes.
class Utp2Pair {
 public:
  Utp2Pair(uint64_t seed, InMemoryLink<UtpAddress>::Faults faults = {});

  void Step(uint64_t us);
  // Connects a to b; the socket and b's accepted one.
  UTP2Socket* Connect();

  FakeClock clock;
  Utp2Harness a;
  Utp2Harness b;
  InMemoryLink<UtpAddress> link;

 private:
  void Forward();
  size_t forwarded_a_ = 0;
  size_t forwarded_b_ = 0;
};

}  // namespace zuza
