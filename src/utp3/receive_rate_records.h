#pragma once
// ReceiveRateRecords: what the receiver measured of the data sender's rate
// samples, the last four sample ids it kept: for each, the data packets
// counted and the times of the first and last batch that brought some. The
// rate report of acknowledgements is built from them, newest sample first.
//
// Records come in as runs (consecutive data packets of one sample id within
// a batch): a run of a kept id adds to its record; a run of a new id gets a
// record of its own, appended while there are fewer than four and, once
// there are four, replacing the oldest only when its id is after the newest
// record's (so a straggler of an old sample never evicts a newer one).
//
// One thread at a time (the receive thread, through the bitmap's markers).

#include <array>
#include <cstddef>
#include <cstdint>

#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

class ReceiveRateRecords {
 public:
  static constexpr size_t kRecords = RateReport::kEntries;

  // count data packets of sample id arrived in the batch of time now_us.
  // Returns whether a record changed. A run of no packets changes nothing.
  bool Add(uint32_t id, uint64_t count, int64_t now_us);

  // With fewer than two records, all zeros. Otherwise one entry per record,
  // newest first: id, packets per second and count. The newest sample is
  // still arriving, so its rate is 0 (not known yet); a sample whose
  // packets all came in one batch has the largest rate; any other count /
  // (last - first) in seconds. Rates and counts beyond 32 bits are the
  // largest 32-bit value.
  RateReport BuildReport() const;

 private:
  struct Record {
    uint32_t id = 0;
    uint64_t count = 0;
    int64_t first_us = 0;
    int64_t last_us = 0;
  };

  // Oldest first.
  std::array<Record, kRecords> records_{};
  size_t size_ = 0;
};

}  // namespace Utp3

}  // namespace zuza
