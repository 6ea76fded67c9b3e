#pragma once
// ScanRecord: one scan pass as the controller's scan history keeps it, a
// plain copy of a SharedScanState without its completion, and its form in
// the saved state (one dictionary of the "scan_history" list).

#include <cstdint>
#include <optional>
#include <string>

namespace zuza {

class BencodedDict;
class SharedScanState;
class VavoSerializer;

struct ScanRecord {
  // The state as it stands now.
  static ScanRecord FromState(const SharedScanState& state);
  // Every key is optional (0 or empty when absent); a pass saved while it
  // ran reads back as interrupted (status 3). The monotonic start and the
  // priority are never saved: they read as 0 and none.
  static ScanRecord Load(const BencodedDict& dict);

  // Appends the record's dictionary. A running pass (status 1, or 4) is
  // written with the time it has run until now_monotonic; a pass without an
  // outcome (status 0 or 3) is written without duration and counters.
  void Save(VavoSerializer& out, int64_t now_monotonic) const;

  // Monotonic seconds at which the pass ended (or would have, for one
  // loaded).
  int64_t GetEnd() const { return start_monotonic + duration; }

  int32_t id = 0;
  std::string root;
  bool user = false;
  int32_t status = 0;
  bool periodic = false;
  int64_t start_time = 0;
  int64_t start_monotonic = 0;
  int64_t duration = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t streams = 0;
  uint64_t size = 0;
  uint64_t size_indexed = 0;
  std::optional<int32_t> priority;
};

}  // namespace zuza
