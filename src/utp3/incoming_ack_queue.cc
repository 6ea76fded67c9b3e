#include "utp3/incoming_ack_queue.h"

#include <optional>

#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

// What one drain has kept so far, newest first.
class DrainChoice {
 public:
  bool Keep(std::span<const uint8_t> datagram) {
    if (datagram.size() < kPacketHeaderSize) return false;
    const PacketHeader header(datagram.first<kPacketHeaderSize>());
    const SequenceNumber a = header.a();
    const SequenceNumber b = header.sequence_number();
    switch (header.type()) {
      case PktType::Reset:
        return true;
      case PktType::Ack:
      case PktType::SackRunsLast:
        if (cumulative_a_ && !SequenceIsAfter(a, *cumulative_a_)) return false;
        cumulative_a_ = a;
        return true;
      case PktType::SackBitmap:
      case PktType::SackRuns:
      case PktType::SackBloom:
        if (!range_b_) {
          range_b_ = b;
          highest_a_ = a;
          return true;
        }
        if (SequenceIsAfter(*range_b_, b)) {
          range_b_ = b;
          if (SequenceIsAfter(a, highest_a_)) highest_a_ = a;
          return true;
        }
        if (SequenceIsAfter(a, highest_a_)) {
          highest_a_ = a;
          return true;
        }
        return false;
      case PktType::Data:
      case PktType::Fin:
      case PktType::Syn:
      case PktType::SynAck:
        return false;
    }
    return false;
  }

 private:
  std::optional<SequenceNumber> cumulative_a_;
  std::optional<SequenceNumber> range_b_;
  SequenceNumber highest_a_ = 0;
};

}  // namespace

uint64_t IncomingAckQueue::DrainIncomingAcks(const Handler& handler) {
  uint64_t handed = 0;
  {
    Ring::Reader reader(ring_);
    DrainChoice choice;
    for (uint64_t i = reader.size(); i-- > 0;) {
      const AckIncomingPacket& packet = reader[i].record;
      if (!choice.Keep(packet.datagram())) continue;
      handler(packet);
      ++handed;
    }
    reader.PopFront(reader.size());
  }
  // Relaxed: a lone counter; a dump racing a drain reports it now or next
  // time.
  uint64_t most = max_drained_.load(std::memory_order_relaxed);
  while (handed > most && !max_drained_.compare_exchange_weak(most, handed, std::memory_order_relaxed)) {
  }
  return handed;
}

void IncomingAckQueue::DumpIncomingAcks(std::ostream& out) {
  out << "maxCnt=" << max_drained_.exchange(0, std::memory_order_relaxed);
}

}  // namespace Utp3

}  // namespace zuza
