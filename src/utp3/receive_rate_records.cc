#include "utp3/receive_rate_records.h"

#include <algorithm>
#include <limits>

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

// The integer part of value as a 32-bit count: negative values and NaN are
// 0, values past the range the largest count. A plain conversion of a
// value out of range is undefined.
uint32_t SaturateTo32(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(kMax32)) return kMax32;
  return static_cast<uint32_t>(value);
}

uint32_t Rate(uint64_t count, int64_t first_us, int64_t last_us) {
  if (first_us == last_us) return kMax32;
  return SaturateTo32(static_cast<double>(count) / (static_cast<double>(last_us - first_us) / 1000000.0));
}

}  // namespace

bool ReceiveRateRecords::Add(uint32_t id, uint64_t count, int64_t now_us) {
  if (count == 0) return false;
  for (size_t i = size_; i-- > 0;) {
    Record& record = records_[i];
    if (record.id != id) continue;
    record.count += count;
    record.last_us = now_us;
    return true;
  }
  const Record added{id, count, now_us, now_us};
  if (size_ < kRecords) {
    records_[size_++] = added;
    return true;
  }
  if (!SequenceIsAfter(id, records_[size_ - 1].id)) return false;
  std::move(records_.begin() + 1, records_.end(), records_.begin());
  records_[size_ - 1] = added;
  return true;
}

RateReport ReceiveRateRecords::BuildReport() const {
  RateReport report;
  if (size_ < 2) return report;
  for (size_t k = 0; k < size_; ++k) {
    const Record& record = records_[size_ - 1 - k];
    report.entries[k] = {record.id, k == 0 ? 0 : Rate(record.count, record.first_us, record.last_us),
                         static_cast<uint32_t>(std::min<uint64_t>(record.count, kMax32))};
  }
  return report;
}

}  // namespace Utp3

}  // namespace zuza
