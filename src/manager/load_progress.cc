#include "manager/load_progress.h"

namespace zuza {

void LoadProgress::Begin(int64_t expected, int64_t total_entries, uint64_t start_us) {
  expected_.store(expected);
  loaded_.store(0);
  files_loaded_.store(0);
  pending_.store(0);
  files_per_second_.store(0);
  total_entries_.store(total_entries);
  start_us_.store(start_us);
}

void LoadProgress::CountLoaded(int64_t files, uint64_t now_us) {
  loaded_.fetch_add(1);
  const int64_t total_files = files_loaded_.fetch_add(files) + files;
  pending_.store(0);
  const uint64_t start = start_us_.load();
  // Within the first microsecond there is no rate yet.
  const uint64_t elapsed = now_us > start ? now_us - start : 0;
  if (elapsed != 0) files_per_second_.store(static_cast<int64_t>(total_files * 1000000 / static_cast<int64_t>(elapsed)));
}

}  // namespace zuza
