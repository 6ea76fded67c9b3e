#pragma once
// The agent's events cache: every history event the agent accepts for the
// management console stays on disk until the console's events server has
// confirmed it, so that events survive restarts and outages.
//
// An EventsCache item owns one events file under the storage folder,
// "clienthistorycache/clienthistory<hex>.dat": the bencoding of the list of
// its event records (dictionaries with at least "id" and "ts") in ascending
// "id" order, always written whole. An item holds at most kMaxEvents
// events. EventsCacheQueues keeps two queues of items, the oldest at the
// front: queue 0 for regular events ("cache" in the index), queue 1 for
// errors and warnings ("cache_ew"). Events are appended to the back item of
// a queue; batches are read and confirmed from the front item only. Only
// the two oldest items and the newest of each queue keep their events in
// memory; the others are unloaded once saved.
//
// File access runs in BaseEventsDiskJob jobs on the disk I/O service's one
// worker service pool, in submission order; their completions come back on
// the core message thread and run under the owning MCEventHandler's mutex.
// A job carries its own copies of names and bytes and only weak references,
// so an item may change or go while its job runs. Files are replaced
// through a temporary file, flushed and renamed into place.
//
// Threads: every operation with the owning handler's mutex held.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "jobs/worker_job.h"

namespace zuza {

class BencodedDict;
class MCEventHandler;

// One accepted event, shared by the cache and the send batches; never
// changed once cached.
using CachedEventRecord = std::shared_ptr<const BencodedDict>;

// A disk job of the cache: it completes, under the handler's mutex, only
// while the handler that submitted it lives.
class BaseEventsDiskJob : public Worker::Job {
 public:
  void SetHandler(std::weak_ptr<MCEventHandler> handler) { handler_ = std::move(handler); }
  void Complete() final;

 protected:
  // The completion body: on the core message thread, the handler's mutex
  // held.
  virtual void CompleteLocked(MCEventHandler& handler) = 0;

 private:
  std::weak_ptr<MCEventHandler> handler_;
};

// Takes the job and runs it; a handler gone by then drops it. It is an item's
// only way to its file, so an item is never made with an empty one (its
// constructors stop the process on one); a caller without a disk passes one
// that drops the jobs.
using EventsJobSubmitter = std::function<void(std::unique_ptr<BaseEventsDiskJob>)>;

class EventsCache : public std::enable_shared_from_this<EventsCache> {
 public:
  static constexpr uint64_t kMaxEvents = 5000;
  // Loads that may fail before the item is given up.
  static constexpr uint64_t kMaxLoadFailures = 4;
  static constexpr char kDirectory[] = "clienthistorycache";

  // A new empty item with a fresh file name; nothing is written yet.
  explicit EventsCache(EventsJobSubmitter submitter);
  // An item as an index record describes it: stored, not loaded.
  EventsCache(EventsJobSubmitter submitter, const BencodedDict& record);
  // An item without events left deletes its file.
  ~EventsCache();
  EventsCache(const EventsCache&) = delete;
  EventsCache& operator=(const EventsCache&) = delete;

  void Append(CachedEventRecord record);
  // Appends the front records to the batch until it holds at least limit
  // (0: no limit); the batch's size.
  size_t CopyEvents(std::vector<CachedEventRecord>& batch, size_t limit) const;
  void RemoveFirst(uint64_t n);
  // Drops the loaded events older than the time (Unix seconds).
  void DropOlderThan(int64_t time);
  // The bounds from the events in memory.
  void UpdateBounds();
  bool IsValid() const;
  bool IsLoaded() const { return !events_.empty(); }

  // Queue the file jobs. Save is false when there is nothing in memory or
  // a load or save is in flight, true when saved or nothing changed.
  bool Save();
  void Load();
  void Delete();
  void CheckExistence();
  // The item's index record, then Save.
  bool WriteRecord(BencodedDict& record);
  // Saves and drops the events from memory; the save's result.
  bool Unload();
  // The completion of a load: the bytes of the file, empty when it could
  // not be read.
  void OnEventsLoaded(const ByteVector& bytes);

  const std::string& file_name() const { return file_name_; }
  const std::deque<CachedEventRecord>& events() const { return events_; }
  uint64_t first_id() const { return first_id_; }
  uint64_t last_id() const { return last_id_; }
  uint64_t total_events() const { return total_events_; }
  int64_t first_event_ts() const { return first_event_ts_; }
  int64_t last_event_ts() const { return last_event_ts_; }
  bool dirty() const { return dirty_; }
  bool on_disk() const { return on_disk_; }
  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  uint64_t load_failures() const { return load_failures_; }

 private:
  void OnSaved(bool ok);
  void OnExistenceChecked(bool exists) { on_disk_ = exists; }

  EventsJobSubmitter submitter_;
  std::string file_name_;
  std::deque<CachedEventRecord> events_;
  uint64_t first_id_ = 0;
  uint64_t last_id_ = 0;
  uint64_t total_events_ = 0;
  int64_t first_event_ts_ = 0;
  int64_t last_event_ts_ = 0;
  bool dirty_ = false;
  bool on_disk_ = false;
  bool loading_ = false;
  bool saving_ = false;
  uint64_t load_failures_ = 0;
};

class EventsCacheQueues {
 public:
  static constexpr size_t kQueueCount = 2;
  static constexpr size_t kRegularQueue = 0;
  static constexpr size_t kErrorsAndWarningsQueue = 1;
  using Queue = std::deque<std::shared_ptr<EventsCache>>;

  // Before the first event or index: every item is made with it.
  void SetSubmitter(EventsJobSubmitter submitter) { submitter_ = std::move(submitter); }

  // A queue index above 1 is a programming error: logged, nothing done.
  void AddEvent(size_t index, CachedEventRecord record);
  // The front item's records appended to the batch (see
  // EventsCache::CopyEvents); 0 while it is not loaded (it is asked to
  // load).
  size_t ReadEvents(std::vector<CachedEventRecord>& batch, size_t index, size_t limit);
  // Removes the front item's events up to and including last_id: an event
  // that expired or was purged meanwhile is never taken for a sent one.
  void ConfirmEvents(size_t index, uint64_t last_id);
  // Over the valid items of the queue, or of both queues.
  uint64_t CountEvents(size_t index) const;
  uint64_t CountEvents() const;
  bool HasEvents(size_t index) const;
  bool HasEvents() const;
  // The first event's time, 0 when there is none; of both queues the
  // earlier non-zero one.
  int64_t FirstEventTime(size_t index) const;
  int64_t FirstEventTime() const;
  // Pops invalid items from the front of each queue.
  void PurgeInvalid();
  // Removes items whose events are all older than the time, and the older
  // events of loaded items.
  void ExpireBefore(int64_t time);
  // Keeps the two oldest items loaded (saving them), unloads the middle
  // ones; the back item receives new events and is left alone.
  void ManageMemory(size_t index);
  // "cache" and "cache_ew", the items' records (dirty items are saved).
  void WriteMetadata(BencodedDict& dict);
  // The items of an index ("events" of older indexes become one new item);
  // the highest last id seen, 0 when none.
  uint64_t ReadMetadata(const BencodedDict& dict);

  const Queue& queue(size_t index) const { return queues_[index < kQueueCount ? index : 0]; }

 private:
  EventsJobSubmitter submitter_;
  Queue queues_[kQueueCount];
};

}  // namespace zuza
