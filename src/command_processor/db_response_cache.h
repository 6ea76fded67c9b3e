#pragma once
// DbResponseCache: the response cache kept in "vcpuCache.db" in the storage
// folder (table "cache": the request id's key, its job-run id, the bencoded
// reply), which survives restarts: the index is rebuilt from the table when
// the cache is made. Every statement runs in a job on disk I/O's service
// pool, one at a time in queuing order, over the cache's one connection. A
// statement that fails is logged by the SQLite wrapper and leaves the
// connection usable for the next job (an insert of a key already stored
// fails so, and keeps the first row).
//
// Threads and life as in command_processor/response_cache.h; the connection
// is used on the disk I/O service thread once construction is over.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "command_processor/response_cache.h"
#include "database/sqlite_db.h"

namespace zuza {
namespace VostrelCpu {

class DbResponseCache final : public CacheBase, public std::enable_shared_from_this<DbResponseCache> {
 public:
  static constexpr char kFileName[] = "vcpuCache.db";
  static constexpr char kCreateTable[] =
      "CREATE TABLE IF NOT EXISTS cache(key TEXT NOT NULL PRIMARY KEY, jobRunId TEXT NOT NULL, value BLOB NOT NULL)";
  static constexpr char kCreateIndex[] = "CREATE INDEX IF NOT EXISTS cache_idx ON cache(jobRunId)";

  // Opens (or creates) the database at path with the PRAGMAs of settings
  // and reads the index. Throws std::runtime_error ("Failed to initialize
  // VCPU cache DB", or the reason a stored key is refused) when the
  // database cannot be set up.
  DbResponseCache(std::string path, const TransferSettings& settings, uint64_t budget, std::shared_ptr<DiskIO> disk);
  ~DbResponseCache() override;

 private:
  Worker::JobPtr RemoveJobEntryByKeyJob(const RequestId& id) override;
  Worker::JobPtr CacheEntryReadJob(const RequestId& id, std::weak_ptr<ITaskCallback> callback,
                                   MissHandler on_miss) override;
  Worker::JobPtr CacheEntryWriteJob(const RequestId& id, ByteVector&& reply) override;
  Worker::JobPtr RemoveEntriesByJobRunIdsJob(std::set<std::string>&& ids) override;

  // Disk thread: the end of a job's statements; a failure, logged already,
  // must not stop the jobs after it.
  void EndStatements();

  SQLiteDb db_;
};

}  // namespace VostrelCpu
}  // namespace zuza
