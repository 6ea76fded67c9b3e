#pragma once
// How a span reference owns the memory it points at. Memory in an arena block
// is held by a use of the block, whatever the kind; without a block, owned
// heap memory comes from new uint8_t[] and is freed with delete[] by the last
// holder, and memory that is not owned is never freed.

#include <cstdint>

namespace zuza {

enum class SpanOwnership : uint32_t {
  kOwnedHeap = 0,
  kNotOwned = 1,
};

}  // namespace zuza
