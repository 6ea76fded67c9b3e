#include "utp3/send_ack_queue.h"

#include <cassert>
#include <limits>
#include <optional>

namespace zuza {

namespace Utp3 {

namespace {

SizeFunction BlockSize(uint64_t capacity, uint64_t packet_size) {
  return [size = capacity * packet_size] { return size; };
}

}  // namespace

SendAckQueue::SendAckQueue(const SocketConfig& config)
    : capacity_(config.initial_send_buf_pkts),
      packet_size_(config.max_payload_size),
      block_packet_size_(config.max_payload_size),
      spans_("SendAckQueue", 1, BlockSize(capacity_, block_packet_size_)),
      ring_(capacity_, capacity_) {}

SendAckQueue::Writer::Writer(SendAckQueue& queue)
    : queue_(queue), ring_(queue.ring_), packet_size_(queue.packet_size_.load(std::memory_order_relaxed)) {
  if (packet_size_ != queue_.block_packet_size_) {
    queue_.block_packet_size_ = packet_size_;
    queue_.spans_.SetSizeFunction(BlockSize(queue_.capacity_, packet_size_));
  }
}

void SendAckQueue::Writer::Push(PktType type, UserData body1, UserData body2, SequenceNumber a, SequenceNumber b,
                                uint64_t round, uint16_t connection_id) {
  assert(active_);
  constexpr size_t kMaxBody = std::numeric_limits<uint16_t>::max();
  // Lost before a span is taken: a datagram the span cannot hold, or a
  // full ring.
  if (body1.size() > kMaxBody || body2.size() > kMaxBody ||
      AckPacketSize(body1.size(), body2.size()) > packet_size_ || !ring_.Reserve(ring_.tail() + 1)) {
    ++lost_;
    return;
  }
  const SpanAlloc::Span span = queue_.spans_.Alloc(packet_size_);
  const std::optional<std::span<uint8_t>> datagram =
      BuildAckPacket({span.data, packet_size_}, type, connection_id, body1, body2, a, b);
  assert(datagram);
  QueuedAck ack{*datagram, Arena::Ptr(span.data, span.block, SpanOwnership::kNotOwned), round};
  ring_.Append(std::move(ack));
}

void SendAckQueue::Writer::Commit() {
  if (!active_) return;
  active_ = false;
  // The spans' uses must be exact before a reader can release them.
  queue_.spans_.Flush();
  ring_.Commit();
  // Relaxed: a lone counter.
  queue_.lost_.fetch_add(lost_, std::memory_order_relaxed);
}

void SendAckQueue::Dump(std::ostream& out) {
  out << "lost=" << lost_.exchange(0, std::memory_order_relaxed);
}

}  // namespace Utp3

}  // namespace zuza
