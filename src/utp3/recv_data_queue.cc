#include "utp3/recv_data_queue.h"

#include <algorithm>
#include <utility>

namespace zuza {

namespace Utp3 {

namespace {

// One entry per full payload the budget allows, and at least one: a budget
// below one payload still delivers a packet per call.
size_t DeliveryEntries(const SocketConfig& config) {
  if (config.max_payload_size <= kPacketHeaderSize) return 1;
  return std::max<uint64_t>(1, config.max_recv_bytes / (config.max_payload_size - kPacketHeaderSize));
}

}  // namespace

RecvDataQueue::RecvDataQueue(const SocketConfig& config)
    : ring_(config.initial_recv_buf_pkts, config.max_recv_buf_pkts),
      budget_(config.max_recv_bytes),
      delivery_(DeliveryEntries(config)) {}

std::optional<SequenceNumber> RecvDataQueue::limit() const {
  // Acquire: the first value was stored before the flag.
  if (!has_limit_.load(std::memory_order_acquire)) return std::nullopt;
  return limit_.load(std::memory_order_acquire);
}

InsertResult RecvDataQueue::Refuse(std::atomic<uint64_t>& counter, std::optional<SequenceNumber> number) {
  counter.fetch_add(1, std::memory_order_relaxed);
  if (base_ && number && !SequenceIsAfter(*number, *base_)) return InsertResult::Old;
  return InsertResult::Refused;
}

InsertResult RecvDataQueue::Insert(Ring::Writer& writer, RecvChunk packet) {
  // The receive path has parsed the datagram already; parsing again keeps
  // every read below inside the bytes the header announces.
  const std::optional<ParsedPacket> parsed = ParsePacket(packet.bytes);
  if (!parsed) return Refuse(overflow_, std::nullopt);
  const SequenceNumber number = parsed->header.sequence_number();
  switch (parsed->type()) {
    case PktType::SynAck:
      if (base_) return Refuse(overflow_, number);
      base_ = number;
      next_to_deliver_ = number + 1;
      limit_.store(number + 1, std::memory_order_relaxed);
      // Release: the limit and the delivery point come with the flag.
      has_limit_.store(true, std::memory_order_release);
      accepted_.fetch_add(1, std::memory_order_relaxed);
      return InsertResult::Newest;
    case PktType::Data:
      // Bytes past the payload are never delivered.
      packet.bytes = packet.bytes.first(kPacketHeaderSize + parsed->body2.size());
      break;
    case PktType::Fin:
      packet.bytes = packet.bytes.first(kPacketHeaderSize);
      break;
    default:
      return Refuse(overflow_, std::nullopt);
  }
  if (!base_) return Refuse(overflow_, number);
  // The stream has ended: the delivery reached the Fin, and the ring is
  // left to AdvanceLimit to empty.
  if (closed_.load(std::memory_order_relaxed)) return Refuse(underflow_, number);

  // Distances from the base as signed 32-bit numbers: a number from the
  // wire may lie anywhere on the circle. The limit is never more than one
  // past the base, nor before the head.
  const int64_t distance = static_cast<int32_t>(number - *base_);
  const int64_t limit_distance = static_cast<int32_t>(limit_.load(std::memory_order_relaxed) - *base_);
  // Below the limit the packet has arrived already, and the slot is the
  // delivery thread's.
  if (distance < limit_distance) return Refuse(underflow_, number);
  const uint64_t position = static_cast<uint64_t>(static_cast<int64_t>(writer.tail()) + distance - 1);
  if (!writer.Place(position, std::move(packet))) return Refuse(overflow_, number);
  accepted_.fetch_add(1, std::memory_order_relaxed);
  if (position + 1 != writer.tail()) return InsertResult::BelowTail;
  base_ = number;
  return InsertResult::Newest;
}

void RecvDataQueue::AdvanceLimit() {
  if (!base_) return;
  // Acquire: the delivery that set the flag has left the ring.
  if (closed_.load(std::memory_order_acquire)) {
    ring_.Clear();
    return;
  }
  SequenceNumber limit = limit_.load(std::memory_order_relaxed);
  // The numbers from the limit up to the base: the slots from the limit's
  // up to the tail.
  const uint32_t unknown = *base_ - limit + 1;
  if (unknown == 0) return;
  {
    Ring::Reader reader(ring_);
    if (reader.size() < unknown) return;
    for (uint64_t i = reader.size() - unknown; i < reader.size() && reader[i].record.buffer.data(); ++i) ++limit;
  }
  // Release: the packets up to the limit were published by the commit
  // before; a delivery that sees the limit sees them.
  limit_.store(limit, std::memory_order_release);
}

RecvDataQueue::Delivery RecvDataQueue::Deliver() {
  if (closed_.load(std::memory_order_relaxed)) return {true, {}};
  if (!has_limit_.load(std::memory_order_acquire)) return {false, {}};
  // Acquire: the packets below the limit come with it.
  int64_t in_order = static_cast<int32_t>(limit_.load(std::memory_order_acquire) - next_to_deliver_);
  size_t count = 0;
  bool closing = false;
  {
    Ring::Reader reader(ring_);
    in_order = std::min<int64_t>(in_order, reader.size());
    uint64_t taken = 0;
    while (static_cast<int64_t>(count) < in_order) {
      RecvChunk& packet = reader[count].record;
      if (PacketHeader(packet.bytes.first<kPacketHeaderSize>()).type() != PktType::Data) {
        closing = true;
        break;
      }
      if (taken >= budget_ || count == delivery_.size()) break;
      RecvChunk& chunk = delivery_[count++];
      chunk.buffer = std::move(packet.buffer);
      chunk.bytes = packet.bytes.subspan(kPacketHeaderSize);
      taken += chunk.bytes.size();
    }
    // Closing: the Fin and what is in order behind it go too; the packets
    // past the limit are the writer's to release.
    reader.PopFront(closing ? in_order : count);
  }
  next_to_deliver_ += count;
  // Release: the writer, seeing the flag, finds the head moved.
  if (closing) closed_.store(true, std::memory_order_release);
  return {closing, std::span<RecvChunk>(delivery_.data(), count)};
}

void RecvDataQueue::Dump(std::ostream& out) {
  uint64_t held = 0;
  uint64_t last_index = 0;
  {
    Ring::Reader reader(ring_);
    held = reader.size();
    last_index = ring_.last_index();
  }
  out << " wnd=" << held << " cap=" << last_index << " ovr=" << overflow_.exchange(0, std::memory_order_relaxed)
      << " und=" << underflow_.exchange(0, std::memory_order_relaxed)
      << " acc=" << accepted_.exchange(0, std::memory_order_relaxed);
}

}  // namespace Utp3

}  // namespace zuza
