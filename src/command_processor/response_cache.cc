#include "command_processor/response_cache.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "command_processor/db_response_cache.h"
#include "command_processor/in_memory_response_cache.h"
#include "command_processor/log_masks.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "manager/vavo_manager.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"

namespace zuza {
namespace VostrelCpu {

ICache::~ICache() = default;

CacheBase::CacheBase(uint64_t budget, std::shared_ptr<DiskIO> disk) : budget_(budget), disk_(std::move(disk)) {}

CacheBase::Index::iterator CacheBase::FindInIndex(const RequestId& id) {
  return std::find_if(index_.begin(), index_.end(), [&id](const Entry& entry) { return entry.id == id; });
}

void CacheBase::Queue(Worker::JobPtr job) {
  if (!job) return;
  if (const std::shared_ptr<DiskIO> disk = disk_.lock()) {
    disk->QueueJob(job);
  } else {
    LogMaskedStrict(kLogCpuError, "VostrelCPU: no disk I/O for the response cache, job dropped");
  }
}

bool CacheBase::Lookup(const RequestId& id, std::weak_ptr<ITaskCallback> callback, MissHandler on_miss) {
  const Index::iterator found = FindInIndex(id);
  if (found == index_.end()) return false;
  index_.splice(index_.end(), index_, found);
  Queue(CacheEntryReadJob(id, std::move(callback), std::move(on_miss)));
  return true;
}

uint64_t CacheBase::Store(const RequestId& id, const BencodedDict& reply) {
  ByteVector bytes = reply.Encode();
  const uint64_t size = bytes.size();
  // One entry per id: a stored reply stays what it was (the storage keeps
  // the first one), only its place moves.
  const Index::iterator known = FindInIndex(id);
  if (known != index_.end()) {
    total_ -= known->size;
    index_.erase(known);
  }
  index_.push_back(Entry{id, size});
  total_ += size;
  Queue(CacheEntryWriteJob(id, std::move(bytes)));
  while (total_ >= budget_ && !index_.empty()) {
    Queue(RemoveJobEntryByKeyJob(index_.front().id));
    total_ -= index_.front().size;
    index_.pop_front();
  }
  return total_;
}

void CacheBase::RetainJobRunIds(const std::set<std::string>& live) {
  std::set<std::string> gone;
  for (Index::iterator it = index_.begin(); it != index_.end();) {
    if (live.contains(it->id.GetJobRunId())) {
      ++it;
      continue;
    }
    gone.insert(it->id.GetJobRunId());
    total_ -= it->size;
    it = index_.erase(it);
  }
  if (!gone.empty()) Queue(RemoveEntriesByJobRunIdsJob(std::move(gone)));
}

void CacheBase::AddToIndex(RequestId id, uint64_t size) {
  index_.push_back(Entry{std::move(id), size});
  total_ += size;
}

void CacheBase::ForgetId(const RequestId& id) {
  const Index::iterator found = FindInIndex(id);
  if (found == index_.end()) return;
  total_ -= found->size;
  index_.erase(found);
}

std::shared_ptr<CacheBase> MakeResponseCache(const TransferSettings& settings, std::shared_ptr<DiskIO> disk) {
  const int64_t setting = g_main_settings.vostrel_cpu_max_cache_size.load();
  const uint64_t budget = setting > 0 ? static_cast<uint64_t>(setting) : 0;
  try {
    return std::make_shared<DbResponseCache>(GetStorageFilePath(DbResponseCache::kFileName).value_or(""), settings,
                                             budget, disk);
  } catch (const std::exception& error) {
    LogMaskedStrict(kLogCpuError, "Failed setting up cache, using in-memory fall back: %s", error.what());
  }
  return std::make_shared<InMemoryResponseCache>(budget, std::move(disk));
}

std::shared_ptr<CacheBase> GetResponseCache() {
  // Never destroyed: storage jobs may still run while the process ends.
  struct Held {
    std::mutex mutex;
    std::shared_ptr<CacheBase> cache;
    // The disk service the cache was made with.
    std::weak_ptr<DiskIO> disk;
  };
  static NoDestructor<Held> held;
  VavoManager* manager = GetVavoManager();
  std::shared_ptr<DiskIO> disk = manager ? manager->GetDiskIO() : nullptr;
  std::lock_guard<std::mutex> lock(held->mutex);
  // A later manager of the process (tests run one after another) gets a
  // cache of its own: the earlier one's disk service went with it, and with
  // it every storage job of the old cache.
  const bool same_disk = !held->disk.owner_before(disk) && !disk.owner_before(held->disk);
  if (held->cache && (same_disk || !disk)) return held->cache;
  const std::shared_ptr<RunContext>& context = manager ? manager->GetRunContext() : nullptr;
  std::shared_ptr<TransferSettings> settings = context ? context->settings() : nullptr;
  if (!settings) {
    settings = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(settings.get());
  }
  // The earlier cache lets its database go before the new one opens it.
  held->cache.reset();
  held->cache = MakeResponseCache(*settings, disk);
  held->disk = disk;
  return held->cache;
}

}  // namespace VostrelCpu
}  // namespace zuza
