#pragma once
// InMemoryResponseCache: the response cache for the life of the process,
// used when the database cache cannot be set up. Its storage works at once
// on the calling thread (the core message thread), so it queues no jobs.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "command_processor/response_cache.h"

namespace zuza {
namespace VostrelCpu {

class InMemoryResponseCache final : public CacheBase {
 public:
  InMemoryResponseCache(uint64_t budget, std::shared_ptr<DiskIO> disk) : CacheBase(budget, std::move(disk)) {}

 private:
  struct Stored {
    std::string job_run_id;
    ByteVector reply;
  };

  Worker::JobPtr RemoveJobEntryByKeyJob(const RequestId& id) override;
  Worker::JobPtr CacheEntryReadJob(const RequestId& id, std::weak_ptr<ITaskCallback> callback,
                                   MissHandler on_miss) override;
  Worker::JobPtr CacheEntryWriteJob(const RequestId& id, ByteVector&& reply) override;
  Worker::JobPtr RemoveEntriesByJobRunIdsJob(std::set<std::string>&& ids) override;

  // By the id's key.
  std::map<std::string, Stored> replies_;
};

}  // namespace VostrelCpu
}  // namespace zuza
