#include "utp3/send_batch_ring.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

SendBatchCounters& SendBatchCounters::operator+=(const SendBatchCounters& other) {
  ring_full = ring_full || other.ring_full;
  packets += other.packets;
  data_packets += other.data_packets;
  bytes += other.bytes;
  return *this;
}

SendBatchRing::SendBatchRing(size_t index, const SocketConfig& config, const ContextConfig& context,
                             const SockAddr& remote, SendAckQueue* acks)
    : index_(index),
      capacity_(context.speed_per_worker * context.mmsg_buffer_factor),
      chunk_size_(config.dispatch_queue_run),
      acks_(acks),
      remote_(remote),
      headers_(std::make_unique<mmsghdr[]>(capacity_)),
      vectors_(std::make_unique<iovec[]>(2 * capacity_)),
      packet_headers_(std::make_unique<std::array<uint8_t, kPacketHeaderSize>[]>(capacity_)),
      runs_(std::make_unique<BufferRun[]>(capacity_)) {
  for (uint64_t slot = 0; slot < capacity_; ++slot) {
    msghdr& header = headers_[slot].msg_hdr;
    // The system only reads the destination of a message it sends.
    header.msg_name = const_cast<sockaddr*>(remote_.get());
    header.msg_namelen = remote_.SystemLength();
    header.msg_iov = &vectors_[2 * slot];
    header.msg_iovlen = 2;
  }
}

uint64_t SendBatchRing::FreeEntries(uint64_t tail) const {
  // Counted from the entries given back, not from the head: so the runs
  // never cover more than capacity_ - 1 entries.
  return capacity_ == 0 ? 0 : capacity_ - 1 - (tail - released_);
}

void SendBatchRing::RecordRun(BufferRun& run) {
  if (run.count != 0) {
    // The buffers' owners hold their own uses until now.
    if (run.pending != 0) run.block->AddUses(run.pending);
    BufferRun* last = run_count_ == 0 ? nullptr : &runs_[(first_run_ + run_count_ - 1) % capacity_];
    if (last && last->block == run.block) {
      last->count += run.count;
    } else {
      assert(run_count_ < capacity_);
      runs_[(first_run_ + run_count_) % capacity_] = {run.block, 0, run.count};
      ++run_count_;
    }
  }
  run = BufferRun();
}

void SendBatchRing::ReleaseSent() {
  // Acquire: the handler was done with the buffers before the send thread
  // moved the head past them.
  const uint64_t head = head_.load(std::memory_order_acquire);
  uint64_t n = head - released_;
  released_ = head;
  while (n != 0) {
    assert(run_count_ != 0);
    BufferRun& run = runs_[first_run_];
    const uint64_t count = std::min(n, run.count);
    // Release, as for a single use: the block's owner reuses it only after
    // seeing it idle.
    run.block->uses.fetch_sub(count, std::memory_order_release);
    run.count -= count;
    n -= count;
    if (run.count == 0) {
      first_run_ = (first_run_ + 1) % capacity_;
      --run_count_;
    }
  }
}

void SendBatchRing::DiscardAll() {
  head_.store(tail_.load(std::memory_order_relaxed), std::memory_order_release);
  ReleaseSent();
}

std::span<mmsghdr> SendBatchRing::Unsent() {
  // Relaxed: only this thread moves the head while the ring is in use.
  const uint64_t head = head_.load(std::memory_order_relaxed);
  // Acquire: the io vectors were set before the tail that covers them.
  const uint64_t queued = tail_.load(std::memory_order_acquire) - head;
  if (queued == 0) return {};
  const uint64_t slot = head % capacity_;
  return {&headers_[slot], std::min(queued, capacity_ - slot)};
}

void SendBatchRing::MarkSent(uint64_t count) {
  head_.store(head_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

SendBatchWriter::SendBatchWriter(SendBatchRing& ring, uint64_t budget)
    : ring_(&ring), tail_(ring.tail_.load(std::memory_order_relaxed)), budget_(budget) {}

SendBatchWriter::SendBatchWriter(SendBatchWriter&& other) noexcept
    : ring_(std::exchange(other.ring_, nullptr)),
      tail_(other.tail_),
      room_(other.room_),
      budget_(other.budget_),
      run_(std::exchange(other.run_, {})),
      counters_(other.counters_) {}

SendBatchWriter& SendBatchWriter::operator=(SendBatchWriter&& other) noexcept {
  if (this != &other) {
    CloseChunk();
    ring_ = std::exchange(other.ring_, nullptr);
    tail_ = other.tail_;
    room_ = other.room_;
    budget_ = other.budget_;
    run_ = std::exchange(other.run_, {});
    counters_ = other.counters_;
  }
  return *this;
}

bool SendBatchWriter::TakeRoom() {
  if (counters_.ring_full) return false;
  if (room_ == 0) {
    ring_->ReleaseSent();
    room_ = std::min({ring_->chunk_size_, budget_, ring_->FreeEntries(tail_)});
    budget_ -= room_;
    if (room_ == 0) {
      counters_.ring_full = true;
      return false;
    }
  }
  --room_;
  return true;
}

void SendBatchWriter::Add(ArenaBlock* block, std::span<const uint8_t> datagram, bool owned) {
  assert(block);
  const uint64_t slot = tail_ % ring_->capacity_;
  std::array<uint8_t, kPacketHeaderSize>& header = ring_->packet_headers_[slot];
  const size_t header_size = std::min(datagram.size(), header.size());
  std::copy_n(datagram.begin(), header_size, header.begin());
  ring_->vectors_[2 * slot] = {header.data(), header_size};
  // The system only reads a datagram it sends.
  ring_->vectors_[2 * slot + 1] = {const_cast<uint8_t*>(datagram.data() + header_size),
                                   datagram.size() - header_size};
  ++tail_;
  if (block != run_.block) {
    ring_->RecordRun(run_);
    run_.block = block;
  }
  ++run_.count;
  if (!owned) ++run_.pending;
  ++counters_.packets;
  if (!datagram.empty() && datagram[0] == static_cast<uint8_t>(PktType::Data)) ++counters_.data_packets;
  counters_.bytes += datagram.size();
  if (room_ == 0) CloseChunk();
}

bool SendBatchWriter::Append(const Arena::Ptr& buffer, std::span<const uint8_t> datagram) {
  assert(ring_);
  if (!TakeRoom()) return false;
  Add(buffer.block(), datagram, false);
  return true;
}

void SendBatchWriter::CloseChunk() {
  if (!ring_) return;
  ring_->RecordRun(run_);
  budget_ += room_;
  room_ = 0;
  ring_->Publish(tail_);
}

void SendBatchWriter::DrainAcks() {
  if (ring_->index_ != 0 || !ring_->acks_) return;
  // Acquire, as for the free entries: acknowledgements go only into a ring
  // the send thread has emptied.
  if (tail_ != ring_->head_.load(std::memory_order_acquire)) return;
  ring_->acks_->TakeNewest([this](QueuedAck& ack) {
    if (!TakeRoom()) return false;
    Add(ack.buffer.Detach(), ack.datagram, true);
    return true;
  });
}

SendBatchWriter OpenWriter(SendBatchRing& ring, uint64_t budget) {
  ring.ReleaseSent();
  SendBatchWriter writer(ring, budget);
  writer.DrainAcks();
  return writer;
}

}  // namespace Utp3

}  // namespace zuza
