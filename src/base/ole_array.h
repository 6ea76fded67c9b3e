#pragma once
// Arrays of OleValues in OLE Automation's layout: one or more dimensions,
// each with an element count and a lower bound, elements stored with
// dimension 0 most significant. The lock count is a plain counter for the
// caller's bookkeeping, not a lock between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/ole_value.h"

namespace zuza {

struct OleArrayBound {
  uint32_t count = 0;
  int32_t lower = 0;
};

class OleArray {
 public:
  ~OleArray();
  OleArray(const OleArray&) = delete;
  OleArray& operator=(const OleArray&) = delete;

  size_t dimensions() const { return bounds_.size(); }
  // In the order given at creation.
  std::span<const OleArrayBound> bounds() const { return bounds_; }
  size_t size() const { return elements_.size(); }
  uint32_t lock_count() const { return lock_count_; }

 private:
  explicit OleArray(std::vector<OleArrayBound> bounds, size_t total);
  // The element's position, or kOleBadIndex / kOleInvalidArgument.
  OleStatus Position(std::span<const int64_t> indices, size_t* position) const;

  friend std::unique_ptr<OleArray> OleCreateArray(OleType element_type, std::span<const OleArrayBound> bounds);
  friend OleStatus OlePutArrayElement(OleArray* array, std::span<const int64_t> indices, const OleValue* value);
  friend OleStatus OleGetArrayElement(const OleArray* array, std::span<const int64_t> indices, OleValue* value);
  friend OleStatus OleLockArray(OleArray& array);
  friend OleStatus OleUnlockArray(OleArray& array);
  friend OleValue* OleAccessArrayData(OleArray* array);
  friend OleStatus OleUnaccessArrayData(OleArray* array);

  std::vector<OleArrayBound> bounds_;
  std::vector<OleValue> elements_;
  uint32_t lock_count_ = 0;
};

// A value array (element type kValue; another type is logged and gives
// none) with every element empty. None for 0 dimensions, more than 65535,
// or an element count that does not fit in memory's index range.
std::unique_ptr<OleArray> OleCreateArray(OleType element_type, std::span<const OleArrayBound> bounds);
// One index per dimension; an index below its dimension's lower bound or at
// or beyond lower bound plus count gives kOleBadIndex, a missing array or
// value or a wrong number of indices kOleInvalidArgument. Put copies the
// value into the element (OleCopyValue's rules), Get the element into the
// value.
OleStatus OlePutArrayElement(OleArray* array, std::span<const int64_t> indices, const OleValue* value);
OleStatus OleGetArrayElement(const OleArray* array, std::span<const int64_t> indices, OleValue* value);
OleStatus OleLockArray(OleArray& array);
// kOleUnexpected when the array is not locked.
OleStatus OleUnlockArray(OleArray& array);
// Raises the lock count and gives the elements; no array is logged and
// gives none.
OleValue* OleAccessArrayData(OleArray* array);
OleStatus OleUnaccessArrayData(OleArray* array);
// Dimensions count from 1. The lower bound; none for no array (logged) or a
// dimension outside 1..dimensions.
std::optional<int32_t> OleGetArrayLowerBound(const OleArray* array, size_t dimension);
// One past the last index of dimension 1, the only one supported (another
// is logged and gives none).
std::optional<int64_t> OleGetArrayEndBound(const OleArray* array, size_t dimension);
// Clears every element and frees the array; no array is fine. Always 0.
OleStatus OleDestroyArray(std::unique_ptr<OleArray> array);

}  // namespace zuza
