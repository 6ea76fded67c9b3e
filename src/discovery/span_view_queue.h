#pragma once
// SpanViewQueue: received bytes in arrival order, as shared windows into
// the spans they arrived in, with the byte total kept alongside. A tunnel
// queues whole deliveries here and hands each payload on to its stream's
// queue as windows of the same spans, so payload bytes are never copied
// between the transport and the stream's reader.
//
// Threads: one thread at a time (the tunnel's, the core message thread).

#include <cstdint>
#include <deque>
#include <span>

#include "net/arena_span_view.h"

namespace zuza {

class SpanViewQueue {
 public:
  // An empty view is not queued.
  void Append(ArenaSpanView view);
  void Append(ArenaSpan&& span) { Append(ArenaSpanView(std::move(span))); }

  // Copies n bytes from the front into out and takes them off the queue;
  // n at most bytes().
  void Read(uint8_t* out, uint64_t n);
  // Copies the first out.size() bytes, at most bytes(), into out and leaves
  // them queued; answers how many were copied.
  uint64_t Peek(std::span<uint8_t> out) const;
  // Takes n bytes off the front without looking at them; n at most bytes().
  void Drop(uint64_t n);
  // Moves the first n bytes, n at most bytes(), to the back of to: whole
  // entries move as they are; a front entry only partly taken is shared,
  // both queues then holding windows of the same span.
  void MoveFrontTo(SpanViewQueue& to, uint64_t n);
  // Releases every entry.
  void Clear();

  bool empty() const { return entries_.empty(); }
  uint64_t count() const { return entries_.size(); }
  uint64_t bytes() const { return bytes_; }
  const std::deque<ArenaSpanView>& entries() const { return entries_; }

 private:
  std::deque<ArenaSpanView> entries_;
  uint64_t bytes_ = 0;
};

}  // namespace zuza
