#include "netconfig/tracker_mode.h"

#include <gtest/gtest.h>

namespace zuza {

namespace {

TEST(TrackerMode, OnlyLbAndHa) {
  EXPECT_EQ(ValidateTrackerMode("lb"), 0);
  EXPECT_EQ(ValidateTrackerMode("ha"), 0);
  for (const char* text : {"LB", "Ha", "lb ", "l", "", "lbha"})
    EXPECT_EQ(ValidateTrackerMode(text), 4) << text;
  EXPECT_EQ(ValidateTrackerMode(nullptr), 4);
}

}  // namespace

}  // namespace zuza
