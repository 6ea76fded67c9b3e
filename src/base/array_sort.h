#pragma once
// Sorting and searching plain arrays of fixed-size elements held as bytes
// (the web UI's directory listing sorts its rows with these). The comparator
// gets pointers to two elements, or to an element and the search key, and
// answers negative, zero or positive as the first orders before, with or
// after the second.

#include <cstddef>
#include <span>
#include <type_traits>

namespace zuza {

// A non-owning reference to a comparator: the callable must outlive the call
// it is passed to (a lambda written in the argument list does).
class ElementCompare {
 public:
  using Function = int (*)(const void* a, const void* b);

  // Functions and lambdas without captures are kept as function pointers,
  // other callables by address.
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, ElementCompare>>>
  ElementCompare(F&& callable) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_convertible_v<F, Function>) {
      function_ = callable;
    } else {
      object_ = const_cast<void*>(static_cast<const void*>(&callable));
      call_ = [](void* object, const void* a, const void* b) -> int {
        return (*static_cast<std::remove_reference_t<F>*>(object))(a, b);
      };
    }
  }

  int operator()(const void* a, const void* b) const {
    return call_ != nullptr ? call_(object_, a, b) : function_(a, b);
  }

 private:
  void* object_ = nullptr;
  Function function_ = nullptr;
  int (*call_)(void* object, const void* a, const void* b) = nullptr;
};

// Sorts the elements of bytes in place, not stably. Does nothing for fewer
// than two elements or an element size of 0. Uses a fixed stack of 30
// pending ranges and never recurses, so sorted, reversed and all-equal input
// only cost time; a range that would not fit on the stack is heap-sorted
// instead. bytes not holding whole elements is a programmer error: reported,
// nothing sorted.
void QuickSort(std::span<std::byte> bytes, size_t element_size, ElementCompare compare);

// The index of the first element that does not compare less than key
// (compare is called as element, key) when that element compares equal;
// otherwise the complement (~) of that position, the index where key would be
// inserted: an empty array gives -1, a key after all n elements gives ~n.
// bytes must be sorted by compare. An element size of 0 or bytes not holding
// whole elements is a programmer error: reported, -1 returned.
std::ptrdiff_t BinarySearch(std::span<const std::byte> bytes, size_t element_size, const void* key,
                            ElementCompare compare);

namespace array_sort_internal {

// QuickSort with room for stack_entries pending ranges, so tests reach the
// full-stack path with small arrays.
void QuickSort(std::span<std::byte> bytes, size_t element_size, ElementCompare compare, size_t stack_entries);

}  // namespace array_sort_internal

}  // namespace zuza
