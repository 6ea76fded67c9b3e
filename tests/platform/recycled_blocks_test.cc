#include "platform/recycled_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zuza {

namespace {

// Fake addresses: the list only holds them.
void* At(uintptr_t n) { return reinterpret_cast<void*>(n * 4096); }

// Records what a list frees for good.
struct Freed {
  std::vector<void*> addresses;
  RecycledBlocks::FreeFunction Function() {
    return [this](const RecycledBlocks::Block& block) { addresses.push_back(block.address); };
  }
};

std::vector<void*> Addresses(const std::vector<RecycledBlocks::Block>& blocks) {
  std::vector<void*> addresses;
  for (const RecycledBlocks::Block& block : blocks) addresses.push_back(block.address);
  return addresses;
}

TEST(RecycledBlocks, GivesBackOnlyAKeptBlockOfTheSameSizeNewestFirst) {
  Freed freed;
  RecycledBlocks kept(100, freed.Function());
  EXPECT_EQ(kept.Take(10), nullptr);
  EXPECT_TRUE(kept.Keep(At(1), 10).empty());
  EXPECT_TRUE(kept.Keep(At(2), 20).empty());
  EXPECT_TRUE(kept.Keep(At(3), 10).empty());
  EXPECT_EQ(kept.kept_bytes(), 40u);

  EXPECT_EQ(kept.Take(15), nullptr) << "sizes match exactly";
  EXPECT_EQ(kept.Take(10), At(3));
  EXPECT_EQ(kept.Take(10), At(1));
  EXPECT_EQ(kept.Take(10), nullptr);
  EXPECT_EQ(kept.kept_bytes(), 20u);
  EXPECT_EQ(Addresses(kept.TakeAll()), std::vector<void*>{At(2)});
  EXPECT_EQ(kept.kept_bytes(), 0u);
  EXPECT_EQ(kept.Take(20), nullptr);
}

TEST(RecycledBlocks, TheBudgetHandsBackTheOldestOrABlockLargerThanItAll) {
  Freed freed;
  RecycledBlocks kept(100, freed.Function());
  EXPECT_TRUE(kept.Keep(At(1), 40).empty());
  EXPECT_TRUE(kept.Keep(At(2), 40).empty());
  EXPECT_EQ(Addresses(kept.Keep(At(3), 40)), std::vector<void*>{At(1)});
  EXPECT_EQ(kept.kept_bytes(), 80u);
  EXPECT_EQ(Addresses(kept.Keep(At(4), 100)), (std::vector<void*>{At(2), At(3)}));
  EXPECT_EQ(kept.kept_bytes(), 100u);

  const std::vector<RecycledBlocks::Block> refused = kept.Keep(At(5), 101);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].address, At(5));
  EXPECT_EQ(refused[0].size, 101u);
  EXPECT_EQ(kept.Take(100), At(4)) << "the kept block stays";
  EXPECT_TRUE(freed.addresses.empty()) << "handed back, not freed";
}

// A block is freed by the periodic release once a whole period passed
// without it being taken; one taken and kept again starts anew.
TEST(RecycledBlocks, ThePeriodicReleaseFreesWhatStayedUnusedForAPeriod) {
  Freed freed;
  {
    RecycledBlocks kept(100, freed.Function());
    EXPECT_TRUE(kept.Keep(At(1), 10).empty());
    EXPECT_TRUE(kept.Keep(At(2), 20).empty());
    RecycledBlocks::ReleaseIdle();
    EXPECT_TRUE(freed.addresses.empty()) << "kept during this period";

    EXPECT_EQ(kept.Take(20), At(2));
    EXPECT_TRUE(kept.Keep(At(2), 20).empty());
    EXPECT_TRUE(kept.Keep(At(3), 30).empty());
    RecycledBlocks::ReleaseIdle();
    EXPECT_EQ(freed.addresses, std::vector<void*>{At(1)});
    EXPECT_EQ(kept.kept_bytes(), 50u);

    RecycledBlocks::ReleaseIdle();
    EXPECT_EQ(freed.addresses, (std::vector<void*>{At(1), At(2), At(3)}));
    EXPECT_EQ(kept.kept_bytes(), 0u);
    EXPECT_TRUE(kept.Keep(At(4), 10).empty());
  }
  EXPECT_EQ(freed.addresses.back(), At(4)) << "freed when the list goes";
}

}  // namespace

}  // namespace zuza
