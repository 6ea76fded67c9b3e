#pragma once
// SendAckQueue: a socket's acknowledgements on their way out. The ack
// thread's acknowledgement generation pushes each acknowledgement through a
// Writer, which builds the complete datagram at once in a span of the
// queue's own allocator; the dispatch thread later moves the newest
// generation into the socket's batch ring 0 (TakeNewest), and send thread
// 0 puts it on the wire from the same buffer. Older generations are
// released unsent: the newer acknowledgements repeat or supersede them.
//
// The ring never grows (its capacity is its maximum): it holds at most
// initial_send_buf_pkts - 1 acknowledgements, and one that finds it full is
// lost and counted, as is one longer than the packet size.
//
// Threads: a Writer on the ack thread, one at a time (the ring's only
// writer and the allocator's owner); TakeNewest and Clear on one thread at
// a time (the dispatch thread, or the socket's owner once no dispatch pass
// reaches the socket), under the ring's read lock; SetPacketSize and Dump
// on any thread. The allocator's pending uses are made exact
// before a Writer publishes, so the spans may be released on other threads.

#include <atomic>
#include <cstdint>
#include <ostream>
#include <span>

#include "arena/arena.h"
#include "arena/span_alloc.h"
#include "utp3/ack_packet.h"
#include "utp3/circular_buffer.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

// One queued acknowledgement: its datagram, the buffer that holds it, and
// the number of the generation round that produced it.
struct QueuedAck {
  std::span<const uint8_t> datagram;
  Arena::Ptr buffer;
  uint64_t round = 0;
};

class SendAckQueue {
 public:
  using Ring = CircularBuffer<QueuedAck>;

  // The capacity is initial_send_buf_pkts, the packet size
  // max_payload_size; the allocator's blocks hold capacity packets each.
  explicit SendAckQueue(const SocketConfig& config);
  // Frees the allocator's blocks: every span of the queue must have been
  // given back, so the batch ring that sends its datagrams goes first.
  ~SendAckQueue() = default;
  SendAckQueue(const SendAckQueue&) = delete;
  SendAckQueue& operator=(const SendAckQueue&) = delete;

  // One generation pass's write transaction. Commit (or destruction)
  // publishes what was pushed and adds the pass's losses to the counter.
  class Writer {
   public:
    explicit Writer(SendAckQueue& queue);
    ~Writer() { Commit(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The emitter of the acknowledgement generation: queues the datagram of
    // kind type with body 1, body 2, A (offset 12), B (offset 4) and the
    // connection id, produced in generation round.
    void Push(PktType type, UserData body1, UserData body2, SequenceNumber a, SequenceNumber b, uint64_t round,
              uint16_t connection_id);
    void Commit();

   private:
    SendAckQueue& queue_;
    Ring::Writer ring_;
    uint64_t packet_size_;
    uint64_t lost_ = 0;
    bool active_ = true;
  };

  // Keeps only the newest generation: the last run of acknowledgements of
  // one round. The ones before it are released unsent; then take(ack) is
  // called on the run's acknowledgements in order until it returns false
  // (it may move the buffer out), and those it accepted leave the queue.
  // Returns the number accepted. The read lock is held throughout.
  template <typename Take>
  uint64_t TakeNewest(Take&& take);

  // Releases every queued acknowledgement.
  void Clear() { ring_.Clear(); }
  // The socket's packet size changed; Writers opened from now on build
  // datagrams of at most size bytes.
  void SetPacketSize(uint64_t size) { packet_size_.store(size, std::memory_order_relaxed); }
  // Appends "lost=" and the acknowledgements lost since the last dump, and
  // clears the count.
  void Dump(std::ostream& out);

 private:
  friend class SendAckQueueProbe;

  const uint64_t capacity_;
  std::atomic<uint64_t> packet_size_;
  // Ack thread: the packet size the allocator's blocks are made for.
  uint64_t block_packet_size_;
  SpanAlloc spans_;
  Ring ring_;
  std::atomic<uint64_t> lost_{0};
};

template <typename Take>
uint64_t SendAckQueue::TakeNewest(Take&& take) {
  Ring::Reader reader(ring_);
  uint64_t newest = 0;
  for (uint64_t i = 1; i < reader.size(); ++i) {
    if (reader[i].record.round != reader[i - 1].record.round) newest = i;
  }
  reader.PopFront(newest);
  uint64_t taken = 0;
  while (taken < reader.size() && take(reader[taken].record)) ++taken;
  reader.PopFront(taken);
  return taken;
}

}  // namespace Utp3

}  // namespace zuza
