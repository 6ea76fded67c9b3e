#pragma once
// A ring of packets indexed by 16-bit sequence number masked with its
// capacity (a power of two, 16 at first). The ring owns what it holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zuza {

template <typename Packet>
class UtpPacketRing {
 public:
  UtpPacketRing() : slots_(16) {}

  Packet* Get(uint16_t seq) const { return slots_[seq & Mask()].get(); }
  std::unique_ptr<Packet> Take(uint16_t seq) { return std::move(slots_[seq & Mask()]); }
  void Put(uint16_t seq, std::unique_ptr<Packet> packet) { slots_[seq & Mask()] = std::move(packet); }

  // Makes room for index + 1 consecutive numbers ending at item, keeping the
  // packets of the index numbers before it in place.
  void Reserve(uint16_t item, size_t index) {
    if (index < slots_.size()) return;
    size_t capacity = slots_.size();
    while (capacity <= index) capacity *= 2;
    std::vector<std::unique_ptr<Packet>> grown(capacity);
    for (size_t i = 0; i < slots_.size(); ++i) {
      size_t seq = static_cast<uint16_t>(item - index + i);
      grown[seq & (capacity - 1)] = std::move(slots_[seq & Mask()]);
    }
    slots_ = std::move(grown);
  }

  size_t capacity() const { return slots_.size(); }

 private:
  size_t Mask() const { return slots_.size() - 1; }

  std::vector<std::unique_ptr<Packet>> slots_;
};

// a is before b in 16-bit wrap-around order.
inline bool SeqBefore(uint16_t a, uint16_t b) {
  return static_cast<uint16_t>(b - a) < static_cast<uint16_t>(a - b);
}

}  // namespace zuza
