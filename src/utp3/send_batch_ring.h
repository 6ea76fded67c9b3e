#pragma once
// SendBatchRing: the datagrams of one socket waiting for one send thread.
// The dispatch thread's send step fills it through a SendBatchWriter; send
// thread t hands the contiguous run of message headers at its head to the
// context's event handler in one multi-message send (SendPass). A socket
// has one ring per send thread; ring 0 also carries the socket's
// acknowledgements, which a writer on it moves over from the socket's
// SendAckQueue while the ring is empty.
//
// Entries: one message header per slot, prepared once (destination the
// socket's remote address, two io vectors), so queuing a datagram only sets
// its io vectors: the first covers the ring's own copy of the datagram's
// packet header, the second the rest of the datagram in place. The dispatch
// thread stamps a Data packet's header again when it sends the packet once
// more, which may happen while an earlier copy still waits here; the copy
// keeps the bytes the send thread reads apart from that write. Head and
// tail are positions that never wrap (slot = position modulo the
// capacity); the ring holds at most capacity - 1 entries. The send thread
// only ever sees whole chunks: the writer publishes the tail when a chunk
// closes.
//
// Buffers: the ring keeps one use of the datagram's arena block per queued
// entry, counted per run of consecutive entries in the same block, and
// gives the uses back a run at a time as the send thread reports entries
// sent (ReleaseSent).
//
// Threads: one producer, the dispatch thread (one writer at a time,
// ReleaseSent), and one consumer, send thread t (Unsent, MarkSent, through SendPass). Only
// the producer changes block uses. The producer advances the tail with a
// release store after setting the io vectors; the consumer advances the
// head with a release store after the handler has sent them.

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "arena/arena.h"
#include "arena/arena_block.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"
#include "utp3/send_ack_queue.h"
#include "utp3/sock_addr.h"

namespace zuza {

namespace Utp3 {

class SendBatchWriter;

// What writers added; the sum of several writers' counters ORs their
// ring-full flags.
struct SendBatchCounters {
  // A chunk could not be opened: the ring had no free entry or the budget
  // was used up.
  bool ring_full = false;
  uint64_t packets = 0;
  uint64_t data_packets = 0;
  uint64_t bytes = 0;

  SendBatchCounters& operator+=(const SendBatchCounters& other);
};

class alignas(64) SendBatchRing {
 public:
  // Ring index (send thread index) index of a socket whose peer is remote.
  // Its capacity is speed_per_worker x mmsg_buffer_factor entries; chunks
  // hold dispatch_queue_run entries. Ring 0 is given the socket's
  // acknowledgement queue, which outlives the ring.
  SendBatchRing(size_t index, const SocketConfig& config, const ContextConfig& context, const SockAddr& remote,
                SendAckQueue* acks = nullptr);
  // DiscardAll, with its precondition.
  ~SendBatchRing() { DiscardAll(); }
  SendBatchRing(const SendBatchRing&) = delete;
  SendBatchRing& operator=(const SendBatchRing&) = delete;

  size_t index() const { return index_; }
  uint64_t capacity() const { return capacity_; }

  // Producer. Gives back the uses of the entries the send thread has sent
  // since the last call.
  void ReleaseSent();
  // Drops every queued entry as if sent and gives back all uses. Only once
  // no send thread can reach the ring any more (the socket is being
  // destroyed and no send thread's snapshot holds it) and no writer is
  // open: it moves the head, which is otherwise the send thread's.
  void DiscardAll();

  // Consumer. The queued entries from the head up to the tail or to the end
  // of the entry array, whichever comes first.
  std::span<mmsghdr> Unsent();
  // The first count entries of Unsent() went out.
  void MarkSent(uint64_t count);

 private:
  friend class SendBatchWriter;
  friend SendBatchWriter OpenWriter(SendBatchRing& ring, uint64_t budget);

  // Consecutive queued entries whose buffers lie in one block. pending:
  // uses of the block not yet taken (the entries still share their
  // buffer's owner's use until the run is recorded); count: entries.
  struct BufferRun {
    ArenaBlock* block = nullptr;
    uint64_t pending = 0;
    uint64_t count = 0;
  };

  // Producer: appends a finished run to the list, taking its pending uses.
  void RecordRun(BufferRun& run);
  // Producer: publishes the entries up to position tail.
  void Publish(uint64_t tail) { tail_.store(tail, std::memory_order_release); }
  uint64_t FreeEntries(uint64_t tail) const;

  const size_t index_;
  const uint64_t capacity_;
  const uint64_t chunk_size_;
  SendAckQueue* const acks_;
  // The destination every header points at.
  const SockAddr remote_;
  std::unique_ptr<mmsghdr[]> headers_;
  // Two per slot: the packet header's copy, then the rest.
  std::unique_ptr<iovec[]> vectors_;
  std::unique_ptr<std::array<uint8_t, kPacketHeaderSize>[]> packet_headers_;
  // The runs in queue order, a ring of capacity_ entries (each run holds at
  // least one queued entry): runs_[first_run_] is the oldest.
  std::unique_ptr<BufferRun[]> runs_;
  uint64_t first_run_ = 0;
  uint64_t run_count_ = 0;
  // Entries whose uses were given back; the head is the count sent.
  uint64_t released_ = 0;
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
};

// Fills one ring for one dispatch pass, chunk by chunk. A chunk opens when
// a packet is added and the previous one is used up, with room for
// min(dispatch_queue_run, the budget left, the free entries) packets, all
// taken from the budget at once; a chunk that gets no room marks the ring
// full, and nothing more is added. The chunk is published when its room is
// used up, at CloseChunk, and when the writer is moved onto or destroyed.
// A writer lives within its ring's lifetime, and a ring has one at a time.
class SendBatchWriter {
 public:
  SendBatchWriter(SendBatchWriter&& other) noexcept;
  // Closes this writer's chunk before taking over other's.
  SendBatchWriter& operator=(SendBatchWriter&& other) noexcept;
  ~SendBatchWriter() { CloseChunk(); }

  // Queues the datagram, which lies in buffer's arena block, taking a use
  // of the block for it when the chunk closes: until then the caller keeps
  // buffer (as the send queue keeps its packets). False, with nothing
  // queued, when no room is left.
  bool Append(const Arena::Ptr& buffer, std::span<const uint8_t> datagram);
  // Publishes the entries added so far to the send thread, and gives back
  // to the budget the room the open chunk did not use.
  void CloseChunk();

  const SendBatchCounters& counters() const { return counters_; }

 private:
  friend SendBatchWriter OpenWriter(SendBatchRing& ring, uint64_t budget);

  SendBatchWriter(SendBatchRing& ring, uint64_t budget);
  // Takes a unit of room, opening a chunk when needed.
  bool TakeRoom();
  // Queues the datagram; owned: the buffer's use moves to the ring.
  void Add(ArenaBlock* block, std::span<const uint8_t> datagram, bool owned);
  // Moves the newest acknowledgements over while the ring is empty.
  void DrainAcks();

  SendBatchRing* ring_;
  // Where the next entry goes; the ring's tail while no chunk is open.
  uint64_t tail_;
  uint64_t room_ = 0;
  uint64_t budget_;
  SendBatchRing::BufferRun run_;
  SendBatchCounters counters_;
};

// Gives back the uses of what was sent, then opens a writer on the ring
// that may add budget packets; a writer on ring 0 first moves the newest
// acknowledgements over when the ring is empty (they count against the
// budget like any packet).
SendBatchWriter OpenWriter(SendBatchRing& ring, uint64_t budget);

}  // namespace Utp3

}  // namespace zuza
