#include "net/arena_span_view.h"

#include "base/log.h"

namespace zuza {

ArenaSpanView::ArenaSpanView(ArenaSpan&& span)
    : holder_(std::make_shared<ArenaSpanHolder>(std::move(span))),
      data_(holder_->span().data()),
      size_(holder_->span().size()) {}

void ArenaSpanView::Consume(uint64_t n) {
  FATAL_ASSERT(n <= size_);
  data_ += n;
  size_ -= n;
}

void ArenaSpanView::Truncate(uint64_t n) {
  FATAL_ASSERT(n <= size_);
  size_ = n;
}

}  // namespace zuza
