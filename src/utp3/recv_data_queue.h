#pragma once
// RecvDataQueue: a socket's receive reorder queue. The receive path places
// each Data, Fin and SynAck datagram of the socket into the ring slot its
// sequence number selects, so a packet that arrives out of order waits
// until the gap before it is filled; the socket takes the in-order prefix
// in batches of at most max_recv_bytes payload bytes. Delivery hands out
// the received buffers themselves with only the header skipped: no payload
// is copied between the socket and its owner.
//
// Numbering: the first SynAck sets the base, which is from then on the
// number of the packet in the slot just before the tail (the newest); a
// packet numbered s belongs in the slot tail + (s - base) - 1. Every number
// from the delivery point up to, not including, the in-order limit has
// arrived.
//
// Threads: Insert (inside the ring's write transaction) and AdvanceLimit
// (after its commit) run on the ring's one writer, the thread that routes
// the socket's datagrams; Deliver on one delivery thread at a time; Dump
// and limit on any thread. Delivery touches only the slots below the
// in-order limit and the writer only the slots from it on, so the two never
// meet on a slot: Insert refuses a packet below the limit (it has arrived
// already), and the packets behind an in-order Fin that lie past the limit
// are released by the writer, not by the delivery that reached the Fin.

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "arena/arena.h"
#include "utp3/circular_buffer.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

// Bytes in the buffer that holds them: while a datagram waits in the queue,
// the datagram from its header to the end of what its header announces;
// once delivered, its payload. The owner of a delivered chunk takes the
// payload and gives back the buffer reference.
struct RecvChunk {
  Arena::Ptr buffer;
  std::span<uint8_t> bytes;
};

// What Insert did with a packet. The socket tells only Refused from the
// others: every other answer means the packet is received.
enum class InsertResult : uint32_t {
  // Dropped: the base is unknown, the packet is after the base and found no
  // room, or it is no datagram of the ordered stream.
  Refused = 0,
  // Dropped: the packet is at or before the base and arrived before.
  Old = 1,
  // Stored below the tail: it fills a gap, or replaces a held duplicate.
  BelowTail = 2,
  // Stored as the newest packet, or the SynAck that set the base.
  Newest = 3,
};

class RecvDataQueue {
 public:
  using Ring = CircularBuffer<RecvChunk>;

  // What one Deliver call handed out: the payloads of the delivery array
  // filled by this call (valid until the next call), and whether the Fin
  // has been reached.
  struct Delivery {
    bool closed = false;
    std::span<RecvChunk> chunks;
  };

  // The ring's capacities, the delivery budget and the packet size
  // (max_payload_size, already rounded down to a multiple of 16) come from
  // config.
  explicit RecvDataQueue(const SocketConfig& config);
  RecvDataQueue(const RecvDataQueue&) = delete;
  RecvDataQueue& operator=(const RecvDataQueue&) = delete;

  // The ring, on which the writer opens its transactions.
  Ring& ring() { return ring_; }
  // The number of the first packet not yet received in order; none before
  // the first SynAck.
  std::optional<SequenceNumber> limit() const;

  // Writer: stores packet, whose bytes are the whole received datagram,
  // under writer, an open transaction on ring(). A SynAck is never stored;
  // the first one sets the base. Once the delivery has reached the Fin,
  // every packet is refused.
  InsertResult Insert(Ring::Writer& writer, RecvChunk packet);
  // Writer, after each commit: moves the in-order limit past the packets
  // that arrived. Once the delivery has reached the Fin, releases whatever
  // the ring still holds.
  void AdvanceLimit();
  // Delivery thread: the next payloads in order, from the head up to the
  // limit, until the budget is reached (checked before each packet, so it
  // may be passed by one payload), the delivery array is full or the Fin
  // is reached. Reaching the Fin ends delivery: the Fin and the packets in
  // order behind it are released, and every later call returns closed with
  // nothing.
  Delivery Deliver();
  // Appends " wnd=" (packets held) " cap=" (capacity minus one) " ovr="
  // " und=" " acc=" (the counters, cleared as they are read).
  void Dump(std::ostream& out);

 private:
  InsertResult Refuse(std::atomic<uint64_t>& counter, std::optional<SequenceNumber> number);

  Ring ring_;
  uint64_t budget_;
  // Reused by every delivery; at least one entry.
  std::vector<RecvChunk> delivery_;

  // Writer only.
  std::optional<SequenceNumber> base_;
  // Written by the writer; has_limit_ publishes the first value.
  std::atomic<SequenceNumber> limit_{0};
  std::atomic<bool> has_limit_{false};
  // Set by the first SynAck before has_limit_, then the delivery thread's.
  SequenceNumber next_to_deliver_ = 0;
  // Set by the delivery thread once it reached the Fin; from then on only
  // the writer touches the ring.
  std::atomic<bool> closed_{false};

  // Packets refused: no room, no base yet, a second SynAck, no datagram of
  // the stream (overflow); arrived before, or after the stream's end
  // (underflow). Statistics only: no other memory is published through
  // them.
  std::atomic<uint64_t> overflow_{0};
  std::atomic<uint64_t> underflow_{0};
  std::atomic<uint64_t> accepted_{0};
};

}  // namespace Utp3

}  // namespace zuza
