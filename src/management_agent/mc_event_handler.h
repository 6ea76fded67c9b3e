#pragma once
// MCEventHandler: the agent's history events on their way to the
// management console. This part keeps them: the events cache (two queues of
// events files, management_agent/events_cache.h), the numbering of events
// across restarts, and the index "clienthistory.dat" in the storage folder,
// which lists the cache's files:
//
//   {"cache": [item records], "cache_ew": [item records], "next_event_id": n}
//
// (an item record: "file_name", "first_event_ts", "first_id",
// "last_event_ts", "last_id", "total_events"; older indexes kept the events
// themselves under "events"). The index is read once, at Init; until then
// the handler is not loaded. It is written again only when its bytes
// changed.
//
// Threads: the cache state under mutex(); disk jobs run on the disk I/O
// service's service pool and complete on the core message thread under the
// mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "base/bytevector.h"
#include "management_agent/events_cache.h"

namespace zuza {

class DiskIO;

class MCEventHandler : public std::enable_shared_from_this<MCEventHandler> {
 public:
  static constexpr char kIndexFileName[] = "clienthistory.dat";

  explicit MCEventHandler(std::weak_ptr<DiskIO> disk_io);
  MCEventHandler(const MCEventHandler&) = delete;
  MCEventHandler& operator=(const MCEventHandler&) = delete;

  // Once, right after construction: the job submitter, then the index is
  // read.
  void Init();
  // Writes the index when it changed (and the dirty events files); nothing
  // before the index was read or while a write is in flight.
  void Save();
  // Whether a Save is due: at least interval seconds since the last one.
  bool IsSaveDue(int64_t now, int64_t interval) const;
  // The completion of the index read; the mutex held.
  void OnMetadataLoaded(const ByteVector& bytes);
  // The completion of the index write; the mutex held.
  void OnMetadataSaved(bool ok, ByteVector digest);

  std::mutex& mutex() { return mutex_; }
  // Runs f on the cache with the mutex held.
  template <typename F>
  decltype(auto) WithCache(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::forward<F>(f)(queues_);
  }
  // The number the next accepted event takes, and the one after.
  uint64_t TakeEventId() { return next_event_id_++; }
  // Under the mutex too.
  bool loaded() const { return loaded_; }
  uint64_t next_event_id() const { return next_event_id_; }
  bool metadata_save_pending() const { return metadata_save_pending_; }

 private:
  void Submit(std::unique_ptr<BaseEventsDiskJob> job);

  std::weak_ptr<DiskIO> disk_io_;
  std::mutex mutex_;
  EventsJobSubmitter submitter_;
  EventsCacheQueues queues_;
  bool loaded_ = false;
  uint64_t next_event_id_ = 0;
  int64_t last_metadata_save_ = 0;
  bool metadata_save_pending_ = false;
  ByteVector saved_digest_;
};

}  // namespace zuza
