#include "util/posix/util_posix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(AlignedAlloc, ReturnsWritableMemoryAtTheAlignment) {
  for (size_t alignment : {1u, 2u, 8u, 16u, 32u, 64u, 4096u}) {
    void* memory = AlignedAlloc(100, alignment);
    ASSERT_NE(memory, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % alignment, 0u) << alignment;
    memset(memory, 0x5A, 100);
    AlignedFree(memory);
  }
}

TEST(AlignedAlloc, RefusesAlignmentsThatAreNotPowersOfTwo) {
  EXPECT_EQ(AlignedAlloc(64, 0), nullptr);
  EXPECT_EQ(AlignedAlloc(64, 24), nullptr);
  AlignedFree(nullptr);
}

}  // namespace
