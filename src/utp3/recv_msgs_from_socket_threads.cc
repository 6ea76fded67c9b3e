#include "utp3/recv_msgs_from_socket_threads.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "arena/arena.h"
#include "arena/span_ownership.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr double kFullFill = 0.8;
constexpr std::chrono::microseconds kReceiveThreadPoll{10000};
constexpr std::chrono::microseconds kBlockReleasePause{100000};

}  // namespace

RecvMsgsFromSocketThreads::RecvMsgsFromSocketThreads(const ContextConfig& config)
    : config_(config), waiter_(-1, static_cast<int64_t>(config.expected_send_duration)) {
  if (config.max_socket_threads > kMaxSocketThreads) {
    throw std::runtime_error("RecvMsgsFromSocketThreads buffer overflow");
  }
}

std::optional<size_t> RecvMsgsFromSocketThreads::FindPublished(size_t after) const {
  const size_t count = config_.max_socket_threads;
  for (size_t step = 1; step <= count; ++step) {
    const size_t slot = (after + step) % count;
    if (slots_[slot].load(std::memory_order_acquire) != nullptr) return slot;
  }
  return std::nullopt;
}

RecvMsgsFromSocketThreads::WriteIterator::WriteIterator(RecvMsgsFromSocketThreads& hand_over,
                                                        size_t thread_index, Sleeper sleep)
    : hand_over_(hand_over),
      index_(thread_index),
      capacity_(hand_over.config().max_recvmmsg_pkts_per_call),
      packet_size_(hand_over.config().max_packet_size_with_headers),
      allocator_("RecvMsgsFromSocketThreads::WriteIterator", hand_over.config().max_packet_size_with_headers,
                 SpanAlloc::Make1MBAllocFunc()),
      sleep_(std::move(sleep)) {
  assert(thread_index < hand_over.config().max_socket_threads);
  const double capacity = static_cast<double>(capacity_);
  const auto first_size = static_cast<size_t>(
      std::floor(static_cast<double>(hand_over.config().mmsg_buffer_factor) * capacity * capacity / 1000.0));
  for (Batch& batch : buffers_) batch.records.resize(first_size);
  // A batch always takes one whole read, however small the factor.
  max_records_ = std::max<size_t>({first_size, capacity_, 1});
}

RecvMsgsFromSocketThreads::WriteIterator::~WriteIterator() {
  while (hand_over_.running()) sleep_(kReceiveThreadPoll);
  // No receive thread reads the slot any more; a batch left in it would
  // point at freed records.
  hand_over_.EmptySlot(index_);
  for (Batch& batch : buffers_) {
    for (ReceiveMessageRecord& record : batch.records) record.buffer.Reset();
  }
  // Foreign datagrams and sockets may still hold slices: their blocks are
  // freed as they fall idle, never under them.
  allocator_.Close([this] { sleep_(kBlockReleasePause); });
}

std::span<ReceiveMessageRecord> RecvMsgsFromSocketThreads::WriteIterator::Prepare() {
  PublishWaiting();
  Batch& batch = buffers_[current_];
  const size_t filled = batch.count;
  uint64_t wanted = capacity_;
  if (fill_ <= kFullFill) wanted = static_cast<uint64_t>(static_cast<double>(capacity_) * fill_);
  wanted = std::max<uint64_t>(wanted, 1);
  const size_t offered = filled >= max_records_ ? 0 : std::min<size_t>(wanted, max_records_ - filled);
  requested_ = offered;
  if (batch.records.size() < filled + offered) batch.records.resize(filled + offered);

  const std::span<ReceiveMessageRecord> range(batch.records.data() + filled, offered);
  for (ReceiveMessageRecord& record : range) {
    if (!record.buffer.data()) {
      const SpanAlloc::Span slice = allocator_.Alloc(packet_size_);
      record.buffer = Arena::Ptr(slice.data, slice.block, SpanOwnership::kNotOwned);
    }
    record.data = record.buffer.data();
    record.length = packet_size_;
  }
  // The receive thread drops these uses on its own thread: they must be
  // counted in their blocks before the batch is published.
  allocator_.Flush();
  return range;
}

bool RecvMsgsFromSocketThreads::WriteIterator::Commit(uint64_t n) {
  if (n == 0) return false;
  // A reading operation never fills more than it was offered; should one
  // claim to, the records past the range hold nothing read.
  n = std::min(n, requested_);
  buffers_[current_].count += n;
  if (n == requested_) {
    fill_ *= 2;
  } else {
    const double capacity = static_cast<double>(std::max<uint64_t>(capacity_, 1));
    fill_ = 0.9 * fill_ + 0.1 * (1.1 * static_cast<double>(n) / capacity);
  }
  fill_ = std::clamp(fill_, kMinFill, 1.0);
  PublishWaiting();
  return true;
}

bool RecvMsgsFromSocketThreads::WriteIterator::PublishWaiting() {
  Batch& batch = buffers_[current_];
  std::atomic<Batch*>& slot = hand_over_.slots_[index_];
  // Only the receive thread empties the slot and only this thread fills it.
  if (batch.count == 0 || slot.load(std::memory_order_acquire) != nullptr) return false;
  slot.store(&batch, std::memory_order_release);
  hand_over_.waiter().Wake();
  current_ ^= 1;
  buffers_[current_].count = 0;
  return true;
}

}  // namespace Utp3

}  // namespace zuza
