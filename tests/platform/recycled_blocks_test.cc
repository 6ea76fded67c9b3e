#include "platform/recycled_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zuza {

namespace {

// Fake addresses: the list only holds them.
void* At(uintptr_t n) {
  return reinterpret_cast<void*>(n * 4096);
}

// Records what a list frees for good.
struct Freed {
  std::vector<void*> addresses;
  std::vector<size_t> sizes;
  RecycledBlocks::FreeFunction Function() {
    return [this](const RecycledBlocks::Block& block) {
      addresses.push_back(block.address);
      sizes.push_back(block.size);
    };
  }
};

TEST(RecycledBlocks, GivesBackOnlyAKeptBlockOfTheSameSizeNewestFirst) {
  Freed freed;
  {
    RecycledBlocks kept(100, freed.Function());
    EXPECT_EQ(kept.Take(10), nullptr);
    kept.Keep(At(1), 10);
    kept.Keep(At(2), 20);
    kept.Keep(At(3), 10);
    EXPECT_EQ(kept.kept_bytes(), 40u);

    EXPECT_EQ(kept.Take(15), nullptr) << "sizes match exactly";
    EXPECT_EQ(kept.Take(10), At(3));
    EXPECT_EQ(kept.Take(10), At(1));
    EXPECT_EQ(kept.Take(10), nullptr);
    EXPECT_EQ(kept.kept_bytes(), 20u);
    EXPECT_TRUE(freed.addresses.empty());
  }
  EXPECT_EQ(freed.addresses, std::vector<void*>{At(2)}) << "what is left is freed when the list goes";
}

TEST(RecycledBlocks, TheBudgetFreesTheOldestOrABlockLargerThanItAll) {
  Freed freed;
  RecycledBlocks kept(100, freed.Function());
  kept.Keep(At(1), 40);
  kept.Keep(At(2), 40);
  EXPECT_TRUE(freed.addresses.empty());
  kept.Keep(At(3), 40);
  EXPECT_EQ(freed.addresses, std::vector<void*>{At(1)});
  EXPECT_EQ(kept.kept_bytes(), 80u);
  kept.Keep(At(4), 100);
  EXPECT_EQ(freed.addresses, (std::vector<void*>{At(1), At(2), At(3)}));
  EXPECT_EQ(kept.kept_bytes(), 100u);

  kept.Keep(At(5), 101);
  EXPECT_EQ(freed.addresses.back(), At(5));
  EXPECT_EQ(freed.sizes.back(), 101u);
  EXPECT_EQ(kept.Take(100), At(4)) << "the kept block stays";
}

// An owner that counts kept memory against a limit of its own moves the
// budget: lowering it frees the oldest blocks at once, raising it keeps more.
TEST(RecycledBlocks, AMovedBudgetFreesTheOldestPastIt) {
  Freed freed;
  RecycledBlocks kept(0, freed.Function());
  kept.Keep(At(1), 10);
  EXPECT_EQ(freed.addresses, std::vector<void*>{At(1)}) << "nothing is kept on a budget of 0";

  kept.SetBudget(100);
  kept.Keep(At(2), 30);
  kept.Keep(At(3), 30);
  kept.Keep(At(4), 30);
  EXPECT_EQ(kept.kept_bytes(), 90u);
  kept.SetBudget(60);
  EXPECT_EQ(freed.addresses, (std::vector<void*>{At(1), At(2)}));
  EXPECT_EQ(kept.kept_bytes(), 60u);
  kept.Keep(At(5), 30);
  EXPECT_EQ(freed.addresses.back(), At(3)) << "the new budget holds for what comes next";
  kept.Keep(At(6), 61);
  EXPECT_EQ(freed.addresses.back(), At(6));

  kept.SetBudget(0);
  EXPECT_EQ(kept.kept_bytes(), 0u);
  EXPECT_EQ(freed.addresses.size(), 6u);
}

// A block is freed by the periodic release once a whole period passed
// without it being taken; one taken and kept again starts anew.
TEST(RecycledBlocks, ThePeriodicReleaseFreesWhatStayedUnusedForAPeriod) {
  Freed freed;
  {
    RecycledBlocks kept(100, freed.Function());
    kept.Keep(At(1), 10);
    kept.Keep(At(2), 20);
    RecycledBlocks::ReleaseIdle();
    EXPECT_TRUE(freed.addresses.empty()) << "kept during this period";

    EXPECT_EQ(kept.Take(20), At(2));
    kept.Keep(At(2), 20);
    kept.Keep(At(3), 30);
    RecycledBlocks::ReleaseIdle();
    EXPECT_EQ(freed.addresses, std::vector<void*>{At(1)});
    EXPECT_EQ(kept.kept_bytes(), 50u);

    RecycledBlocks::ReleaseIdle();
    EXPECT_EQ(freed.addresses, (std::vector<void*>{At(1), At(2), At(3)}));
    EXPECT_EQ(kept.kept_bytes(), 0u);
    kept.Keep(At(4), 10);
  }
  EXPECT_EQ(freed.addresses.back(), At(4)) << "freed when the list goes";
}

}  // namespace

}  // namespace zuza
