#include "base/templates.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

GrowArray<int> Range(int n) {
  GrowArray<int> array;
  for (int i = 0; i < n; ++i) array.push_back(i);
  return array;
}

std::vector<int> Values(const GrowArray<int>& array) {
  return std::vector<int>(array.begin(), array.end());
}

TEST(GrowArray, InsertAndRemove) {
  GrowArray<int> array = Range(5);
  EXPECT_EQ(*array.InsertAt(0, 10), 10);
  array.InsertAt(3, 11);
  int* last = array.InsertAt(static_cast<int64_t>(array.size()), 12);
  EXPECT_EQ(last, &array.back());
  EXPECT_EQ(Values(array), (std::vector<int>{10, 0, 1, 11, 2, 3, 4, 12}));

  array.RemoveRange(1, 3);
  EXPECT_EQ(Values(array), (std::vector<int>{10, 2, 3, 4, 12}));
  array.RemoveRange(4, 0);
  EXPECT_EQ(array.size(), 5u);

  EXPECT_TRUE(array.RemoveAtSwapLast(0));
  EXPECT_EQ(Values(array), (std::vector<int>{12, 2, 3, 4}));
  EXPECT_FALSE(array.RemoveAtSwapLast(3));  // the last one: nothing moves
  EXPECT_EQ(Values(array), (std::vector<int>{12, 2, 3}));
  array.PopBack();
  EXPECT_EQ(Values(array), (std::vector<int>{12, 2}));
}

TEST(GrowArray, HoldsElementsThatOnlyMove) {
  GrowArray<std::unique_ptr<int>> array;
  for (int i = 0; i < 3; ++i) array.push_back(std::make_unique<int>(i));
  array.InsertAt(1, std::make_unique<int>(9));
  EXPECT_TRUE(array.RemoveAtSwapLast(0));
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(*array[0], 2);
  EXPECT_EQ(*array[1], 9);
  EXPECT_EQ(*array[2], 1);
}

TEST(GrowArray, MisuseIsReportedAndChangesNothing) {
  CaptureLog log;
  GrowArray<int> array = Range(3);
  struct Misuse {
    const char* what;
    std::function<void()> call;
  };
  const Misuse misuses[] = {
      {"insert below 0", [&] { EXPECT_EQ(array.InsertAt(-1, 7), nullptr); }},
      {"insert past the end", [&] { EXPECT_EQ(array.InsertAt(4, 7), nullptr); }},
      {"remove past the end", [&] { array.RemoveRange(2, 2); }},
      {"remove negative count", [&] { array.RemoveRange(1, -1); }},
      {"remove below 0", [&] { array.RemoveRange(-1, 1); }},
      {"swap-remove at the end", [&] { EXPECT_FALSE(array.RemoveAtSwapLast(3)); }},
      {"element outside", [&] { EXPECT_EQ(array.At(3), nullptr); }},
      {"element below 0", [&] { EXPECT_EQ(std::as_const(array).At(-1), nullptr); }},
  };
  for (const Misuse& misuse : misuses) {
    log.Clear();
    misuse.call();
    EXPECT_EQ(Values(array), (std::vector<int>{0, 1, 2})) << misuse.what;
    EXPECT_TRUE(log.Contains("assert failed base/templates.h:")) << misuse.what;
  }

  GrowArray<int> empty;
  log.Clear();
  empty.PopBack();
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(log.Contains("assert failed base/templates.h:"));
}

TEST(GrowArray, FindIfAndAt) {
  GrowArray<int> array = Range(5);
  EXPECT_EQ(array.FindIf([](int value) { return value == 3; }), 3);
  EXPECT_EQ(array.FindIf([](int value) { return value == 9; }), -1);
  EXPECT_EQ(array.At(4), &array[4]);
}

TEST(GrowDeque, BothEndsKeepOrderAndTheCheckedOperations) {
  CaptureLog log;
  GrowDeque<int> deque;
  std::vector<int> model;
  for (int i = 0; i < 500; ++i) {
    if (i % 3 == 0) {
      deque.push_front(i);
      model.insert(model.begin(), i);
    } else {
      deque.push_back(i);
      model.push_back(i);
    }
  }
  EXPECT_EQ(std::vector<int>(deque.begin(), deque.end()), model);
  EXPECT_EQ(*deque.At(0), model.front());
  EXPECT_EQ(deque.FindIf([&](int value) { return value == model[250]; }), 250);
  deque.RemoveRange(1, 498);
  EXPECT_EQ(std::vector<int>(deque.begin(), deque.end()), (std::vector<int>{model.front(), model.back()}));
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_EQ(deque.At(2), nullptr);
  EXPECT_EQ(deque.size(), 2u);
  EXPECT_TRUE(log.Contains("assert failed base/templates.h:"));
}

// The callers hand the taken elements on to be released later: they must
// hold the last references, in the order the container had them.
TEST(TakeIf, MovesTheAcceptedOutInOrderAndKeepsTheRest) {
  std::vector<std::shared_ptr<int>> from;
  for (int i = 0; i < 6; ++i) from.push_back(std::make_shared<int>(i));
  std::weak_ptr<int> watched = from[3];
  std::vector<std::shared_ptr<int>> taken = TakeIf(from, [](const auto& value) { return *value % 3 == 0; });
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(*taken[0], 0);
  EXPECT_EQ(*taken[1], 3);
  std::vector<int> kept;
  for (const auto& value : from) kept.push_back(*value);
  EXPECT_EQ(kept, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(watched.use_count(), 1);
  taken.clear();
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(TakeIf(from, [](const auto&) { return false; }).empty());
  EXPECT_EQ(from.size(), 4u);
}

TEST(StringBuffer, BuildsText) {
  StringBuffer text;
  text.AppendChar('a');
  text.AppendCString("bc");
  text.AppendBytes("d\0e", 3);
  EXPECT_EQ(std::string(text.bytes(), text.size()), std::string("abcd\0e", 6));
  EXPECT_STREQ(text.CString(), "abcd");
  EXPECT_EQ(text.size(), 6u);
  text.AppendFormat("-%d-%s", 42, "x");
  std::string built = std::move(text);
  EXPECT_EQ(built, std::string("abcd\0e-42-x", 11));
  EXPECT_STREQ(StringBuffer().CString(), "");
}

TEST(StringBuffer, AppendFormatStopsAt32767Bytes) {
  StringBuffer text;
  text.AppendChar('<');
  std::string big(40000, 'z');
  text.AppendFormat("%s", big.c_str());
  EXPECT_EQ(text.size(), 1u + 32767u);
  EXPECT_EQ(text, "<" + big.substr(0, 32767));
}

}  // namespace

}  // namespace zuza
