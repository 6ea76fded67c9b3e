#include "management_agent/mc_event_handler.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "crypto/hash.h"
#include "diskio/disk_io.h"
#include "files/file_ops.h"
#include "management_agent/agent_log.h"
#include "management_agent/events_file_io.h"
#include "platform/clock_cache.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

ByteVector Sha1Of(const ByteVector& bytes) {
  std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
  sha1->Update(bytes);
  return sha1->Final();
}

}  // namespace

MCEventHandler::MCEventHandler(std::weak_ptr<DiskIO> disk_io) : disk_io_(std::move(disk_io)) {}

void MCEventHandler::Submit(std::unique_ptr<BaseEventsDiskJob> job) {
  const std::shared_ptr<DiskIO> disk_io = disk_io_.lock();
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

}  // namespace zuza
