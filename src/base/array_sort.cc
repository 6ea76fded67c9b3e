#include "base/array_sort.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/log.h"

namespace zuza {

namespace {

constexpr size_t kStackEntries = 30;
// Ranges up to this many elements are sorted by moving maxima to the end.
constexpr size_t kSmallRange = 6;

// Element indices [first, first + count).
struct Range {
  size_t first = 0;
  size_t count = 0;
};

class Sorter {
 public:
  Sorter(std::span<std::byte> bytes, size_t element_size, ElementCompare compare)
      : bytes_(bytes), size_(element_size), compare_(compare) {}

  void Sort(size_t stack_entries) {
    std::array<Range, kStackEntries> stack;
    stack_entries = std::min(stack_entries, stack.size());
    size_t depth = 0;
    Range current{0, bytes_.size() / size_};
    for (;;) {
      while (current.count > kSmallRange) {
        size_t pivot = Partition(current);
        Range left{current.first, pivot - current.first};
        Range right{pivot + 1, current.first + current.count - pivot - 1};
        // Keeping the smaller side keeps the stack depth within
        // log2(count / 7), so 30 entries hold every array up to 7 * 2^30
        // elements; past that the larger side is heap-sorted in place.
        const Range& larger = left.count >= right.count ? left : right;
        const Range& smaller = left.count >= right.count ? right : left;
        if (depth < stack_entries) {
          stack[depth++] = larger;
        } else {
          HeapSort(larger);
        }
        current = smaller;
      }
      SortSmall(current);
      if (depth == 0) break;
      current = stack[--depth];
    }
  }

 private:
  std::byte* At(size_t index) const { return bytes_.data() + index * size_; }
  int Compare(size_t a, size_t b) const { return compare_(At(a), At(b)); }

  void Swap(size_t a, size_t b) const {
    if (a == b) return;
    std::byte* pa = At(a);
    std::byte* pb = At(b);
    for (size_t k = 0; k < size_; ++k) std::swap(pa[k], pb[k]);
  }

  // Moves the middle element to the front as the pivot, splits the rest
  // into elements not greater and not less than it, and returns the index
  // the pivot ends at. Both scans are bounded by each other, so equal
  // elements never carry them outside the range.
  size_t Partition(Range range) const {
    size_t first = range.first;
    Swap(first, first + range.count / 2);
    size_t left = first + 1;
    size_t right = first + range.count - 1;
    for (;;) {
      while (left <= right && Compare(left, first) <= 0) ++left;
      while (right >= left && Compare(right, first) >= 0) --right;
      if (left > right) break;
      Swap(left, right);
      ++left;
      --right;
    }
    // The right scan stops at left - 1 at the lowest, so right >= first.
    Swap(first, right);
    return right;
  }

  // Repeatedly moves the largest element (the first found among equals) to
  // the end of the shrinking range.
  void SortSmall(Range range) const {
    for (size_t end = range.first + range.count; end > range.first + 1; --end) {
      size_t largest = range.first;
      for (size_t k = range.first + 1; k < end; ++k)
        if (Compare(k, largest) > 0) largest = k;
      Swap(largest, end - 1);
    }
  }

  void SiftDown(size_t first, size_t root, size_t count) const {
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= count) return;
      if (child + 1 < count && Compare(first + child + 1, first + child) > 0) ++child;
      if (Compare(first + root, first + child) >= 0) return;
      Swap(first + root, first + child);
      root = child;
    }
  }

  void HeapSort(Range range) const {
    if (range.count < 2) return;
    for (size_t root = range.count / 2; root-- > 0;) SiftDown(range.first, root, range.count);
    for (size_t end = range.count - 1; end > 0; --end) {
      Swap(range.first, range.first + end);
      SiftDown(range.first, 0, end);
    }
  }

  std::span<std::byte> bytes_;
  size_t size_;
  ElementCompare compare_;
};

}  // namespace

namespace array_sort_internal {

void QuickSort(std::span<std::byte> bytes, size_t element_size, ElementCompare compare,
               size_t stack_entries) {
  if (element_size == 0 || bytes.size() / element_size <= 1) return;
  if (!LOG_ASSERT(bytes.size() % element_size == 0)) return;
  Sorter(bytes, element_size, compare).Sort(stack_entries);
}

}  // namespace array_sort_internal

void QuickSort(std::span<std::byte> bytes, size_t element_size, ElementCompare compare) {
  array_sort_internal::QuickSort(bytes, element_size, compare, kStackEntries);
}

std::ptrdiff_t BinarySearch(std::span<const std::byte> bytes, size_t element_size, const void* key,
                            ElementCompare compare) {
  if (!LOG_ASSERT(element_size != 0 && bytes.size() % element_size == 0)) return -1;
  size_t low = 0;
  size_t high = bytes.size() / element_size;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (compare(bytes.data() + middle * element_size, key) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  auto position = static_cast<std::ptrdiff_t>(low);
  if (low < bytes.size() / element_size && compare(bytes.data() + low * element_size, key) == 0)
    return position;
  return ~position;
}

}  // namespace zuza
