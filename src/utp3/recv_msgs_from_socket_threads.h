#pragma once
// RecvMsgsFromSocketThreads: the lock-free hand-over of received datagrams
// from the context's socket-read threads to its single receive thread. Each
// socket-read thread owns a WriteIterator with two batches: it reads into
// one, publishes it in its slot when the slot is empty and goes on reading
// into the other; the receive thread processes a published batch and then
// empties the slot. A batch is therefore written by its socket-read thread
// or read by the receive thread, never both at once.
//
// Threads: a WriteIterator on its socket-read thread only; FindPublished,
// PublishedBatch and EmptySlot on the receive thread only. A slot is
// release-stored by the thread handing a batch over and acquire-loaded by
// the other, so the records' contents travel with the pointer.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arena/span_alloc.h"
#include "utp3/config.h"
#include "utp3/idle_waiter.h"
#include "utp3/receive_message_record.h"
#include "utp3/sleep.h"

namespace zuza {

namespace Utp3 {

class RecvMsgsFromSocketThreads {
 public:
  static constexpr size_t kMaxSocketThreads = 10;

  // Records and how many of them, from the front, hold datagrams.
  struct Batch {
    std::vector<ReceiveMessageRecord> records;
    size_t count = 0;
  };

  class WriteIterator;

  // Throws "RecvMsgsFromSocketThreads buffer overflow" when the config asks
  // for more than ten socket-read threads.
  explicit RecvMsgsFromSocketThreads(const ContextConfig& config);
  RecvMsgsFromSocketThreads(const RecvMsgsFromSocketThreads&) = delete;
  RecvMsgsFromSocketThreads& operator=(const RecvMsgsFromSocketThreads&) = delete;

  const ContextConfig& config() const { return config_; }
  // The receive thread's waiter: socket-read threads wake it on publishing.
  IdleWaiter& waiter() { return waiter_; }

  // Set while the receive thread runs; a WriteIterator's end waits for it
  // to clear.
  bool running() const { return running_.load(std::memory_order_acquire); }
  void SetRunning(bool running) { running_.store(running, std::memory_order_release); }

  // The first slot after `after`, in circular order over the socket-read
  // threads' slots, that holds a published batch (`after` itself last).
  std::optional<size_t> FindPublished(size_t after) const;
  // The batch published in slot; only between FindPublished finding it and
  // EmptySlot.
  Batch& PublishedBatch(size_t slot) const { return *slots_[slot].load(std::memory_order_acquire); }
  // Gives the batch back: its socket-read thread may publish again.
  void EmptySlot(size_t slot) { slots_[slot].store(nullptr, std::memory_order_release); }

 private:
  ContextConfig config_;
  IdleWaiter waiter_;
  std::array<std::atomic<Batch*>, kMaxSocketThreads> slots_{};
  std::atomic<bool> running_{false};
};

// A socket-read thread's side of the hand-over. Prepare offers records with
// buffers to read into; Commit counts what the read filled and publishes the
// batch when the receive thread has taken the previous one. While it has
// not, the batch keeps accumulating reads up to its first size (factor x
// capacity x capacity / 1000 records, at least one read's capacity); once
// full, Prepare offers nothing and datagrams wait in the system's buffer.
class RecvMsgsFromSocketThreads::WriteIterator {
 public:
  static constexpr double kMinFill = 0.01;

  // thread_index < the config's socket-read threads. sleep paces the wait
  // for the receive thread at destruction.
  WriteIterator(RecvMsgsFromSocketThreads& hand_over, size_t thread_index, Sleeper sleep = SleepMicros);
  // Waits, in 10 ms sleeps, until the receive thread no longer runs, then
  // takes its batch back from the slot and frees its buffers.
  ~WriteIterator();
  WriteIterator(const WriteIterator&) = delete;
  WriteIterator& operator=(const WriteIterator&) = delete;

  // The records to read into, after those the current batch already holds;
  // each has a packet-size buffer, with data and length set to all of it.
  // Hands waiting records over first when the slot has become free.
  std::span<ReceiveMessageRecord> Prepare();
  // n datagrams were read into the front of the last Prepare's range;
  // returns n > 0.
  bool Commit(uint64_t n);
  // Publishes the records read so far when there are some and the slot is
  // free; true when it did. The read loop calls it before it blocks, so that
  // records read while the slot was taken do not wait for the next datagram.
  bool PublishWaiting();

  double fill() const { return fill_; }
  uint64_t requested() const { return requested_; }
  // The batch being filled.
  const Batch& current_batch() const { return buffers_[current_]; }

 private:
  RecvMsgsFromSocketThreads& hand_over_;
  size_t index_;
  std::array<Batch, 2> buffers_;
  size_t current_ = 0;
  uint64_t capacity_;
  uint64_t packet_size_;
  size_t max_records_;
  SpanAlloc allocator_;
  uint64_t requested_ = 0;
  double fill_ = kMinFill;
  Sleeper sleep_;
};

}  // namespace Utp3

}  // namespace zuza
