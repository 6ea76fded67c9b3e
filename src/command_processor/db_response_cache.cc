#include "command_processor/db_response_cache.h"

#include <stdexcept>
#include <utility>

#include "codec/bencoding.h"
#include "command_processor/abstract_request.h"
#include "command_processor/job_with_completion.h"
#include "database/db_pragmas.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"

namespace zuza {
namespace VostrelCpu {

namespace {

using ReplyPtr = std::unique_ptr<BencodedDict>;

}  // namespace

DbResponseCache::DbResponseCache(std::string path, const TransferSettings& settings, uint64_t budget,
                                 std::shared_ptr<DiskIO> disk)
    : CacheBase(budget, std::move(disk)), db_(std::move(path)) {
  // Without a storage folder there is no file to keep the replies in.
  if (db_.GetPath().empty()) throw std::runtime_error("Failed to initialize VCPU cache DB");
  // Each step runs only while the ones before it succeeded: the connection
  // keeps the first failure and refuses what follows.
  db_.Open();
  ApplyDbPragmas(db_, settings, false);
  {
    SQLiteTransaction schema(&db_);
    db_.Exec(kCreateTable);
    db_.Exec(kCreateIndex);
  }
  if (!db_.HasError()) {
    SQLiteStatement rows(db_, "SELECT key, length(value) FROM cache");
    while (rows.Step()) {
      std::string key;
      int64_t size = 0;
      SQLiteColumnReader(rows.GetHandle()).ReadText(key).ReadInt64(size);
      if (key.empty()) break;
      AddToIndex(RequestId::FromKey(key), static_cast<uint64_t>(size));
    }
  }
  if (db_.HasError()) throw std::runtime_error("Failed to initialize VCPU cache DB");
}

DbResponseCache::~DbResponseCache() { db_.Close(); }

void DbResponseCache::EndStatements() { db_.ClearError(); }

Worker::JobPtr DbResponseCache::CacheEntryWriteJob(const RequestId& id, ByteVector&& reply) {
  return JobWithoutCompletion([self = shared_from_this(), key = id.GetKey(), job = id.GetJobRunId(),
                               bytes = std::move(reply)] {
    SQLiteStatement insert(self->db_, "INSERT INTO cache (key, jobRunId, value) VALUES (?, ?, ?)");
    insert.BindText(key).BindText(job).BindBlob(bytes);
    insert.Execute();
    self->EndStatements();
  });
}

Worker::JobPtr DbResponseCache::CacheEntryReadJob(const RequestId& id, std::weak_ptr<ITaskCallback> callback,
                                                  MissHandler on_miss) {
  std::shared_ptr<DbResponseCache> self = shared_from_this();
  auto work = [self, key = id.GetKey()]() -> ReplyPtr {
    ByteVector bytes;
    {
      SQLiteStatement select(self->db_, "SELECT value FROM cache WHERE key=?");
      select.BindText(key);
      if (select.Step()) SQLiteColumnReader(select.GetHandle()).ReadBlob(bytes);
    }
    self->EndStatements();
    BencEntity value;
    if (bytes.empty() || !ParseBencodedWhole(bytes.data(), bytes.size(), &value) || !value.IsDict()) return nullptr;
    return std::make_unique<BencodedDict>(std::move(*value.AsDict()));
  };
  auto completion = [self, id, callback = std::move(callback), on_miss = std::move(on_miss)](ReplyPtr&& reply) {
    if (!reply) {
      self->ForgetId(id);
      if (on_miss) on_miss();
      return;
    }
    if (std::shared_ptr<ITaskCallback> job = callback.lock()) job->OnReply(nullptr, *reply);
  };
  return Worker::JobPtr(new JobWithCompletion<ReplyPtr>(std::move(work), std::move(completion)));
}

Worker::JobPtr DbResponseCache::RemoveJobEntryByKeyJob(const RequestId& id) {
  return JobWithoutCompletion([self = shared_from_this(), key = id.GetKey()] {
    SQLiteStatement remove(self->db_, "DELETE FROM cache WHERE key=?");
    remove.BindText(key);
    remove.Execute();
    self->EndStatements();
  });
}

Worker::JobPtr DbResponseCache::RemoveEntriesByJobRunIdsJob(std::set<std::string>&& ids) {
  return JobWithoutCompletion([self = shared_from_this(), ids = std::move(ids)] {
    for (const std::string& job : ids) {
      SQLiteStatement remove(self->db_, "DELETE FROM cache WHERE jobRunId=?");
      remove.BindText(job);
      remove.Execute();
    }
    self->EndStatements();
  });
}

}  // namespace VostrelCpu
}  // namespace zuza
