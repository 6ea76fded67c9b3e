#include "utp3/rtt_series.h"

#include <algorithm>

#include "utp3/saturating_cast.h"

namespace zuza {

namespace Utp3 {

RttSeries::RttSeries(uint64_t sample_period_us, uint64_t track_period_us)
    : width_us_(sample_period_us),
      buckets_(sample_period_us == 0 ? 0 : track_period_us / sample_period_us) {}

void RttSeries::Add(int64_t now_us, int64_t sample_us) {
  // A width of 0 makes every sample its own bucket number: the newest.
  const uint64_t k = width_us_ == 0 ? newest_ : static_cast<uint64_t>(std::max<int64_t>(now_us, 0)) / width_us_;
  const uint64_t size = buckets_.size();
  if (k > newest_) {
    const uint64_t shift = std::min(k - newest_, size);
    std::move_backward(buckets_.begin(), buckets_.end() - static_cast<std::ptrdiff_t>(shift), buckets_.end());
    std::fill(buckets_.begin(), buckets_.begin() + static_cast<std::ptrdiff_t>(shift), Bucket{});
    newest_ = k;
  }
  const uint64_t position = newest_ - k;
  if (position >= size) return;
  Bucket& bucket = buckets_[position];
  const double x = static_cast<double>(sample_us);
  if (bucket.count == 0) {
    bucket = {1, x, x, x};
    return;
  }
  const double n = static_cast<double>(bucket.count);
  bucket.minimum = std::min(bucket.minimum, x);
  bucket.maximum = std::max(bucket.maximum, x);
  bucket.mean = bucket.mean * n / (n + 1) + x / (n + 1);
  ++bucket.count;
}

std::optional<RttSeries::Figures> RttSeries::Summary() const {
  double sum = 0;
  double maximum = 0;
  uint64_t filled = 0;
  for (const Bucket& bucket : buckets_) {
    if (bucket.count == 0) continue;
    sum += bucket.mean;
    maximum = filled == 0 ? bucket.maximum : std::max(maximum, bucket.maximum);
    ++filled;
  }
  if (filled == 0) return std::nullopt;
  return Figures{SaturatingCast<int64_t>(sum / static_cast<double>(filled)), SaturatingCast<int64_t>(maximum)};
}

}  // namespace Utp3

}  // namespace zuza
