#pragma once
// NetStats: one process-wide traffic record (rates, peaks, totals per
// direction). The bandwidth channel's thread adds folded traffic and updates
// the rates about once a second while holding the channel's mutex; any thread
// may read the fields, so each is atomic and read on its own.

#include <atomic>
#include <cstdint>

namespace zuza {

struct NetStats {
  struct Direction {
    std::atomic<uint64_t> rate{0};   // bytes/s, smoothed
    std::atomic<uint64_t> peak{0};   // bytes/s, slowly decaying
    std::atomic<uint64_t> total{0};  // bytes
    uint64_t total_at_update = 0;    // total at the previous Update

    // ms: whole milliseconds since the previous update, non-zero.
    void Update(uint64_t ms);
    void Reset();
  };

  Direction upload;
  Direction download;

  void Update(uint64_t ms) {
    upload.Update(ms);
    download.Update(ms);
  }
  void Reset() {
    upload.Reset();
    download.Reset();
  }
};

// The five records the channel folds every metered connection into.
struct NetStatsSet {
  NetStats local;
  NetStats internet;
  NetStats all;
  NetStats peer;  // the totals the settings add to the stored lifetime totals
  NetStats rate_limited;

  void Update(uint64_t ms);
  void Reset();
};

// The process-wide records, zeroed at start-up.
NetStatsSet& GlobalNetStats();

}  // namespace zuza
