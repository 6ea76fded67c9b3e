#include "discovery/span_view_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "net/span_deque_read.h"

namespace zuza {

void SpanViewQueue::Append(ArenaSpanView view) {
  if (view.size() == 0) return;
  bytes_ += view.size();
  entries_.push_back(std::move(view));
}

void SpanViewQueue::Read(uint8_t* out, uint64_t n) {
  FATAL_ASSERT(n <= bytes_);
  bytes_ -= n;
  TakeFrontBytes(entries_, out, n);
}

uint64_t SpanViewQueue::Peek(std::span<uint8_t> out) const {
  uint64_t copied = 0;
  for (const ArenaSpanView& view : entries_) {
    if (copied == out.size()) break;
    const uint64_t take = std::min<uint64_t>(out.size() - copied, view.size());
    std::memcpy(out.data() + copied, view.data(), take);
    copied += take;
  }
  return copied;
}

void SpanViewQueue::Drop(uint64_t n) {
  FATAL_ASSERT(n <= bytes_);
  while (n > 0) {
    ArenaSpanView& front = entries_.front();
    const uint64_t take = std::min(n, front.size());
    front.Consume(take);
    bytes_ -= take;
    n -= take;
    if (front.size() == 0) entries_.pop_front();
  }
}

void SpanViewQueue::MoveFrontTo(SpanViewQueue& to, uint64_t n) {
  FATAL_ASSERT(n <= bytes_);
  while (n > 0) {
    ArenaSpanView& front = entries_.front();
    if (n >= front.size()) {
      const uint64_t size = front.size();
      to.Append(std::move(front));
      entries_.pop_front();
      bytes_ -= size;
      n -= size;
    } else {
      ArenaSpanView shared = front;
      shared.Truncate(n);
      to.Append(std::move(shared));
      front.Consume(n);
      bytes_ -= n;
      n = 0;
    }
  }
}

void SpanViewQueue::Clear() {
  entries_.clear();
  bytes_ = 0;
}

}  // namespace zuza
