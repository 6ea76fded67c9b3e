#pragma once
// IncomingAckQueue: a socket's acknowledgements and resets from the peer,
// waiting for the dispatch thread to apply them to the send queue. The
// receive thread appends them to the ring through a Writer; each drain
// hands over the ones that still tell something and empties the ring.
//
// A drain walks the queue from the newest acknowledgement back and keeps:
// - every Reset;
// - of cumulative acknowledgements (Ack, and SackRunsLast, whose A is the
//   top of everything below): the newest, and an older one only when its A
//   is after the A of the last one kept (it crossed a newer one on the way);
// - of SACK pieces with a range [B, A] (SackBitmap, SackRuns, SackBloom):
//   the newest, and an older one when its B is before the B of the last one
//   kept so (it covers lower numbers; it becomes the reference, and the
//   highest A so far grows to its A if that is after), or when its A is
//   after the highest A so far (which it becomes).
// Anything else, and a record shorter than a header, is dropped. Every
// record's buffer is released, kept or not.
//
// Threads: one writer (the receive thread) and the drain on the dispatch
// thread, through the ring's lock; DumpIncomingAcks on any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>

#include "arena/arena.h"
#include "utp3/circular_buffer.h"

namespace zuza {

namespace Utp3 {

// One received datagram: the buffer that holds it, where it starts (its
// header) and its length.
struct AckIncomingPacket {
  std::span<const uint8_t> datagram() const { return {header, length}; }

  Arena::Ptr buffer;
  const uint8_t* header = nullptr;
  size_t length = 0;
};

class IncomingAckQueue {
 public:
  using Ring = CircularBuffer<AckIncomingPacket>;
  // Called for each packet kept, under the ring's read lock; the packet
  // lives for the call.
  using Handler = std::function<void(const AckIncomingPacket& packet)>;

  IncomingAckQueue(uint64_t capacity, uint64_t maximum_capacity) : ring_(capacity, maximum_capacity) {}

  // The receive path appends here.
  Ring& ring() { return ring_; }

  // Hands the packets kept to handler, newest first, and empties the ring.
  // Returns the number handed over.
  uint64_t DrainIncomingAcks(const Handler& handler);
  // Appends "maxCnt=" and the most packets one drain handed over since the
  // last dump, and clears it.
  void DumpIncomingAcks(std::ostream& out);

 private:
  Ring ring_;
  std::atomic<uint64_t> max_drained_{0};
};

}  // namespace Utp3

}  // namespace zuza
