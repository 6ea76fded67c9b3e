#pragma once
// TakeFrontBytes: the read of a queue of received spans across span borders,
// for the queues that keep their own byte count. Span needs data(), size()
// and Consume(n); a span is popped (and so released) once it is read to the
// end. One thread at a time, the queue's.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>

namespace zuza {

// Copies the first n bytes into out and takes them off the queue; the queue
// holds at least n bytes.
template <typename Span>
void TakeFrontBytes(std::deque<Span>& spans, uint8_t* out, uint64_t n) {
  while (n > 0) {
    Span& front = spans.front();
    const uint64_t take = std::min<uint64_t>(n, front.size());
    std::memcpy(out, front.data(), take);
    out += take;
    n -= take;
    front.Consume(take);
    if (front.size() == 0) spans.pop_front();
  }
}

}  // namespace zuza
