#include "fs/util/thread_io_stats.h"

ThreadIoStatsRegistry& ThreadIoStatsRegistry::Get() {
  // Never destroyed: threads that outlive static destruction may still count
  // their bytes.
  static auto* registry = new ThreadIoStatsRegistry;
  return *registry;
}

ThreadIoStats& ThreadIoStatsRegistry::FindOrCreate(uint64_t thread_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[thread_id];
}

void ThreadIoStatsRegistry::Erase(uint64_t thread_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.erase(thread_id);
}

bool ThreadIoStatsRegistry::Contains(uint64_t thread_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.count(thread_id) != 0;
}
