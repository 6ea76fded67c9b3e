#include "base/ole_array.h"

#include <limits>
#include <utility>

#include "base/log.h"

namespace zuza {

OleArray::OleArray(std::vector<OleArrayBound> bounds, size_t total)
    : bounds_(std::move(bounds)), elements_(total) {}

OleArray::~OleArray() = default;

OleStatus OleArray::Position(std::span<const int64_t> indices, size_t* position) const {
  if (indices.size() != bounds_.size()) return kOleInvalidArgument;
  size_t result = 0;
  for (size_t i = 0; i < bounds_.size(); ++i) {
    // The end is formed from 32-bit parts, so no caller's index can make
    // the comparison overflow.
    int64_t lower = bounds_[i].lower;
    if (indices[i] < lower || indices[i] >= lower + int64_t{bounds_[i].count}) return kOleBadIndex;
    result = result * bounds_[i].count + static_cast<size_t>(indices[i] - lower);
  }
  *position = result;
  return kOleOk;
}

std::unique_ptr<OleArray> OleCreateArray(OleType element_type, std::span<const OleArrayBound> bounds) {
  if (!LOG_ASSERT(element_type == OleType::kValue)) return nullptr;
  if (bounds.empty() || bounds.size() > std::numeric_limits<uint16_t>::max()) return nullptr;
  size_t total = 1;
  for (const OleArrayBound& bound : bounds) {
    if (bound.count != 0 && total > std::numeric_limits<size_t>::max() / sizeof(OleValue) / bound.count) {
      return nullptr;
    }
    total *= bound.count;
  }
  return std::unique_ptr<OleArray>(new OleArray(std::vector<OleArrayBound>(bounds.begin(), bounds.end()), total));
}

OleStatus OlePutArrayElement(OleArray* array, std::span<const int64_t> indices, const OleValue* value) {
  if (array == nullptr || value == nullptr) return kOleInvalidArgument;
  size_t position = 0;
  if (OleStatus status = array->Position(indices, &position); status != kOleOk) return status;
  return OleCopyValue(array->elements_[position], *value);
}

OleStatus OleGetArrayElement(const OleArray* array, std::span<const int64_t> indices, OleValue* value) {
  if (array == nullptr || value == nullptr) return kOleInvalidArgument;
  size_t position = 0;
  if (OleStatus status = array->Position(indices, &position); status != kOleOk) return status;
  return OleCopyValue(*value, array->elements_[position]);
}

OleStatus OleLockArray(OleArray& array) {
  ++array.lock_count_;
  return kOleOk;
}

OleStatus OleUnlockArray(OleArray& array) {
  if (array.lock_count_ == 0) return kOleUnexpected;
  --array.lock_count_;
  return kOleOk;
}

OleValue* OleAccessArrayData(OleArray* array) {
  if (!LOG_ASSERT(array != nullptr)) return nullptr;
  ++array->lock_count_;
  return array->elements_.data();
}

OleStatus OleUnaccessArrayData(OleArray* array) {
  if (!LOG_ASSERT(array != nullptr)) return kOleOk;
  // An unbalanced release must not wrap the count round to a locked state.
  if (LOG_ASSERT(array->lock_count_ != 0)) --array->lock_count_;
  return kOleOk;
}

std::optional<int32_t> OleGetArrayLowerBound(const OleArray* array, size_t dimension) {
  if (!LOG_ASSERT(array != nullptr)) return std::nullopt;
  if (dimension < 1 || dimension > array->dimensions()) return std::nullopt;
  return array->bounds()[dimension - 1].lower;
}

std::optional<int64_t> OleGetArrayEndBound(const OleArray* array, size_t dimension) {
  if (!LOG_ASSERT(array != nullptr) || !LOG_ASSERT(dimension == 1)) return std::nullopt;
  const OleArrayBound& bound = array->bounds()[0];
  return int64_t{bound.lower} + bound.count;
}

OleStatus OleDestroyArray(std::unique_ptr<OleArray> array) {
  array.reset();
  return kOleOk;
}

}  // namespace zuza
