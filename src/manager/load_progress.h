#pragma once
// LoadProgress: how far the manager has come loading the folders and jobs of
// its saved state at start-up, for the user interfaces to show.
//
// Threads: written on the core message thread while it loads; read from any
// thread (user-interface threads while the core message thread loads). Each
// field is atomic; the counters change with atomic increments, the others
// are stored sequentially consistent, so a reader sees the start time and
// totals before the counts that follow them.

#include <atomic>
#include <cstdint>

namespace zuza {

class LoadProgress {
 public:
  // A load begins: expected entries (folders and jobs), the total number of
  // files the saved state recorded, and the start (monotonic microseconds).
  void Begin(int64_t expected, int64_t total_entries, uint64_t start_us);
  // An entry that will not load after all.
  void DropExpected() { expected_.fetch_sub(1); }
  // An entry loaded with its file count; now_us updates the rate.
  void CountLoaded(int64_t files, uint64_t now_us);

  uint64_t GetStart() const { return start_us_.load(); }
  int64_t GetExpected() const { return expected_.load(); }
  int64_t GetLoaded() const { return loaded_.load(); }
  int64_t GetTotalEntries() const { return total_entries_.load(); }
  int64_t GetFilesLoaded() const { return files_loaded_.load(); }
  int64_t GetFilesPerSecond() const { return files_per_second_.load(); }

 private:
  std::atomic<uint64_t> start_us_{0};
  std::atomic<int64_t> expected_{0};
  std::atomic<int64_t> loaded_{0};
  std::atomic<int64_t> total_entries_{0};
  std::atomic<int64_t> files_loaded_{0};
  // Cleared with every update; nothing sets it during a load.
  std::atomic<int64_t> pending_{0};
  std::atomic<int64_t> files_per_second_{0};
};

}  // namespace zuza
