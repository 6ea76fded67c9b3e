#pragma once
// ArenaSpanView: a window into a span that several views may share. The
// span sits in a holder that releases it when the last view sharing it goes
// away. Views of one holder may live on different threads (the count of the
// shared holder is atomic); a single view belongs to one thread.

#include <cstdint>
#include <memory>
#include <utility>

#include "net/arena_span.h"

namespace zuza {

class ArenaSpanView {
 public:
  // Owns one span; destroyed with the last view that shares it.
  class ArenaSpanHolder {
   public:
    explicit ArenaSpanHolder(ArenaSpan&& span) : span_(std::move(span)) {}
    const ArenaSpan& span() const { return span_; }

   private:
    ArenaSpan span_;
  };

  ArenaSpanView() = default;
  // Moves the span into a new holder; the view covers all its bytes.
  explicit ArenaSpanView(ArenaSpan&& span);

  const std::shared_ptr<ArenaSpanHolder>& holder() const { return holder_; }
  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

  // Moves the window's start n bytes forward; n at most size().
  void Consume(uint64_t n);
  // Shortens the window to its first n bytes; n at most size().
  void Truncate(uint64_t n);

 private:
  std::shared_ptr<ArenaSpanHolder> holder_;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace zuza
