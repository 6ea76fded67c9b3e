#include "management_agent/events_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "files/file_ops.h"
#include "management_agent/agent_log.h"
#include "management_agent/events_file_io.h"
#include "management_agent/mc_event_handler.h"
#include "platform/clock_cache.h"
#include "platform/random_bytes.h"
#include "platform/util_posix.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

// How often a fresh file name is drawn again when one exists already.
constexpr int kNameDraws = 16;

std::string DrawFileName() {
  std::string name;
  for (int draw = 0; draw < kNameDraws; ++draw) {
    uint32_t value = 0;
    if (!FillCryptoRandomBytes(&value, sizeof value)) value = 0;
    name = FormatString("%s/clienthistory%x.dat", EventsCache::kDirectory, value);
    const std::optional<std::string> path = GetStorageFilePath(name);
    if (!path || IsPathMissing(path->c_str())) break;
  }
  return name;
}

uint64_t RecordId(const BencodedDict& record) { return static_cast<uint64_t>(record.GetInt64("id", 0)); }
int64_t RecordTime(const BencodedDict& record) { return record.GetInt64("ts", 0); }

}  // namespace

void BaseEventsDiskJob::Complete() {
  const std::shared_ptr<MCEventHandler> handler = handler_.lock();
  if (!handler) return;
  std::lock_guard<std::mutex> lock(handler->mutex());
  CompleteLocked(*handler);
}

EventsCache::EventsCache(EventsJobSubmitter submitter)
    : submitter_(std::move(submitter)), file_name_(DrawFileName()) {
  FATAL_ASSERT(submitter_);
}

EventsCache::EventsCache(EventsJobSubmitter submitter, const BencodedDict& record)
    : submitter_(std::move(submitter)),
      file_name_(record.GetString("file_name")),
      first_id_(static_cast<uint64_t>(record.GetInt64("first_id", 0))),
      last_id_(static_cast<uint64_t>(record.GetInt64("last_id", 0))),
      total_events_(static_cast<uint64_t>(record.GetInt64("total_events", 0))),
      first_event_ts_(record.GetInt64("first_event_ts", 0)),
      last_event_ts_(record.GetInt64("last_event_ts", CachedWallNow())),
      on_disk_(true) {
  FATAL_ASSERT(submitter_);
  LOG_ASSERT(!file_name_.empty());
  LOG_ASSERT(total_events_ != 0);
}

EventsCache::~EventsCache() {
  if (total_events_ == 0) Delete();
}

void EventsCache::Append(CachedEventRecord record) {
  const uint64_t id = RecordId(*record);
  const int64_t time = RecordTime(*record);
  events_.push_back(std::move(record));
  total_events_ = events_.size();
  last_id_ = id;
  last_event_ts_ = time;
  dirty_ = true;
  if (total_events_ == 1) {
    first_id_ = id;
    first_event_ts_ = time;
  }
}

size_t EventsCache::CopyEvents(std::vector<CachedEventRecord>& batch, size_t limit) const {
  for (const CachedEventRecord& record : events_) {
    if (limit != 0 && batch.size() >= limit) break;
    batch.push_back(record);
  }
  return batch.size();
}

void EventsCache::RemoveFirst(uint64_t n) {
  LOG_ASSERT(total_events_ != 0);
  const uint64_t before = total_events_;
  if (n < events_.size())
    events_.erase(events_.begin(), events_.begin() + static_cast<ptrdiff_t>(n));
  else
    events_.clear();
  UpdateBounds();
  dirty_ = total_events_ != before;
}

void EventsCache::DropOlderThan(int64_t time) {
  if (!IsLoaded()) return;
  const size_t before = events_.size();
  while (!events_.empty() && RecordTime(*events_.front()) < time) events_.pop_front();
  if (events_.size() == before) return;
  UpdateBounds();
  dirty_ = true;
}

void EventsCache::UpdateBounds() {
  total_events_ = events_.size();
  if (events_.empty()) {
    first_id_ = last_id_ = 0;
    first_event_ts_ = last_event_ts_ = 0;
    return;
  }
  first_id_ = RecordId(*events_.front());
  first_event_ts_ = RecordTime(*events_.front());
  last_id_ = RecordId(*events_.back());
  last_event_ts_ = RecordTime(*events_.back());
}

bool EventsCache::IsValid() const {
  return total_events_ != 0 && !file_name_.empty() && load_failures_ <= kMaxLoadFailures &&
         (on_disk_ || dirty_ || saving_ || loading_);
}

bool EventsCache::Save() {
  if (events_.empty() || saving_ || loading_) return false;
  if (!dirty_) return true;
  BencodedList list;
  for (const CachedEventRecord& record : events_) *list.AddDict() = *record;
  dirty_ = false;
  saving_ = true;

  class SaveEventsJob final : public BaseEventsDiskJob {
   public:
    SaveEventsJob(std::weak_ptr<EventsCache> item, std::string file_name, ByteVector bytes)
        : item_(std::move(item)), file_name_(std::move(file_name)), bytes_(std::move(bytes)) {}
    bool Run() override {
      const std::optional<std::string> directory = GetStorageFilePath(EventsCache::kDirectory);
      const std::optional<std::string> path = GetStorageFilePath(file_name_);
      if (!directory || !path) return true;
      // The trailing "/" makes the last component too.
      if (!DirectoryExists(directory->c_str())) CreateDirectoryRecursive((*directory + "/").c_str());
      switch (ReplaceEventsFile(*path, bytes_)) {
        case EventsFileWrite::kWritten:
          ok_ = true;
          break;
        case EventsFileWrite::kOpenFailed:
          LogMasked(kLogAgentEvents, "MCEvents: Failed to open evets file \"%s\" for writing. Error %d", file_name_.c_str(),
                    errno);
          break;
        case EventsFileWrite::kWriteFailed:
          LogMasked(kLogAgentEvents, "MCEvents: Failed to write events file \"%s\". Error %d", file_name_.c_str(), errno);
          break;
      }
      return true;
    }

   private:
    void CompleteLocked(MCEventHandler& /*handler*/) override {
      if (const std::shared_ptr<EventsCache> item = item_.lock()) item->OnSaved(ok_);
    }
    std::weak_ptr<EventsCache> item_;
    std::string file_name_;
    ByteVector bytes_;
    bool ok_ = false;
  };
  submitter_(std::make_unique<SaveEventsJob>(weak_from_this(), file_name_, list.Encode()));
  return true;
}

void EventsCache::OnSaved(bool ok) {
  saving_ = false;
  // A failed write leaves the earlier file as it was (files are replaced
  // by a rename); events appended while the write ran stay dirty.
  on_disk_ = on_disk_ || ok;
  dirty_ = dirty_ || !ok;
}

void EventsCache::Load() {
  if (!IsValid() || IsLoaded() || loading_ || saving_ || !on_disk_) return;
  loading_ = true;

  class LoadEventsJob final : public BaseEventsDiskJob {
   public:
    LoadEventsJob(std::weak_ptr<EventsCache> item, std::string file_name)
        : item_(std::move(item)), file_name_(std::move(file_name)) {}
    bool Run() override {
      const std::optional<std::string> path = GetStorageFilePath(file_name_);
      if (!path || !IsRegularFile(path->c_str())) {
        LogMasked(kLogAgentEvents, "MCEvents: Events file \"%s\" doesn't exist", file_name_.c_str());
        return true;
      }
      switch (ReadEventsFile(*path, bytes_)) {
        case EventsFileRead::kRead:
          break;
        case EventsFileRead::kOpenFailed:
          LogMasked(kLogAgentEvents, "MCEvents: Failed to open events file \"%s\" for reading. Error %d",
                    file_name_.c_str(), errno);
          break;
        case EventsFileRead::kReadFailed:
          LogMasked(kLogAgentEvents, "MCEvents: Failed to read events from file file \"%s\". Error %d",
                    file_name_.c_str(), errno);
          break;
      }
      return true;
    }

   private:
    void CompleteLocked(MCEventHandler& /*handler*/) override {
      if (const std::shared_ptr<EventsCache> item = item_.lock()) item->OnEventsLoaded(bytes_);
    }
    std::weak_ptr<EventsCache> item_;
    std::string file_name_;
    ByteVector bytes_;
  };
  submitter_(std::make_unique<LoadEventsJob>(weak_from_this(), file_name_));
}

void EventsCache::OnEventsLoaded(const ByteVector& bytes) {
  loading_ = false;
  if (bytes.empty()) {
    ++load_failures_;
    return;
  }
  BencEntity parsed;
  const uint8_t* end = ParseBencodedRange(bytes, &parsed);
  const BencodedList* list = end == bytes.data() + bytes.size() ? parsed.AsList() : nullptr;
  if (!list) {
    LogMasked(kLogAgentEvents, "MCEvents: Failed to parse events file \"%s\"", file_name_.c_str());
    ++load_failures_;
    return;
  }
  std::deque<CachedEventRecord> loaded;
  for (size_t i = 0; i < list->Size(); ++i) {
    const BencodedDict* record = list->GetDictConst(i);
    if (!LOG_ASSERT(record)) continue;
    // Confirmed before the file was last written.
    if (RecordId(*record) < first_id_) continue;
    // The item was given its events in ascending ids, which its bounds and
    // the confirmations rely on: one that does not ascend is damage.
    if (!loaded.empty() && !LOG_ASSERT(RecordId(*record) > RecordId(*loaded.back()))) continue;
    loaded.push_back(std::make_shared<const BencodedDict>(*record));
  }
  const uint64_t n = loaded.size();
  if (!LOG_ASSERT(n == total_events_)) total_events_ = n;
  if (n > 0 && !LOG_ASSERT(RecordId(*loaded.front()) <= first_id_)) first_id_ = RecordId(*loaded.front());
  const uint64_t last = n > 0 ? RecordId(*loaded.back()) : 0;
  if (!LOG_ASSERT(last == last_id_)) last_id_ = last;
  first_event_ts_ = n > 0 ? RecordTime(*loaded.front()) : 0;
  last_event_ts_ = n > 0 ? RecordTime(*loaded.back()) : 0;
  events_ = std::move(loaded);
  dirty_ = false;
}

void EventsCache::Delete() {
  dirty_ = false;
  total_events_ = first_id_ = last_id_ = 0;
  first_event_ts_ = last_event_ts_ = 0;
  events_.clear();
  if (file_name_.empty() || !on_disk_) return;

  class DeleteJob final : public BaseEventsDiskJob {
   public:
    explicit DeleteJob(std::string file_name) : file_name_(std::move(file_name)) {}
    bool Run() override {
      const std::optional<std::string> path = GetStorageFilePath(file_name_);
      if (path && unlink(path->c_str()) != 0)
        LogMasked(kLogAgentEvents, "MCEvents: Failed to delete file \"%s\", error %d", file_name_.c_str(), errno);
      return true;
    }

   private:
    void CompleteLocked(MCEventHandler& /*handler*/) override {}
    std::string file_name_;
  };
  submitter_(std::make_unique<DeleteJob>(file_name_));
}

void EventsCache::CheckExistence() {
  class CheckExistenceJob final : public BaseEventsDiskJob {
   public:
    CheckExistenceJob(std::weak_ptr<EventsCache> item, std::string file_name)
        : item_(std::move(item)), file_name_(std::move(file_name)) {}
    bool Run() override {
      const std::optional<std::string> path = GetStorageFilePath(file_name_);
      exists_ = path && IsRegularFile(path->c_str());
      return true;
    }

   private:
    void CompleteLocked(MCEventHandler& /*handler*/) override {
      if (const std::shared_ptr<EventsCache> item = item_.lock()) item->OnExistenceChecked(exists_);
    }
    std::weak_ptr<EventsCache> item_;
    std::string file_name_;
    bool exists_ = false;
  };
  submitter_(std::make_unique<CheckExistenceJob>(weak_from_this(), file_name_));
}

bool EventsCache::WriteRecord(BencodedDict& record) {
  record.SetText("file_name", file_name_);
  record.SetInt64("first_event_ts", first_event_ts_);
  record.SetInt64("first_id", static_cast<int64_t>(first_id_));
  record.SetInt64("last_event_ts", last_event_ts_);
  record.SetInt64("last_id", static_cast<int64_t>(last_id_));
  record.SetInt64("total_events", static_cast<int64_t>(total_events_));
  return Save();
}

bool EventsCache::Unload() {
  if (file_name_.empty()) return false;
  const bool saved = Save();
  if (saved) events_.clear();
  return saved;
}

void EventsCacheQueues::AddEvent(size_t index, CachedEventRecord record) {
  if (!LOG_ASSERT(index < kQueueCount)) return;
  Queue& queue = queues_[index];
  const EventsCache* back = queue.empty() ? nullptr : queue.back().get();
  const bool takes = back && back->total_events() < EventsCache::kMaxEvents &&
                     ((back->IsValid() && back->IsLoaded()) || back->total_events() == 0);
  if (!takes) queue.push_back(std::make_shared<EventsCache>(submitter_));
  queue.back()->Append(std::move(record));
}

size_t EventsCacheQueues::ReadEvents(std::vector<CachedEventRecord>& batch, size_t index, size_t limit) {
  if (!LOG_ASSERT(index < kQueueCount)) return 0;
  PurgeInvalid();
  Queue& queue = queues_[index];
  if (queue.empty()) return 0;
  EventsCache& front = *queue.front();
  if (!LOG_ASSERT(front.total_events() != 0) || !front.IsValid()) return 0;
  if (!front.IsLoaded()) {
    front.Load();
    return 0;
  }
  return front.CopyEvents(batch, limit);
}

void EventsCacheQueues::ConfirmEvents(size_t index, uint64_t last_id) {
  if (!LOG_ASSERT(index < kQueueCount)) return;
  PurgeInvalid();
  Queue& queue = queues_[index];
  if (queue.empty()) return;
  EventsCache& front = *queue.front();
  uint64_t n = 0;
  for (const CachedEventRecord& record : front.events()) {
    if (RecordId(*record) > last_id) break;
    ++n;
  }
  if (n == 0) return;
  front.RemoveFirst(n);
  if (!front.IsValid()) queue.pop_front();
}

uint64_t EventsCacheQueues::CountEvents(size_t index) const {
  if (!LOG_ASSERT(index < kQueueCount)) return 0;
  uint64_t count = 0;
  for (const std::shared_ptr<EventsCache>& item : queues_[index]) {
    if (item->IsValid()) count += item->total_events();
  }
  return count;
}

uint64_t EventsCacheQueues::CountEvents() const { return CountEvents(0) + CountEvents(1); }

bool EventsCacheQueues::HasEvents(size_t index) const {
  if (!LOG_ASSERT(index < kQueueCount)) return false;
  for (const std::shared_ptr<EventsCache>& item : queues_[index]) {
    if (item->IsValid()) return true;
  }
  return false;
}

bool EventsCacheQueues::HasEvents() const { return HasEvents(0) || HasEvents(1); }

int64_t EventsCacheQueues::FirstEventTime(size_t index) const {
  if (!LOG_ASSERT(index < kQueueCount)) return 0;
  for (const std::shared_ptr<EventsCache>& item : queues_[index]) {
    if (item->IsValid()) return item->first_event_ts();
  }
  return 0;
}

int64_t EventsCacheQueues::FirstEventTime() const {
  const int64_t regular = FirstEventTime(0);
  const int64_t errors = FirstEventTime(1);
  if (regular == 0 || errors == 0) return regular == 0 ? errors : regular;
  return std::min(regular, errors);
}

void EventsCacheQueues::PurgeInvalid() {
  for (Queue& queue : queues_) {
    while (!queue.empty() && !queue.front()->IsValid()) queue.pop_front();
  }
}

void EventsCacheQueues::ExpireBefore(int64_t time) {
  for (Queue& queue : queues_) {
    for (auto it = queue.begin(); it != queue.end();) {
      EventsCache& item = **it;
      if (item.last_event_ts() < time) {
        it = queue.erase(it);
        continue;
      }
      if (item.first_event_ts() < time) item.DropOlderThan(time);
      ++it;
    }
  }
}

void EventsCacheQueues::ManageMemory(size_t index) {
  if (!LOG_ASSERT(index < kQueueCount)) return;
  Queue& queue = queues_[index];
  const size_t count = queue.size();
  for (size_t i = 0; i + 1 < count; ++i) {
    EventsCache& item = *queue[i];
    const bool usable = item.IsValid() && item.IsLoaded();
    if (i < 2) {
      if (usable && !item.on_disk())
        item.Save();
      else if (!usable)
        item.Load();
    } else if (usable) {
      item.Unload();
    }
  }
}

void EventsCacheQueues::WriteMetadata(BencodedDict& dict) {
  PurgeInvalid();
  static constexpr const char* kKeys[kQueueCount] = {"cache", "cache_ew"};
  for (size_t index = 0; index < kQueueCount; ++index) {
    if (queues_[index].empty()) continue;
    BencodedList* list = dict.AddList(kKeys[index]);
    for (const std::shared_ptr<EventsCache>& item : queues_[index]) item->WriteRecord(*list->AddDict());
  }
}

uint64_t EventsCacheQueues::ReadMetadata(const BencodedDict& dict) {
  static constexpr const char* kKeys[kQueueCount] = {"cache", "cache_ew"};
  uint64_t highest = 0;
  for (size_t index = 0; index < kQueueCount; ++index) {
    const BencodedList* list = dict.GetListConst(kKeys[index]);
    if (!list) continue;
    Queue& queue = queues_[index];
    for (size_t i = 0; i < list->Size(); ++i) {
      const BencodedDict* record = list->GetDictConst(i);
      if (!record) continue;
      auto item = std::make_shared<EventsCache>(submitter_, *record);
      if (!item->IsValid()) {
        LogMasked(kLogAgentEvents, "MCEvents: Found invalid cache item: %s", item->file_name().c_str());
        continue;
      }
      item->CheckExistence();
      queue.push_back(std::move(item));
    }
    if (!queue.empty()) highest = std::max(highest, queue.back()->last_id());
  }
  if (const BencodedList* legacy = dict.GetListConst("events")) {
    auto item = std::make_shared<EventsCache>(submitter_);
    for (size_t i = 0; i < legacy->Size(); ++i) {
      if (const BencodedDict* record = legacy->GetDictConst(i))
        item->Append(std::make_shared<const BencodedDict>(*record));
    }
    if (item->IsValid()) {
      highest = std::max(highest, item->last_id());
      queues_[kRegularQueue].push_back(std::move(item));
    }
  }
  return highest;
}

}  // namespace zuza
