#pragma once
// A first-generation transport context driven by a test: its clocks are the
// harness's (moved by hand), its random source a seeded generator, and every
// datagram it sends is recorded; events are counted. Two harnesses talk
// through an InMemoryLink (UtpPair).

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/in_memory_link.h"
#include "utp/utp.h"

namespace zuza {

struct SentDatagram {
  std::vector<uint8_t> bytes;
  UtpAddress to;
  uint32_t flags = 0;
  uint64_t at_ms = 0;
};

class UtpHarness {
 public:
  explicit UtpHarness(UtpAddress self, uint64_t seed = 1);

  UtpContext* context() const { return context_.get(); }
  // The context leaves the harness (for a test of its destruction).
  std::unique_ptr<UtpContext> TakeContext() { return std::move(context_); }
  const UtpAddress& self() const { return self_; }
  uint64_t now_ms() const { return now_us_ / 1000; }
  void AdvanceMs(uint64_t ms) { now_us_ += ms * 1000; }
  void AdvanceUs(uint64_t us) { now_us_ += us; }

  // The datagram as coming from `from`; UTP_ProcessUdp's result.
  int Receive(std::span<const uint8_t> bytes, const UtpAddress& from);
  size_t CheckTimeouts() { return UTP_CheckTimeouts(context_.get()); }
  UTPSocket* Connect(const UtpAddress& to);
  void AcceptConnections();

  std::vector<SentDatagram> sent;
  std::vector<std::string> log;
  std::vector<uint8_t> received;
  std::vector<UtpStateEvent> states;
  std::vector<UtpError> errors;
  std::vector<UTPSocket*> accepted;
  uint64_t read_buffer = 0;
  bool close_on_read = false;

 private:
  UtpAddress self_;
  uint64_t now_us_ = 1000000000;
  std::mt19937 random_;
  std::unique_ptr<UtpContext> context_;
};

UtpAddress TestAddress(uint8_t last_byte, uint16_t port);

// A datagram built field by field, for what a peer sends.
std::vector<uint8_t> MakeDatagram(const UtpHeader& header, std::span<const uint8_t> extensions = {},
                                  std::span<const uint8_t> payload = {});
UtpHeader HeaderOf(std::span<const uint8_t> datagram);

// Two harnesses on an in-memory link; Pump delivers until the link is empty
// or the round limit, running each side's deferred acknowledgements.
class UtpPair {
 public:
  explicit UtpPair(uint64_t seed, InMemoryLink<UtpAddress>::Faults faults = {});

  void Pump(int rounds = 64);
  void Advance(uint64_t ms);
  // One round over a link with a one-way delay: what both sent crosses,
  // arriving one_way_us later on both clocks, and each side's deferred
  // acknowledgements go.
  void Cross(uint64_t one_way_us);

  UtpHarness a;
  UtpHarness b;
  InMemoryLink<UtpAddress> link;
  size_t forwarded_a = 0;
  size_t forwarded_b = 0;

 private:
  void Forward();
};

}  // namespace zuza
