#pragma once
// DataPipeBufferTemplate: the incoming spans of a framing layer, kept as
// views in arrival order, read across span borders. One thread at a time
// (the layer's); the spans behind the views are released as soon as their
// last view is read to the end.
//
// View needs: a constructor from Span&&, data(), size() and Consume(n).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>

#include "base/log.h"

namespace zuza {

template <typename Span, typename View>
class DataPipeBufferTemplate {
 public:
  // Takes the span and adds one view over all of its bytes.
  void Append(Span&& span) {
    views_.emplace_back(std::move(span));
    bytes_ += views_.back().size();
    ++count_;
  }

  // Copies the first n bytes into destination (or only skips them when
  // destination is null) and drops them; n at most bytes().
  void Read(uint8_t* destination, uint64_t n) {
    FATAL_ASSERT(n <= bytes_);
    uint64_t remaining = n;
    while (remaining > 0 || (!views_.empty() && views_.front().size() == 0)) {
      View& front = views_.front();
      uint64_t take = std::min(remaining, front.size());
      if (destination && take > 0) {
        memcpy(destination, front.data(), take);
        destination += take;
      }
      front.Consume(take);
      remaining -= take;
      if (front.size() == 0) {
        views_.pop_front();
        --count_;
      }
    }
    bytes_ -= n;
  }

  const std::deque<View>& views() const { return views_; }
  uint64_t count() const { return count_; }
  uint64_t bytes() const { return bytes_; }

 private:
  std::deque<View> views_;
  uint64_t count_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace zuza
