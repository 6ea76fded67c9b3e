#pragma once
// The response cache: the "value" replies of finished commands by request
// id, so that a command the console sends again is answered with the stored
// reply instead of running again.
//
// CacheBase keeps an index of the stored entries (ids and sizes, least
// recently used first) and evicts from its front while the total reaches
// the byte budget; its subclasses store the replies, the database cache in
// "vcpuCache.db" of the storage folder, the memory cache for the life of the
// process when the database cannot be set up. A lookup is a hit when the
// index knows the id; the stored reply then reaches the job, or, when the
// stored row turns out to be gone, the index forgets the id and the lookup's
// miss handler runs the command after all.
//
// Life: made with std::make_shared (storage jobs hold the cache). Threads:
// Lookup, Store and RetainJobRunIds, the index and the total on the core
// message thread; the database's statements on the disk I/O service thread,
// their completions back on the core message thread.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "command_processor/request_id.h"
#include "jobs/worker.h"

namespace zuza {

class DiskIO;
class TransferSettings;

namespace VostrelCpu {

class ITaskCallback;

class ICache {
 public:
  // Runs the command whose stored reply was looked for and is gone.
  using MissHandler = std::function<void()>;

  virtual ~ICache();

  // True when the id is stored: its reply then reaches the callback's
  // OnReply (with no request) if the callback still lives, now or once
  // read; or, when the reply has gone meanwhile, on_miss runs instead.
  // False: nothing is delivered.
  virtual bool Lookup(const RequestId& id, std::weak_ptr<ITaskCallback> callback, MissHandler on_miss) = 0;
  // Keeps the reply under the id; the total after the store and eviction.
  virtual uint64_t Store(const RequestId& id, const BencodedDict& reply) = 0;
  // Forgets the replies of every job-run id not in the set.
  virtual void RetainJobRunIds(const std::set<std::string>& live) = 0;
};

class CacheBase : public ICache {
 public:
  CacheBase(uint64_t budget, std::shared_ptr<DiskIO> disk);

  bool Lookup(const RequestId& id, std::weak_ptr<ITaskCallback> callback, MissHandler on_miss) override;
  uint64_t Store(const RequestId& id, const BencodedDict& reply) override;
  void RetainJobRunIds(const std::set<std::string>& live) override;

  size_t GetEntryCount() const { return index_.size(); }
  uint64_t GetTotal() const { return total_; }

 protected:
  // The storage of the replies: each makes the job that does its work on a
  // disk thread, or does the work at once and answers null.
  virtual Worker::JobPtr RemoveJobEntryByKeyJob(const RequestId& id) = 0;
  virtual Worker::JobPtr CacheEntryReadJob(const RequestId& id, std::weak_ptr<ITaskCallback> callback,
                                           MissHandler on_miss) = 0;
  virtual Worker::JobPtr CacheEntryWriteJob(const RequestId& id, ByteVector&& reply) = 0;
  virtual Worker::JobPtr RemoveEntriesByJobRunIdsJob(std::set<std::string>&& ids) = 0;

  // The database cache's entries found at start, in the table's order.
  void AddToIndex(RequestId id, uint64_t size);
  // A read found no reply under the id: the id leaves the index.
  void ForgetId(const RequestId& id);

 private:
  struct Entry {
    RequestId id;
    uint64_t size;
  };
  using Index = std::list<Entry>;

  Index::iterator FindInIndex(const RequestId& id);
  void Queue(Worker::JobPtr job);

  Index index_;
  uint64_t total_ = 0;
  const uint64_t budget_;
  // Weak: the cache outlives the manager, whose disk service must stop with
  // it (its workers may not run on into the process's exit).
  const std::weak_ptr<DiskIO> disk_;
};

// The database cache in the storage folder, or, when that cannot be set up,
// the memory cache ("Failed setting up cache, using in-memory fall back: "
// and the reason in the log). The budget is vostrel_cpu_max_cache_size as
// it is now; settings gives the database's PRAGMAs.
std::shared_ptr<CacheBase> MakeResponseCache(const TransferSettings& settings, std::shared_ptr<DiskIO> disk);
// The process's cache, made on the first call from the running manager's
// global settings and disk I/O, and made again for a later manager (with a
// disk service of its own) of the same process. Any thread.
std::shared_ptr<CacheBase> GetResponseCache();

}  // namespace VostrelCpu
}  // namespace zuza
