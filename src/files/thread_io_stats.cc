#include "files/thread_io_stats.h"
#include "base/no_destructor.h"

namespace zuza {

ThreadIoStatsRegistry& ThreadIoStatsRegistry::Get() {
  // Never destroyed: threads that outlive static destruction may still count
  // their bytes.
  static NoDestructor<ThreadIoStatsRegistry> registry;
  return *registry;
}

ThreadIoStats& ThreadIoStatsRegistry::FindOrCreate(uint64_t thread_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[thread_id].stats;
}

ThreadIoStats& ThreadIoStatsRegistry::Hold(uint64_t thread_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Record& record = records_[thread_id];
  ++record.holders;
  return record.stats;
}

void ThreadIoStatsRegistry::Release(uint64_t thread_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto record = records_.find(thread_id);
  if (record == records_.end() || record->second.holders == 0) return;
  if (--record->second.holders == 0) records_.erase(record);
}

bool ThreadIoStatsRegistry::Contains(uint64_t thread_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.count(thread_id) != 0;
}

}  // namespace zuza
