#include "entries/mem_allocator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace zuza {

namespace {

using TreeAllocator = MemAllocator<512u, 32u>;

const std::byte* BytesAt(const void* p) {
  return static_cast<const std::byte*>(p);
}

// The 8 header bytes in front of an allocation.
std::array<uint8_t, 8> HeaderOf(const void* p) {
  std::array<uint8_t, 8> header;
  memcpy(header.data(), BytesAt(p) - 8, 8);
  return header;
}

TEST(MemAllocator, PieceSizesAndHeader) {
  const struct {
    uint64_t request;
    uint32_t piece;
  } cases[] = {
      {0, 32}, {1, 32}, {24, 32}, {25, 64}, {56, 64}, {57, 96}, {504, 512}, {505, 544}, {1000, 1024},
  };
  for (const auto& c : cases) {
    TreeAllocator allocator;
    void* first = allocator.Alloc(c.request);
    void* second = allocator.Alloc(c.request);
    const std::array<uint8_t, 8> header = {0xDE, 0xAD, 0xBE, 0xEF, uint8_t(c.piece), uint8_t(c.piece >> 8),
                                           0,    0};
    EXPECT_EQ(HeaderOf(first), header) << c.request;
    // Carved back to back from the start of the block.
    EXPECT_EQ(BytesAt(second) - BytesAt(first), c.piece) << c.request;
  }
}

TEST(MemAllocator, BlocksAreTakenOnlyWhenNeeded) {
  TreeAllocator allocator;
  EXPECT_EQ(allocator.GetBlockCount(), 0u);
  EXPECT_EQ(allocator.GetAllocatedSize(), 0u);

  allocator.Alloc(24);
  EXPECT_EQ(allocator.GetBlockCount(), 1u);
  EXPECT_EQ(allocator.GetAllocatedSize(), TreeAllocator::kDefaultBlockSize);
}

TEST(MemAllocator, APieceEndingAtTheBlockEndTakesANewBlock) {
  TreeAllocator allocator;
  allocator.SetBlockSize(1024);
  std::byte* first = static_cast<std::byte*>(allocator.Alloc(504));
  std::byte* second = static_cast<std::byte*>(allocator.Alloc(472));  // 480 bytes: ends 32 short of the end
  EXPECT_EQ(second, first + 512);
  EXPECT_EQ(allocator.GetBlockCount(), 1u);

  // 32 more bytes would end exactly at the end: the tail is abandoned.
  std::byte* third = static_cast<std::byte*>(allocator.Alloc(24));
  EXPECT_EQ(allocator.GetBlockCount(), 2u);
  EXPECT_EQ(allocator.GetAllocatedSize(), 2048u);
  EXPECT_NE(third, second + 480);
  EXPECT_EQ(BytesAt(allocator.Alloc(24)), third + 32);

  // A piece as large as a block fills a block of its own.
  std::byte* whole = static_cast<std::byte*>(allocator.Alloc(1016));
  EXPECT_EQ(allocator.GetBlockCount(), 3u);
  EXPECT_EQ(HeaderOf(whole)[5], 1024 >> 8);
}

TEST(MemAllocator, FreedPiecesComeBackLastFreedFirst) {
  TreeAllocator allocator;
  void* a = allocator.Alloc(40);
  void* b = allocator.Alloc(50);
  void* other_class = allocator.Alloc(24);
  allocator.Free(a);
  allocator.Free(other_class);
  allocator.Free(b);
  EXPECT_EQ(allocator.Alloc(33), b);
  EXPECT_EQ(allocator.Alloc(56), a);
  void* fresh = allocator.Alloc(40);
  EXPECT_NE(fresh, a);
  EXPECT_NE(fresh, b);
  EXPECT_EQ(allocator.Alloc(1), other_class);
}

TEST(MemAllocator, LargePiecesAreCutIntoListedPieces) {
  TreeAllocator allocator;
  std::byte* large = static_cast<std::byte*>(allocator.Alloc(505));  // 544 bytes
  std::byte* after = static_cast<std::byte*>(allocator.Alloc(24));
  allocator.Free(large);

  // A 544-byte piece always comes from the block, never from a list.
  EXPECT_EQ(BytesAt(allocator.Alloc(505)), after + 32);
  // The cut: a 512-byte piece at the start, the 32-byte rest behind it.
  EXPECT_EQ(BytesAt(allocator.Alloc(24)), large + 512);
  EXPECT_EQ(BytesAt(allocator.Alloc(24)), after + 32 + 544);
  std::byte* reused = static_cast<std::byte*>(allocator.Alloc(504));
  EXPECT_EQ(reused, large);
  EXPECT_EQ(HeaderOf(reused)[4], 0x00);
  EXPECT_EQ(HeaderOf(reused)[5], 0x02);
}

TEST(MemAllocator, LargePiecesOfTheSmallPool) {
  MemAllocator<128u, 32u> allocator;
  // 1000 + 8 bytes round to 1024: eight 128-byte pieces, no rest.
  std::byte* large = static_cast<std::byte*>(allocator.Alloc(1000));
  std::byte* odd = static_cast<std::byte*>(allocator.Alloc(200));  // 224 bytes: 128 and 96
  allocator.Free(large);
  allocator.Free(odd);
  EXPECT_EQ(BytesAt(allocator.Alloc(88)), odd + 128);
  EXPECT_EQ(BytesAt(allocator.Alloc(120)), odd);
  // The cut pieces were pushed in address order: the last one comes first.
  for (int i = 7; i >= 0; --i) EXPECT_EQ(BytesAt(allocator.Alloc(100)), large + 128 * i) << i;
}

TEST(MemAllocator, IgnoredFrees) {
  TreeAllocator allocator;
  void* a = allocator.Alloc(24);
  allocator.Free(nullptr);
  allocator.SetDisabled(true);
  allocator.Free(a);
  allocator.SetDisabled(false);
  EXPECT_NE(allocator.Alloc(24), a);
}

TEST(MemAllocator, Realloc) {
  TreeAllocator allocator;
  auto* text = static_cast<char*>(allocator.Realloc(nullptr, 6));
  memcpy(text, "hello", 6);

  char* grown = static_cast<char*>(allocator.Realloc(text, 300));
  EXPECT_STREQ(grown, "hello");
  char* shrunk = static_cast<char*>(allocator.Realloc(grown, 3));
  EXPECT_EQ(std::string(shrunk, 3), "hel");
  // The 32-byte piece that held the text first now holds the shrunk copy.
  EXPECT_EQ(shrunk, text);

  EXPECT_EQ(allocator.Realloc(shrunk, 0), nullptr);
  EXPECT_EQ(allocator.Alloc(1), shrunk);
}

TEST(MemAllocatorDeathTest, BrokenPreconditionsStopTheProcess) {
  const char* const report = "assert failed entries/mem_allocator.cc";
  EXPECT_DEATH(
      {
        TreeAllocator allocator;
        auto* p = static_cast<uint8_t*>(allocator.Alloc(24));
        p[-8] = 0;
        allocator.Free(p);
      },
      report);
  EXPECT_DEATH(
      {
        TreeAllocator allocator;
        uint64_t not_from_the_pool[4] = {};
        allocator.Free(&not_from_the_pool[1]);
      },
      report);
  EXPECT_DEATH(
      {
        TreeAllocator allocator;
        allocator.SetBlockSize(1024);
        allocator.Alloc(1017);
      },
      report);
  EXPECT_DEATH(TreeAllocator().Alloc(UINT64_MAX - 4), report);
  EXPECT_DEATH(
      {
        TreeAllocator allocator;
        allocator.Alloc(1);
        allocator.SetBlockSize(1024);
      },
      report);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(MemAllocatorDeathTest, AddressSanitizerSeesFreedPieces) {
  EXPECT_DEATH(
      {
        TreeAllocator allocator;
        auto* volatile p = static_cast<uint8_t*>(allocator.Alloc(24));
        allocator.Free(p);
        p[0] = 1;
      },
      "use-after-poison");
  // Nor may an object run past its piece into memory not yet handed out.
  EXPECT_DEATH(
      {
        TreeAllocator allocator;
        auto* volatile p = static_cast<uint8_t*>(allocator.Alloc(24));
        p[24] = 1;
      },
      "use-after-poison");
}
#endif

}  // namespace

}  // namespace zuza
