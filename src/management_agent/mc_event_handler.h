#pragma once
// MCEventHandler: the agent's history events on their way to the
// management console.
//
// Intake: the history reporter hands it every event with the folder id of
// the transfer it concerns (0 for the device's). The filter of that folder
// (history_reporter/history_event_filter.h; the device's under 0, built from
// the global settings, each transfer's from its own, which refine them)
// gives the level the console hears it at, or drops it. An accepted event
// takes the next number and becomes a record ("data", "e", "eid", "id",
// "meta", "src", "t", "tick", "ts") in the cache: errors and warnings in
// queue 1, the rest in queue 0. Events wait in a holding queue (at most
// kMaxPendingEvents, the oldest dropped) until the index is read, while
// the filters are rebuilt, and until the first policy was applied; a
// rebuild replays them, and so does the reading of the index once the
// filters are in place.
//
// Upload: batches of at most "mc_events_pack_size" events from the front
// item of each queue go to the console's events server, by an HTTP POST to
// the URL the console names (SetEventsServerUrl) or, without one, as
// "events" messages on the management connection (SetEventsSender). The
// server's reply confirms the batch (by the id of its last event) and sets
// the priority (0 every event, 1 errors and warnings only, 2 none: empty
// polls) and a delay before the next request. One request at a time; only
// while the client is CONNECTED.
//
// Keeping: the events cache (two queues of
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
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "core/vavo_core_listener.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_event_filter.h"
#include "management_agent/events_cache.h"

namespace zuza {

class HttpClientConnection;
class ManagedClient;
class RunContext;

class MCEventHandler : public HistoryEventHandler,
                       public VavoCoreListener,
                       public std::enable_shared_from_this<MCEventHandler> {
 public:
  static constexpr char kIndexFileName[] = "clienthistory.dat";
  static constexpr size_t kMaxPendingEvents = 5000;
  using FilterMap = std::map<uint64_t, HistoryEventFilter>;
  using FolderMetadata = std::map<uint64_t, std::string>;

  using EventsSender = std::function<void(const BencodedDict& message, std::function<void(const BencodedDict*)> reply,
                                          std::function<void()> timeout)>;
  using Batch = std::deque<CachedEventRecord>;
  static constexpr int32_t kPriorityAll = 0;
  static constexpr int32_t kPriorityErrorsAndWarnings = 1;
  static constexpr int32_t kPriorityNone = 2;

  // Registers as a core listener and with the context's history reporter;
  // a refused registration is logged and leaves the handler without
  // events.
  explicit MCEventHandler(std::shared_ptr<const RunContext> context, std::weak_ptr<ManagedClient> client = {});
  virtual ~MCEventHandler();
  MCEventHandler(const MCEventHandler&) = delete;
  MCEventHandler& operator=(const MCEventHandler&) = delete;

  // Intake, from any thread.
  void OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) override;
  // Asks for the filters to be rebuilt from the settings: at once for a
  // caller that holds the core lock (true), else on the core message thread.
  bool UpdateTransfersInfo();
  // After each policy: the first one lets events in.
  void ResumeFilterUpdates();
  void OnConfigLoaded() override;
  // The filters and the folders' event meta texts from the settings and
  // the manager's transfers; the core lock held.
  static std::pair<FilterMap, FolderMetadata> BuildFilters(const RunContext& context);
  // Replaces the filters and replays the held events.
  void InstallFilters(FilterMap filters, FolderMetadata metadata);
  size_t CountHeldEvents() const;

  // Upload (mc_event_upload.cc), on the core message thread.
  void SetEventsServerUrl(std::string url);
  void SetEventsSender(EventsSender sender);
  void SendEvents();
  void OnSecondsTick(int64_t now_seconds) override;
  void CloseEventsConnection();
  void OnEventsDelivered(const Batch& regular, const Batch& errors, int32_t priority, int64_t delay);
  void OnEventsServerResponse(int32_t status, const std::string& body, const Batch& regular, const Batch& errors);
  // Restricted: only what the current priority asks for.
  uint64_t CountPendingEvents(bool restricted) const;
  bool HasPendingEvents(bool restricted) const;
  int64_t OldestPendingEventTime(bool restricted) const;
  int64_t GetSendInterval() const;
  int32_t priority() const;
  bool request_in_flight() const;

  // Once, right after construction: the job submitter, then the index is
  // read.
  void Init();
  // Writes the index when it changed (and the dirty events files); nothing
  // before the index was read or while a write is in flight.
  void Save();
  // Whether a Save is due: at least interval seconds since the last one.
  bool IsSaveDue(int64_t now, int64_t interval) const;
  // The completion of the index read; the mutex held (and the core lock,
  // on the core message thread).
  void OnMetadataLoaded(const ByteVector& bytes);
  // The completion of the index write; the mutex held.
  void OnMetadataSaved(bool ok, ByteVector digest);

  std::mutex& mutex() const { return mutex_; }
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
  struct HeldEvent {
    std::shared_ptr<const HistoryEvent> event;
    uint64_t folder_id;
  };
  void Submit(std::unique_ptr<BaseEventsDiskJob> job);
  // The intake steps, the mutex held.
  void AcceptLocked(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id);
  void HoldLocked(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id);
  const HistoryEventFilter* FindFilterLocked(uint64_t folder_id);
  bool UpdateTransfersInfoLocked();
  void InstallFiltersLocked(FilterMap filters, FolderMetadata metadata);
  CachedEventRecord MakeRecord(const HistoryEvent& event, uint64_t folder_id, int32_t level) const;
  // The posted rebuild, on the core message thread.
  void RebuildFilters();
  bool IsClientConnected() const;
  bool HasPendingEventsLocked(bool restricted) const;
  int64_t GetSendIntervalLocked() const;
  void OnHttpResponse(HttpClientConnection* connection, const Batch& regular, const Batch& errors);

  const std::shared_ptr<const RunContext> context_;
  const std::weak_ptr<ManagedClient> client_;
  bool registered_ = false;
  bool listening_ = false;
  mutable std::mutex mutex_;
  // Intake.
  FilterMap filters_;
  FolderMetadata folder_metadata_;
  bool filter_update_pending_ = false;
  bool filter_updates_suspended_ = true;
  std::deque<HeldEvent> held_events_;
  bool held_overflow_logged_ = false;
  bool replaying_ = false;
  // Upload.
  std::string events_server_url_;
  EventsSender events_sender_;
  bool request_in_flight_ = false;
  int64_t last_send_attempt_ = 0;
  int32_t priority_ = kPriorityNone;
  int64_t next_allowed_send_ = 0;
  std::shared_ptr<HttpClientConnection> events_connection_;
  // Keeping.
  EventsJobSubmitter submitter_;
  EventsCacheQueues queues_;
  bool loaded_ = false;
  uint64_t next_event_id_ = 0;
  int64_t last_metadata_save_ = 0;
  bool metadata_save_pending_ = false;
  ByteVector saved_digest_;
};

}  // namespace zuza
