#include "manager/pause_reasons.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuza {

namespace {

TEST(PauseReasonsTest, HasAddAndRemove) {
  PauseReasons reasons;
  EXPECT_FALSE(reasons.Has(PauseReasons::kAnySource));
  reasons.Add(3, 0, nullptr);
  EXPECT_TRUE(reasons.Has(PauseReasons::kAnySource));
  EXPECT_TRUE(reasons.Has(3));
  EXPECT_FALSE(reasons.Has(PauseReasons::kUserSource));
  EXPECT_EQ(reasons.Remove(PauseReasons::kUserSource), 0u);
  EXPECT_EQ(reasons.Remove(3), 1u);
  EXPECT_TRUE(reasons.IsEmpty());
}

TEST(PauseReasonsTest, HasOnlyNeedsTheSourceAlone) {
  PauseReasons reasons;
  EXPECT_FALSE(reasons.HasOnly(2)) << "no source at all";
  reasons.Add(2, 0, nullptr);
  EXPECT_TRUE(reasons.HasOnly(2));
  EXPECT_FALSE(reasons.HasOnly(3));
  reasons.Add(5, 0, nullptr);
  EXPECT_FALSE(reasons.HasOnly(2)) << "another source beside it";
  EXPECT_FALSE(reasons.HasOnly(5));
  reasons.Remove(2);
  EXPECT_TRUE(reasons.HasOnly(5));
}

TEST(PauseReasonsTest, TimersFireOnceAfterTheWalkInSourceOrder) {
  PauseReasons reasons;
  std::vector<int32_t> fired;
  // Source 2's callback removes itself and adds source 9 during the tick:
  // the walk must not be disturbed and 9's timer must not move this tick.
  reasons.Add(5, 1, [&](int32_t source) { fired.push_back(source); });
  reasons.Add(2, 1, [&](int32_t source) {
    fired.push_back(source);
    reasons.Remove(source);
    reasons.Add(9, 1, [&](int32_t s) { fired.push_back(s); });
  });
  reasons.Add(7, 2, [&](int32_t source) { fired.push_back(source); });
  reasons.Add(8, 0, [&](int32_t source) { fired.push_back(source); });  // no timer: never fires
  // Adding an existing source keeps its timer and callback.
  reasons.Add(5, 100, nullptr);

  reasons.Tick();
  EXPECT_EQ(fired, (std::vector<int32_t>{2, 5}));
  EXPECT_FALSE(reasons.Has(2));
  EXPECT_TRUE(reasons.Has(5));  // only the callback's own action removes it

  reasons.Tick();
  EXPECT_EQ(fired, (std::vector<int32_t>{2, 5, 7, 9}));
  reasons.Tick();
  EXPECT_EQ(fired.size(), 4u);
}

}  // namespace

}  // namespace zuza
