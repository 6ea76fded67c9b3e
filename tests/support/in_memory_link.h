#pragma once
// InMemoryLink: a datagram network in memory for tests that run both ends of
// a protocol on one thread. Sent datagrams wait in flight until the test
// asks for them; on the way the link drops, duplicates and reorders them at
// the rates it was given, drawing from a seeded generator, so a run is the
// same every time. A reordered datagram is held back one delivery, so that
// those sent after it in its round overtake it. Addresses are whatever the test uses to tell
// the ends apart. One thread only.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace zuza {

template <typename Address>
class InMemoryLink {
 public:
  struct Datagram {
    Address source;
    Address destination;
    std::vector<uint8_t> bytes;
  };

  // Chances between 0 and 1, each drawn once per datagram sent.
  struct Faults {
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;
  };

  struct Counts {
    uint64_t sent = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
  };

  InMemoryLink(uint64_t seed, Faults faults) : random_(seed), faults_(faults) {}

  void Send(const Address& source, const Address& destination, std::span<const uint8_t> bytes) {
    ++counts_.sent;
    if (Chance(faults_.drop)) {
      ++counts_.dropped;
      return;
    }
    Datagram datagram{source, destination, {bytes.begin(), bytes.end()}};
    if (Chance(faults_.duplicate)) {
      ++counts_.duplicated;
      next_.push_back(datagram);
    }
    if (Chance(faults_.reorder)) {
      ++counts_.reordered;
      held_.push_back(std::move(datagram));
    } else {
      next_.push_back(std::move(datagram));
    }
  }

  // The datagrams due now, in delivery order; they leave the link.
  std::vector<Datagram> Deliver() {
    std::vector<Datagram> due = std::exchange(next_, std::move(held_));
    held_.clear();
    return due;
  }

  size_t in_flight() const { return next_.size() + held_.size(); }
  const Counts& counts() const { return counts_; }

 private:
  bool Chance(double p) {
    // The engine's output is fixed by the standard, unlike its distributions.
    return static_cast<double>(random_() >> 11) * 0x1.0p-53 < p;
  }

  std::mt19937_64 random_;
  Faults faults_;
  Counts counts_;
  std::vector<Datagram> next_;
  std::vector<Datagram> held_;
};

}  // namespace zuza
