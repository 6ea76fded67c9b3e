#pragma once
// RttSeries: a send queue's sliding window of round-trip samples, cut into
// buckets of a fixed width (the socket's sample period); the window holds
// the track period's worth of them. Summary turns the window into the
// socket's RttEstimate: the mean of the bucket means, each bucket weighing
// the same whatever its count, and the largest sample. A sample older than
// the window is dropped; a newer bucket pushes the oldest ones out.
//
// Threads: one at a time (the dispatch thread's acknowledgement
// processing). Allocates only at construction.

#include <cstdint>
#include <optional>
#include <vector>

namespace zuza {

namespace Utp3 {

class RttSeries {
 public:
  struct Bucket {
    uint64_t count = 0;
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
  };

  struct Figures {
    int64_t average_us;
    int64_t maximum_us;
  };

  // bucket_count = track_period / sample_period, none when the period is 0.
  RttSeries(uint64_t sample_period_us, uint64_t track_period_us);

  void Add(int64_t now_us, int64_t sample_us);
  // None while the window holds no sample.
  std::optional<Figures> Summary() const;

  // Position 0 is the newest bucket.
  const std::vector<Bucket>& buckets() const { return buckets_; }

 private:
  const uint64_t width_us_;
  uint64_t newest_ = 0;
  std::vector<Bucket> buckets_;
};

}  // namespace Utp3

}  // namespace zuza
