#include "management_agent/mc_event_handler.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/json_reader.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "crypto/hash.h"
#include "diskio/disk_io.h"
#include "files/file_ops.h"
#include "history_reporter/history_reporter.h"
#include "management_agent/agent_log.h"
#include "management_agent/events_file_io.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// events_logging_level's default, which stands for the info level.
constexpr int32_t kDefaultLoggingLevel = 6;
constexpr int32_t kDefaultFilterLevel = 3;
constexpr int kErrorsFilterDepth = 8;

// The level setting of a store: the default stands for the device's level.
int32_t LoggingLevel(const TransferSettings& settings, int32_t inherited) {
  const int32_t level = settings.Get<int32_t>(kEventsLoggingLevel);
  return level == kDefaultLoggingLevel ? inherited : level;
}

// The errors filter's list; none when the text is no JSON array.
std::optional<BencodedList> ErrorsList(const TransferSettings& settings) {
  std::optional<BencEntity> parsed =
      ParseJsonValue(settings.Get<std::string>(kEventsLoggingErrorsFilter), kErrorsFilterDepth);
  const BencodedList* list = parsed ? parsed->AsList() : nullptr;
  if (!list) return std::nullopt;
  return *list;
}

ByteVector Sha1Of(const ByteVector& bytes) {
  std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
  sha1->Update(bytes);
  return sha1->Final();
}

}  // namespace

MCEventHandler::MCEventHandler(std::shared_ptr<const RunContext> context, std::weak_ptr<ManagedClient> client)
    : context_(std::move(context)), client_(std::move(client)) {
  listening_ = RegisterCoreListener(CoreListenerEntry(this, "MCEventHandler"));
  const std::shared_ptr<HistoryReporter> reporter = context_ ? context_->history_reporter() : nullptr;
  registered_ = reporter && reporter->AddHandler(this);
  if (!registered_) LogMasked(kLogAgentEvents, "MCEvents: history events are not available to the agent");
}

MCEventHandler::~MCEventHandler() {
  if (listening_) UnregisterCoreListener(this);
  if (registered_) {
    if (const std::shared_ptr<HistoryReporter> reporter = context_->history_reporter()) reporter->RemoveHandler(this);
  }
  CloseEventsConnection();
}

void MCEventHandler::Submit(std::unique_ptr<BaseEventsDiskJob> job) {
  const std::shared_ptr<DiskIO> disk_io = context_ ? context_->disk_io() : nullptr;
  if (!disk_io) return;
  job->SetHandler(weak_from_this());
  // The service pool has one worker: the jobs run in the order given.
  Worker::JobPtr queued(job.release());
  disk_io->QueueJob(queued);
}

void MCEventHandler::Init() {
  std::weak_ptr<MCEventHandler> weak = weak_from_this();
  submitter_ = [weak](std::unique_ptr<BaseEventsDiskJob> job) {
    if (const std::shared_ptr<MCEventHandler> handler = weak.lock()) handler->Submit(std::move(job));
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.SetSubmitter(submitter_);
  }

  class LoadMetadataJob final : public BaseEventsDiskJob {
   public:
    bool Run() override {
      const std::optional<std::string> path = GetStorageFilePath(kIndexFileName);
      // No index yet is the first start, not an error.
      if (!path || !IsRegularFile(path->c_str())) return true;
      switch (ReadEventsFile(*path, bytes_)) {
        case EventsFileRead::kRead:
          break;
        case EventsFileRead::kOpenFailed:
          LogMasked(kLogAgentEvents, "MCEvents: Failed to open metadata file for reading. Error %d", errno);
          break;
        case EventsFileRead::kReadFailed:
          LogMasked(kLogAgentEvents, "MCEvents: Failed to read metadata file. Error %d", errno);
          break;
      }
      return true;
    }

   private:
    void CompleteLocked(MCEventHandler& handler) override { handler.OnMetadataLoaded(bytes_); }
    ByteVector bytes_;
  };
  submitter_(std::make_unique<LoadMetadataJob>());
}

void MCEventHandler::OnMetadataLoaded(const ByteVector& bytes) {
  if (!bytes.empty()) {
    BencEntity parsed;
    const uint8_t* end = ParseBencodedRange(bytes, &parsed);
    const BencodedDict* index = end == bytes.data() + bytes.size() ? parsed.AsDict() : nullptr;
    if (!index) {
      LogMasked(kLogAgentEvents, "MCEvents: metadata is corrupted");
    } else if (index->Size() > 0) {
      saved_digest_ = Sha1Of(bytes);
      next_event_id_ = static_cast<uint64_t>(index->GetInt64("next_event_id", 0));
      const uint64_t highest = queues_.ReadMetadata(*index);
      // Events the index lists were numbered already.
      if (queues_.CountEvents() > 0 && next_event_id_ < highest + 1) next_event_id_ = highest + 1;
    }
  }
  loaded_ = true;
  last_metadata_save_ = CachedNow();
  // Filters installed before the index was read (a start applies its stored
  // policy while the read is still queued) left the held events waiting for
  // a rebuild that may never come, and later events would overtake them in
  // the numbering: they go in now, first.
  if (!held_events_.empty() && !filter_updates_suspended_) UpdateTransfersInfoLocked();
}

bool MCEventHandler::IsSaveDue(int64_t now, int64_t interval) const {
  return !metadata_save_pending_ && now - last_metadata_save_ >= interval;
}

void MCEventHandler::Save() {
  BencodedDict index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_ || metadata_save_pending_) return;
    index.SetInt64("next_event_id", static_cast<int64_t>(next_event_id_));
    queues_.WriteMetadata(index);
  }
  ByteVector bytes = index.Encode();
  ByteVector digest = bytes.empty() ? ByteVector() : Sha1Of(bytes);

  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes.empty()) {
    LogMasked(kLogAgentEvents, "MCEvents: Failed to serialize metadata");
    last_metadata_save_ = CachedNow();
    return;
  }
  if (digest == saved_digest_) {
    last_metadata_save_ = CachedNow();
    return;
  }
  metadata_save_pending_ = true;

  class SaveMetadataJob final : public BaseEventsDiskJob {
   public:
    SaveMetadataJob(ByteVector bytes, ByteVector digest) : bytes_(std::move(bytes)), digest_(std::move(digest)) {}
    bool Run() override {
      const std::optional<std::string> path = GetStorageFilePath(kIndexFileName);
      if (!path) return true;
      switch (ReplaceEventsFile(*path, bytes_)) {
        case EventsFileWrite::kWritten:
          ok_ = true;
          break;
        case EventsFileWrite::kOpenFailed:
          LogMasked(kLogAgentEvents, "MCEvents: Failed to open metadata file for writing. Error %d", errno);
          break;
        case EventsFileWrite::kWriteFailed:
          LogMasked(kLogAgentEvents, "MCEvents: Failed to write metadata file. Error %d", errno);
          break;
      }
      return true;
    }

   private:
    void CompleteLocked(MCEventHandler& handler) override { handler.OnMetadataSaved(ok_, std::move(digest_)); }
    ByteVector bytes_;
    ByteVector digest_;
    bool ok_ = false;
  };
  submitter_(std::make_unique<SaveMetadataJob>(std::move(bytes), std::move(digest)));
}

void MCEventHandler::OnMetadataSaved(bool ok, ByteVector digest) {
  // A write that failed is tried again by the next save.
  if (ok) saved_digest_ = std::move(digest);
  metadata_save_pending_ = false;
  last_metadata_save_ = CachedNow();
}

void MCEventHandler::OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  AcceptLocked(event, folder_id);
}

void MCEventHandler::AcceptLocked(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) {
  if (!loaded_ || filter_update_pending_ || filter_updates_suspended_) {
    HoldLocked(event, folder_id);
    return;
  }
  const HistoryEventFilter* filter = FindFilterLocked(folder_id);
  if (!filter) {
    // A folder that still has no filter once the filters were rebuilt is
    // not the console's.
    if (!replaying_) HoldLocked(event, folder_id);
    return;
  }
  const int32_t level = filter->Match(event);
  if (level == 0) return;
  CachedEventRecord record = MakeRecord(*event, folder_id, level);
  ++next_event_id_;
  const size_t queue = level == HistoryEvent::kError || level == HistoryEvent::kWarning
                           ? EventsCacheQueues::kErrorsAndWarningsQueue
                           : EventsCacheQueues::kRegularQueue;
  queues_.AddEvent(queue, std::move(record));
}

void MCEventHandler::HoldLocked(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) {
  if (held_events_.size() >= kMaxPendingEvents) {
    // One line until the held events are let in again.
    if (!held_overflow_logged_)
      LogMasked(kLogAgentEvents, "MCEvents: too many events wait for the agent, the oldest are dropped");
    held_overflow_logged_ = true;
    held_events_.pop_front();
  }
  held_events_.push_back({event, folder_id});
}

CachedEventRecord MCEventHandler::MakeRecord(const HistoryEvent& event, uint64_t folder_id, int32_t level) const {
  auto record = std::make_shared<BencodedDict>();
  *record->AddDict("data") = event.Data();
  record->SetText("e", event.text);
  record->SetInt64("eid", event.type);
  record->SetInt64("id", static_cast<int64_t>(next_event_id_));
  if (!event.meta.empty()) {
    record->SetText("meta", event.meta);
  } else if (folder_id != 0) {
    if (const auto meta = folder_metadata_.find(folder_id); meta != folder_metadata_.end())
      record->SetText("meta", meta->second);
  }
  record->SetText("src", event.source);
  record->SetInt("t", level);
  record->SetInt("tick", event.tick);
  record->SetInt64("ts", event.time.GetSeconds());
  return record;
}

const HistoryEventFilter* MCEventHandler::FindFilterLocked(uint64_t folder_id) {
  if (const auto found = filters_.find(folder_id); found != filters_.end()) return &found->second;
  if (replaying_ || !UpdateTransfersInfoLocked()) return nullptr;
  const auto found = filters_.find(folder_id);
  return found == filters_.end() ? nullptr : &found->second;
}

bool MCEventHandler::UpdateTransfersInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return UpdateTransfersInfoLocked();
}

bool MCEventHandler::UpdateTransfersInfoLocked() {
  filter_update_pending_ = true;
  // The settings and the transfers belong to the core lock: built at once
  // by a holder (the core lock comes before the handler's mutex), else on
  // the core message thread.
  if (IsCoreLockedByCurrentThread() && context_) {
    auto [filters, metadata] = BuildFilters(*context_);
    InstallFiltersLocked(std::move(filters), std::move(metadata));
    return true;
  }
  std::weak_ptr<MCEventHandler> weak = weak_from_this();
  PostCallbackToMessageThread([weak] {
    if (const std::shared_ptr<MCEventHandler> handler = weak.lock()) handler->RebuildFilters();
  });
  return false;
}

void MCEventHandler::RebuildFilters() {
  if (!context_) return;
  auto [filters, metadata] = BuildFilters(*context_);
  InstallFilters(std::move(filters), std::move(metadata));
}

std::pair<MCEventHandler::FilterMap, MCEventHandler::FolderMetadata> MCEventHandler::BuildFilters(
    const RunContext& context) {
  ZUZA_DCHECK_CORE_LOCKED();
  FilterMap filters;
  FolderMetadata metadata;
  const std::shared_ptr<TransferSettings>& global = context.settings();
  if (!global) return {std::move(filters), std::move(metadata)};
  const int32_t level = LoggingLevel(*global, kDefaultFilterLevel);
  const std::string text = global->Get<std::string>(kEventsLoggingFilter);
  const std::optional<BencodedList> errors = ErrorsList(*global);
  HistoryEventFilter& device = filters[0];
  device.SetLevel(level);
  device.LoadErrorLevels(nullptr, errors ? &*errors : nullptr);
  device.LoadMasks("", text);

  if (VavoManager* manager = GetVavoManager()) {
    for (const std::shared_ptr<BaseTransfer>& transfer : manager->GetTransfers()) {
      const std::shared_ptr<TransferSettings> own = transfer->GetSettings();
      if (!own) continue;
      const uint64_t id = transfer->GetId();
      if (!filters.contains(id)) {
        HistoryEventFilter filter;
        filter.SetLevel(LoggingLevel(*own, level));
        const std::optional<BencodedList> own_errors = ErrorsList(*own);
        filter.LoadErrorLevels(errors ? &*errors : nullptr, own_errors ? &*own_errors : nullptr);
        filter.LoadMasks(text, own->Get<std::string>(kEventsLoggingFilter));
        filters.emplace(id, std::move(filter));
      }
      if (!transfer->GetMetadata().empty()) metadata.emplace(id, transfer->GetMetadata());
    }
  }
  return {std::move(filters), std::move(metadata)};
}

void MCEventHandler::InstallFilters(FilterMap filters, FolderMetadata metadata) {
  std::lock_guard<std::mutex> lock(mutex_);
  InstallFiltersLocked(std::move(filters), std::move(metadata));
}

void MCEventHandler::InstallFiltersLocked(FilterMap filters, FolderMetadata metadata) {
  filters_ = std::move(filters);
  folder_metadata_ = std::move(metadata);
  filter_update_pending_ = false;
  if (held_events_.empty() || !loaded_ || filter_updates_suspended_ || replaying_) return;
  replaying_ = true;
  std::deque<HeldEvent> held = std::move(held_events_);
  held_events_.clear();
  held_overflow_logged_ = false;
  for (const HeldEvent& entry : held) AcceptLocked(entry.event, entry.folder_id);
  replaying_ = false;
}

void MCEventHandler::ResumeFilterUpdates() {
  std::lock_guard<std::mutex> lock(mutex_);
  filter_updates_suspended_ = false;
  UpdateTransfersInfoLocked();
}

void MCEventHandler::OnConfigLoaded() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!filter_updates_suspended_) UpdateTransfersInfoLocked();
}

size_t MCEventHandler::CountHeldEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_events_.size();
}

}  // namespace zuza
