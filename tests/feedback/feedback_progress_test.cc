// A report's progress: the percentage of its steps, which calls change it
// and which tell the callback.

#include "feedback/feedback_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zuza {
namespace {

TEST(FeedbackProgressTest, ThePercentageOfNoStepsIsWhole) {
  struct Case {
    uint64_t total;
    uint64_t done;
    uint32_t percent;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 100}, {3, 0, 0}, {3, 1, 33}, {3, 2, 66}, {3, 3, 100}, {7, 9, 100}}) {
    EXPECT_EQ(FeedbackProgress::Percent(c.total, c.done), c.percent) << c.total << "/" << c.done;
  }
}

TEST(FeedbackProgressTest, TheCallbackHearsOnlyChangesAndAdvanceOnlyRises) {
  struct Step {
    const char* name;
    std::function<void(FeedbackProgress&)> change;
    uint32_t percent;
    std::vector<uint32_t> heard;  // since the step before
  };
  FeedbackProgress progress;
  std::vector<uint32_t> heard;
  progress.Reset(4, [&heard](uint32_t percent) { heard.push_back(percent); });
  for (const Step& step : std::vector<Step>{
           {"reset tells nothing", [](FeedbackProgress&) {}, 0, {}},
           {"a step", [](FeedbackProgress& p) { p.Advance(1); }, 25, {25}},
           {"advance is capped at the total", [](FeedbackProgress& p) { p.Advance(10); }, 100, {100}},
           {"a step past the end tells nothing", [](FeedbackProgress& p) { p.Advance(1); }, 100, {}},
           {"set may lower", [](FeedbackProgress& p) { p.Set(3, 0); }, 0, {0}},
           {"set to the same percentage tells nothing", [](FeedbackProgress& p) { p.Set(6, 0); }, 0, {}},
           {"set", [](FeedbackProgress& p) { p.Set(3, 2); }, 66, {66}},
           {"complete", [](FeedbackProgress& p) { p.Complete(); }, 100, {100}},
           {"complete again tells nothing", [](FeedbackProgress& p) { p.Complete(); }, 100, {}},
           {"no steps at all is whole", [](FeedbackProgress& p) { p.Set(0, 0); }, 100, {}},
       }) {
    heard.clear();
    step.change(progress);
    EXPECT_EQ(progress.GetPercent(), step.percent) << step.name;
    EXPECT_EQ(heard, step.heard) << step.name;
  }
}

TEST(FeedbackProgressTest, AResetStartsOverWithoutTellingTheOldOrNewCallback) {
  FeedbackProgress progress;
  int old_calls = 0;
  int new_calls = 0;
  progress.Reset(2, [&old_calls](uint32_t) { ++old_calls; });
  progress.Advance(1);
  progress.Reset(0, [&new_calls](uint32_t) { ++new_calls; });
  EXPECT_EQ(progress.GetPercent(), 100u);
  progress.Complete();
  EXPECT_EQ(old_calls, 1);
  EXPECT_EQ(new_calls, 0) << "no steps: complete does not move the percentage";
}

}  // namespace
}  // namespace zuza
