#pragma once
// The record the ring tests queue: a span that holds the packet's number,
// the number again for the ring's own order, and one flag byte per reader
// thread. Also the spans the tests of the rings' owners queue, and the count
// that tells whether they were all given back.

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "arena/arena.h"
#include "arena/arena_block.h"
#include "arena/span_alloc.h"
#include "utp3/circular_buffer.h"

namespace zuza {

namespace Utp3 {

// A span cut from spans and the reference to it.
struct TestSpan {
  Arena::Ptr buffer;
  std::span<uint8_t> bytes;
};

// A span holding a copy of bytes. Its block use may still be pending in the
// allocator.
inline TestSpan CopyToSpan(SpanAlloc& spans, std::span<const uint8_t> bytes) {
  SpanAlloc::Span span = spans.Alloc(bytes.size());
  if (!bytes.empty()) std::memcpy(span.data, bytes.data(), bytes.size());
  return TestSpan{Arena::Ptr(span.data, span.block, SpanOwnership::kOwnedHeap), {span.data, bytes.size()}};
}

// The live span uses of the allocator's blocks, the current block's own use
// left out. Makes the uses exact first, which frees the idle blocks.
inline uint64_t LiveSpanUses(SpanAlloc& spans) {
  spans.Trim();
  uint64_t uses = 0;
  for (const ArenaBlock* block : spans.blocks().blocks())
    uses += block->uses.load() - (block == spans.current_block() ? 1 : 0);
  return uses;
}

struct RingTestPacket {
  Arena::Ptr buffer;
  uint64_t number = 0;
  uint8_t seen[2] = {0, 0};
};

using TestRing = CircularBuffer<RingTestPacket>;

// A packet whose span, cut from spans, holds number. Its block use may still
// be pending in the allocator.
inline RingTestPacket MakeRingTestPacket(SpanAlloc& spans, uint64_t number) {
  TestSpan span = CopyToSpan(spans, {reinterpret_cast<const uint8_t*>(&number), sizeof(number)});
  return RingTestPacket{std::move(span.buffer), number, {0, 0}};
}

// The number the packet's span holds.
inline uint64_t SpanNumber(const RingTestPacket& packet) {
  uint64_t number = 0;
  std::memcpy(&number, packet.buffer.data(), sizeof(number));
  return number;
}

}  // namespace Utp3

}  // namespace zuza
