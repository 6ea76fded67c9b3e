#pragma once
// The record the ring tests queue: a span that holds the packet's number,
// the number again for the ring's own order, and one flag byte per reader
// thread.

#include <cstdint>
#include <cstring>

#include "arena/arena.h"
#include "arena/span_alloc.h"
#include "utp3/circular_buffer.h"

namespace zuza {

namespace Utp3 {

struct RingTestPacket {
  Arena::Ptr buffer;
  uint64_t number = 0;
  uint8_t seen[2] = {0, 0};
};

using TestRing = CircularBuffer<RingTestPacket>;

// A packet whose span, cut from spans, holds number. Its block use may still
// be pending in the allocator.
inline RingTestPacket MakeRingTestPacket(SpanAlloc& spans, uint64_t number) {
  SpanAlloc::Span span = spans.Alloc(sizeof(number));
  std::memcpy(span.data, &number, sizeof(number));
  return RingTestPacket{Arena::Ptr(span.data, span.block, SpanOwnership::kOwnedHeap), number, {0, 0}};
}

// The number the packet's span holds.
inline uint64_t SpanNumber(const RingTestPacket& packet) {
  uint64_t number = 0;
  std::memcpy(&number, packet.buffer.data(), sizeof(number));
  return number;
}

}  // namespace Utp3

}  // namespace zuza
