#include "base/array_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

int CompareInts(const void* a, const void* b) {
  int x;
  int y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}

void SortInts(std::vector<int>& values, size_t stack_entries = 30) {
  array_sort_internal::QuickSort(std::as_writable_bytes(std::span(values)), sizeof(int), CompareInts,
                                 stack_entries);
}

std::vector<int> Sorted(std::vector<int> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// Inputs that drive the partition to its worst splits or past the end of a
// range when a scan is unbounded.
std::vector<std::vector<int>> Shapes(size_t n) {
  std::vector<int> ascending(n);
  std::iota(ascending.begin(), ascending.end(), 0);
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> equal(n, 42);
  std::vector<int> two_values(n);
  for (size_t i = 0; i < n; ++i) two_values[i] = static_cast<int>(i % 2);
  std::vector<int> organ_pipe(n);
  for (size_t i = 0; i < n; ++i) organ_pipe[i] = static_cast<int>(std::min(i, n - 1 - i));
  std::vector<int> random(n);
  uint64_t state = 0x9E3779B97F4A7C15ull + n;
  for (int& v : random) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<int>(state >> 33) % 1000 - 500;
  }
  return {ascending, descending, equal, two_values, organ_pipe, random};
}

TEST(QuickSort, SortsEveryShapeAroundTheSmallRangeLimit) {
  // 0..1 return at once, up to 6 take the small-range sort, 7 partitions
  // once, the rest partition repeatedly.
  for (size_t n : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 13u, 64u, 1000u}) {
    for (const std::vector<int>& shape : Shapes(n)) {
      std::vector<int> values = shape;
      SortInts(values);
      EXPECT_EQ(values, Sorted(shape)) << "n = " << n;
    }
  }
}

TEST(QuickSort, LargeInputsStayWithinTheStack) {
  // Sorted, reversed and all-equal input are the worst splits for a middle
  // pivot; ASan reports any write past the 30 entries.
  for (const std::vector<int>& shape : Shapes(5000)) {
    std::vector<int> values = shape;
    SortInts(values);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values, Sorted(shape));
  }
}

TEST(QuickSort, AFullStackFallsBackToSortingTheLargerSideInPlace) {
  for (size_t stack_entries : {0u, 1u, 2u}) {
    for (const std::vector<int>& shape : Shapes(500)) {
      std::vector<int> values = shape;
      SortInts(values, stack_entries);
      EXPECT_EQ(values, Sorted(shape)) << stack_entries << " entries";
    }
  }
}

TEST(QuickSort, SwapsWholeElementsOfAnySize) {
  // 5-byte records ordered by their first byte: the other bytes must move
  // with it.
  struct Record {
    char bytes[5];
  };
  static_assert(sizeof(Record) == 5);
  std::vector<Record> records;
  for (char key : std::string("qwertyuiopasdfghjk")) records.push_back({{key, 'x', key, 'y', key}});
  QuickSort(std::as_writable_bytes(std::span(records)), sizeof(Record), [](const void* a, const void* b) {
    return int{*static_cast<const char*>(a)} - int{*static_cast<const char*>(b)};
  });
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    const std::string expected = {r.bytes[0], 'x', r.bytes[0], 'y', r.bytes[0]};
    EXPECT_EQ(std::string(r.bytes, 5), expected);
    if (i > 0) {
      EXPECT_LE(records[i - 1].bytes[0], r.bytes[0]);
    }
  }
}

TEST(QuickSort, CapturingComparatorAndNothingToSort) {
  std::vector<int> values = {3, 1, 2, 9, 8, 7, 6, 5, 4};
  int calls = 0;
  QuickSort(std::as_writable_bytes(std::span(values)), sizeof(int), [&calls](const void* a, const void* b) {
    ++calls;
    return CompareInts(b, a);  // descending
  });
  EXPECT_EQ(values, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_GT(calls, 0);

  calls = 0;
  std::vector<int> one = {5};
  std::vector<int> two_equal = {4, 4};
  auto counting = [&calls](const void* a, const void* b) {
    ++calls;
    return CompareInts(a, b);
  };
  QuickSort(std::as_writable_bytes(std::span(one)), sizeof(int), counting);
  QuickSort(std::as_writable_bytes(std::span(values)), 0, counting);  // element size 0
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(values.front(), 9);
  QuickSort(std::as_writable_bytes(std::span(two_equal)), sizeof(int), counting);
  EXPECT_EQ(two_equal, (std::vector<int>{4, 4}));
}

TEST(QuickSort, PartialElementsAreReportedAndLeftAlone) {
  CaptureLog log;
  std::vector<uint8_t> bytes = {5, 4, 3, 2, 1, 0, 9};
  QuickSort(std::as_writable_bytes(std::span(bytes)), 2, [](const void* a, const void* b) {
    return int{*static_cast<const uint8_t*>(a)} - int{*static_cast<const uint8_t*>(b)};
  });
  EXPECT_EQ(bytes, (std::vector<uint8_t>{5, 4, 3, 2, 1, 0, 9}));
  EXPECT_TRUE(log.Contains("assert failed"));
}

std::ptrdiff_t Search(const std::vector<int>& values, int key) {
  return BinarySearch(std::as_bytes(std::span(values)), sizeof(int), &key, CompareInts);
}

TEST(BinarySearch, FindsTheFirstMatchOrAnswersTheInsertionPointsComplement) {
  const std::vector<int> values = {10, 20, 20, 20, 30, 40};
  struct Case {
    int key;
    std::ptrdiff_t expected;
  };
  const Case cases[] = {
      {10, 0},  {20, 1},                       // the first of equal elements
      {40, 5},  {5, ~0},                       // before every element: -1
      {15, ~1}, {25, ~4}, {35, ~5}, {41, ~6},  // after all n elements: ~n
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Search(values, c.key), c.expected) << "key " << c.key;
  }
  EXPECT_EQ(Search({}, 7), -1);
  EXPECT_EQ(Search({7}, 7), 0);
  EXPECT_EQ(Search({7}, 8), ~1);
}

TEST(BinarySearch, AgreesWithLowerBoundOnEveryKey) {
  std::vector<int> values;
  for (int i = 0; i < 200; ++i) values.push_back(i / 3 * 2);  // runs of 3, gaps of 1
  for (int key = -2; key <= 140; ++key) {
    auto at = std::lower_bound(values.begin(), values.end(), key);
    auto position = static_cast<std::ptrdiff_t>(at - values.begin());
    std::ptrdiff_t expected = at != values.end() && *at == key ? position : ~position;
    ASSERT_EQ(Search(values, key), expected) << "key " << key;
  }
}

TEST(BinarySearch, BadElementSizesAreReported) {
  CaptureLog log;
  const std::vector<uint8_t> bytes = {1, 2, 3};
  uint8_t key = 1;
  auto compare = [](const void* a, const void* b) {
    return int{*static_cast<const uint8_t*>(a)} - int{*static_cast<const uint8_t*>(b)};
  };
  EXPECT_EQ(BinarySearch(std::as_bytes(std::span(bytes)), 0, &key, compare), -1);
  EXPECT_EQ(BinarySearch(std::as_bytes(std::span(bytes)), 2, &key, compare), -1);
  EXPECT_TRUE(log.Contains("assert failed"));
}

}  // namespace

}  // namespace zuza
