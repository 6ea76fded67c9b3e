#include "util/templates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>

#include "support/capture_log.h"

namespace {

constexpr size_t kInt = sizeof(int);

// Owns a GrowArray of ints for one test.
struct Ints : GrowArray {
  ~Ints() { Free(); }
  int& operator[](int64_t i) const { return static_cast<int*>(data)[i]; }
  void Push(int value) { *static_cast<int*>(AppendSlot(kInt)) = value; }
  std::vector<int> Values() const {
    return std::vector<int>(static_cast<int*>(data), static_cast<int*>(data) + count);
  }
};

Ints Range(int n) {
  Ints array;
  for (int i = 0; i < n; ++i) array.Push(i);
  return array;
}

TEST(GrowArray, AppendGrowthDoublesFromSixteen) {
  Ints array;
  array.Push(0);
  EXPECT_EQ(array.allocated, 16u);
  for (int i = 1; i < 16; ++i) array.Push(i);
  EXPECT_EQ(array.allocated, 16u);
  array.Push(16);
  EXPECT_EQ(array.allocated, 32u);
  EXPECT_EQ(array.count, 17);
  EXPECT_EQ(array[16], 16);

  // 100 items onto 10 used of 16 need more than doubling gives.
  Ints items = Range(100);
  Ints target = Range(10);
  ASSERT_EQ(target.allocated, 16u);
  int* placed = static_cast<int*>(target.AppendItems(items.data, 100, kInt));
  EXPECT_EQ(target.allocated, 110u);
  EXPECT_EQ(target.count, 110);
  EXPECT_EQ(placed, &target[10]);
  EXPECT_EQ(target[9], 9);
  EXPECT_EQ(target[109], 99);
}

TEST(GrowArray, AppendingItsOwnElementsSurvivesTheMove) {
  Ints array = Range(16);
  array.AppendItems(array.data, 16, kInt);
  ASSERT_EQ(array.count, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(array[i], i % 16);
}

TEST(GrowArray, ReallocateAndReserve) {
  Ints array;
  EXPECT_NE(array.Reallocate(5, kInt), nullptr);
  EXPECT_EQ(array.allocated, 16u);
  void* storage = array.data;
  EXPECT_EQ(array.Reserve(10, kInt), storage);
  EXPECT_EQ(array.allocated, 16u);
  array.Reserve(40, kInt);
  EXPECT_EQ(array.allocated, 40u);
  EXPECT_EQ(array.Reallocate(0, kInt), nullptr);
  EXPECT_EQ(array.data, nullptr);
  EXPECT_EQ(array.allocated, 0u);

  // Storage that cannot exist: the array keeps what it had.
  array.Push(7);
  EXPECT_EQ(array.Reserve(UINT64_MAX / 2, kInt), nullptr);
  EXPECT_EQ(array.AppendSlots(UINT64_MAX / 2, kInt), nullptr);
  EXPECT_EQ(array.Values(), std::vector<int>{7});
  EXPECT_EQ(array.allocated, 16u);
}

TEST(GrowArray, InsertAndRemove) {
  Ints array = Range(5);
  *static_cast<int*>(array.InsertSlot(0, kInt)) = 10;
  *static_cast<int*>(array.InsertSlot(3, kInt)) = 11;
  *static_cast<int*>(array.InsertSlot(array.count, kInt)) = 12;
  EXPECT_EQ(array.Values(), (std::vector<int>{10, 0, 1, 11, 2, 3, 4, 12}));

  array.RemoveRange(1, 3, kInt);
  EXPECT_EQ(array.Values(), (std::vector<int>{10, 2, 3, 4, 12}));
  array.RemoveRange(4, 0, kInt);
  EXPECT_EQ(array.count, 5);

  EXPECT_TRUE(array.RemoveAtSwapLast(0, kInt));
  EXPECT_EQ(array.Values(), (std::vector<int>{12, 2, 3, 4}));
  EXPECT_FALSE(array.RemoveAtSwapLast(3, kInt));  // the last one: nothing moves
  EXPECT_EQ(array.Values(), (std::vector<int>{12, 2, 3}));
  array.PopBack();
  EXPECT_EQ(array.Values(), (std::vector<int>{12, 2}));
}

TEST(GrowArray, MisuseIsReportedAndChangesNothing) {
  CaptureLog log;
  Ints array = Range(3);
  struct Misuse {
    const char* what;
    std::function<void()> call;
  };
  const Misuse misuses[] = {
      {"insert below 0", [&] { EXPECT_EQ(array.InsertSlot(-1, kInt), nullptr); }},
      {"insert past count", [&] { EXPECT_EQ(array.InsertSlot(4, kInt), nullptr); }},
      {"remove past the end", [&] { array.RemoveRange(2, 2, kInt); }},
      {"remove negative count", [&] { array.RemoveRange(1, -1, kInt); }},
      {"remove below 0", [&] { array.RemoveRange(-1, 1, kInt); }},
      {"swap-remove at count", [&] { EXPECT_FALSE(array.RemoveAtSwapLast(3, kInt)); }},
      {"element outside", [&] { EXPECT_EQ(array.At(3, kInt), nullptr); }},
      {"unchecked find misses", [&] {
         EXPECT_EQ(array.FindIfUnchecked([](const void*, const void*) { return false; }, nullptr, kInt), -1);
       }},
  };
  for (const Misuse& misuse : misuses) {
    log.Clear();
    misuse.call();
    EXPECT_EQ(array.Values(), (std::vector<int>{0, 1, 2})) << misuse.what;
    EXPECT_TRUE(log.Contains("assert failed util/templates.cc:")) << misuse.what;
  }

  Ints empty;
  log.Clear();
  empty.PopBack();
  EXPECT_EQ(empty.count, 0);
  EXPECT_TRUE(log.Contains("assert failed util/templates.cc:"));
}

bool IntEquals(const void* key, const void* element) {
  return *static_cast<const int*>(key) == *static_cast<const int*>(element);
}

TEST(GrowArray, FindIf) {
  Ints array = Range(5);
  int key = 3;
  EXPECT_EQ(array.FindIf(IntEquals, &key, kInt), 3);
  EXPECT_EQ(array.FindIfUnchecked(IntEquals, &key, kInt), 3);
  key = 9;
  EXPECT_EQ(array.FindIf(IntEquals, &key, kInt), -1);
  EXPECT_EQ(*static_cast<int*>(array.At(4, kInt)), 4);
}

TEST(GrowArray, CopySwapAttachDetach) {
  Ints source = Range(20);
  Ints copy;
  copy.CopyFrom(source, kInt);
  EXPECT_EQ(copy.Values(), source.Values());
  EXPECT_EQ(copy.allocated, source.allocated);
  EXPECT_NE(copy.data, source.data);
  copy.CopyFrom(copy, kInt);
  EXPECT_EQ(copy.Values(), source.Values());
  Ints nothing;
  copy.CopyFrom(nothing, kInt);
  EXPECT_EQ(copy.data, nullptr);
  EXPECT_EQ(copy.count, 0);

  Ints small = Range(2);
  small.Swap(source);
  EXPECT_EQ(small.count, 20);
  EXPECT_EQ(source.Values(), (std::vector<int>{0, 1}));

  int64_t count = 0;
  void* storage = small.Detach(&count);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(small.data, nullptr);
  EXPECT_EQ(small.count, 0);
  EXPECT_EQ(small.allocated, 0u);
  source.Attach(storage, 10 * kInt + 2, kInt);  // a partial element does not count
  EXPECT_EQ(source.count, 10);
  EXPECT_EQ(source.allocated, 10u);
  EXPECT_EQ(source[9], 9);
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
  char* detached = text.Detach();
  EXPECT_EQ(std::string(detached, 10), std::string("abcd\0e-42-x", 10));
  EXPECT_EQ(detached[11], '\0');
  free(detached);
  EXPECT_EQ(text.data, nullptr);
  EXPECT_EQ(text.size(), 0u);

  char* empty = StringBuffer().Detach();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  free(empty);
}

TEST(StringBuffer, AppendFormatStopsAt32767Bytes) {
  StringBuffer text;
  std::string big(40000, 'z');
  text.AppendFormat("%s", big.c_str());
  EXPECT_EQ(text.size(), 32767u);
  text.Free();
}

// Owns a GrowDeque of ints and its front index.
struct IntDeque : GrowDeque {
  int64_t front = 0;
  ~IntDeque() { Free(); }
  int* Slot(int64_t position) const { return static_cast<int*>(data) + position; }
  std::vector<int> Values() const { return std::vector<int>(Slot(front), Slot(front + count)); }
};

TEST(GrowDeque, PushFrontAtTheStartRecentres) {
  IntDeque deque;
  for (int i = 0; i < 4; ++i) *static_cast<int*>(deque.PushBack(&deque.front, kInt)) = i;
  ASSERT_EQ(deque.allocated, 16u);
  ASSERT_EQ(deque.front, 0);
  int* slot = static_cast<int*>(deque.PushFront(&deque.front, kInt));
  EXPECT_EQ(slot, deque.Slot(5));
  EXPECT_EQ(deque.front, 5);
  *slot = -1;
  EXPECT_EQ(*deque.Slot(6), 0);
  EXPECT_EQ(*deque.Slot(9), 3);
  EXPECT_EQ(deque.Values(), (std::vector<int>{-1, 0, 1, 2, 3}));
}

TEST(GrowDeque, PushBackAtTheEndRecentres) {
  IntDeque deque;
  deque.Reallocate(16, kInt);
  deque.front = 12;
  for (int i = 0; i < 4; ++i) *static_cast<int*>(deque.PushBack(&deque.front, kInt)) = i;
  int* slot = static_cast<int*>(deque.PushBack(&deque.front, kInt));
  EXPECT_EQ(deque.front, 6);  // (16 - 4) / 2
  EXPECT_EQ(slot, deque.Slot(10));
  *slot = 4;
  EXPECT_EQ(deque.Values(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(deque.allocated, 16u);
}

TEST(GrowDeque, PushFrontWithOneFreeElementAtTheStartGrows) {
  CaptureLog log;
  IntDeque deque;
  for (int i = 0; i < 15; ++i) *static_cast<int*>(deque.PushBack(&deque.front, kInt)) = i;
  ASSERT_EQ(deque.front, 0);
  *static_cast<int*>(deque.PushFront(&deque.front, kInt)) = -1;
  EXPECT_TRUE(log.Contains("assert failed util/templates.cc:"));
  EXPECT_EQ(deque.allocated, 32u);
  std::vector<int> expected{-1};
  for (int i = 0; i < 15; ++i) expected.push_back(i);
  EXPECT_EQ(deque.Values(), expected);
}

TEST(GrowDeque, MixedPushesKeepOrder) {
  IntDeque deque;
  std::deque<int> model;
  for (int i = 0; i < 500; ++i) {
    if (i % 3 == 0) {
      *static_cast<int*>(deque.PushFront(&deque.front, kInt)) = i;
      model.push_front(i);
    } else {
      *static_cast<int*>(deque.PushBack(&deque.front, kInt)) = i;
      model.push_back(i);
    }
  }
  EXPECT_EQ(deque.Values(), std::vector<int>(model.begin(), model.end()));

  deque.Compact(&deque.front, kInt);
  EXPECT_EQ(deque.front, 0);
  EXPECT_EQ(deque.allocated, 500u);
  EXPECT_EQ(deque.Values(), std::vector<int>(model.begin(), model.end()));

  deque.Recentre(&deque.front, kInt);
  EXPECT_EQ(deque.front, 0);  // no free room to split
}

TEST(GrowDeque, CompactOfAnEmptyDequeFreesIt) {
  IntDeque deque;
  deque.PushBack(&deque.front, kInt);
  deque.PopBack();
  deque.front = 3;
  deque.Compact(&deque.front, kInt);
  EXPECT_EQ(deque.data, nullptr);
  EXPECT_EQ(deque.allocated, 0u);
  EXPECT_EQ(deque.front, 0);
}

TEST(OwnedCString, SetFromString) {
  char* slot = nullptr;
  SetOwnedCStringFromString(&slot, "first");
  EXPECT_STREQ(slot, "first");
  SetOwnedCStringFromString(&slot, "");
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(slot, "");
  SetOwnedCStringFromStringOrNull(&slot, "second");
  EXPECT_STREQ(slot, "second");
  SetOwnedCStringFromStringOrNull(&slot, "");
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
