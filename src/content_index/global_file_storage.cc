#include "content_index/global_file_storage.h"

#include <utility>

#include "base/log.h"
#include "core/core_listeners.h"
#include "database/db_pragmas.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "diskio/disk_io.h"
#include "entries/vavo_file_entry.h"
#include "files/disk_buffer.h"
#include "jobs/worker_job.h"
#include "platform/clock_cache.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 2;

// Events of transfer jobs other than completed downloads are not indexed.
bool IsTransferJob(const std::optional<IndexedFolders::Folder>& folder) {
  return folder && folder->transfer_job;
}

}  // namespace

// Runs one function of the storage on the disk I/O service thread; holding
// the storage keeps its database open until the job is gone.
class GlobalFileStorage::StorageJob : public Worker::Job {
 public:
  StorageJob(std::function<void()> function, std::shared_ptr<GlobalFileStorage> storage)
      : function_(std::move(function)), storage_(std::move(storage)) {}

  bool Run() override {
    function_();
    return true;
  }
  void Complete() override {}

 private:
  std::function<void()> function_;
  std::shared_ptr<GlobalFileStorage> storage_;
};

// Reads the row of a content hash on the disk I/O service thread and
// answers the lookup on the core message thread. Holding the storage keeps
// its database open while the query runs.
class GlobalFileStorage::LookupFileJob : public Worker::Job {
 public:
  LookupFileJob(ByteVector hash, uint64_t offset, LookupCallback callback, std::shared_ptr<GlobalFileStorage> storage)
      : offset_(offset), hash_(std::move(hash)), callback_(std::move(callback)), storage_(std::move(storage)) {}

  bool Run() override {
    SQLiteDb& db = storage_->db_;
    if (db.HasError()) return true;
    SQLiteStatement select(db, "SELECT folder_id, path FROM files WHERE hash=?");
    select.BindBlob(hash_);
    if (select.Step()) SQLiteColumnReader(select.GetHandle()).ReadInt64(folder_id_).ReadText(path_);
    return true;
  }

  void Complete() override {
    if (!callback_) return;
    IndexedFolders* folders = storage_->folders_;
    // Blocks of no length cannot be read. The folder that holds the copy
    // answers the callback once it takes the read.
    if (offset_ != 0 && !path_.empty() && folders &&
        folders->ReadCopy(folder_id_, path_, hash_, offset_, callback_)) {
      return;
    }
    callback_(0, nullptr, ByteVector(), 0);
  }

 private:
  uint64_t folder_id_ = 0;
  // The caller's value, handed on to the read of the copy.
  uint64_t offset_;
  std::string path_;
  ByteVector hash_;
  LookupCallback callback_;
  std::shared_ptr<GlobalFileStorage> storage_;
};

GlobalFileStorage::GlobalFileStorage(const TransferSettings& settings, std::shared_ptr<DiskIO> disk_io,
                                     IndexedFolders& folders)
    // Without a storage folder SQLite's empty name keeps the index in a
    // private temporary database, gone once closed.
    : disk_io_(std::move(disk_io)),
      db_(GetStorageFilePath(kFileName).value_or(std::string())),
      folders_(&folders) {
  RegisterCoreListener(CoreListenerEntry(this, "GlobalFileStorage"));
  // Each step runs even when an earlier one failed: the connection keeps the
  // error and refuses the later statements.
  db_.Open();
  ApplyDbPragmas(db_, settings, false);
  {
    SQLiteTransaction schema(&db_);
    db_.Exec(kCreateFiles);
    db_.Exec(kCreateFolderIdIndex);
  }
  db_.Exec("BEGIN");
}

GlobalFileStorage::~GlobalFileStorage() {
  db_.Exec("COMMIT");
  LogMasked(kLogCategory, "GS: shutdown");
  insert_ = SQLiteStatement();
  remove_hash_ = SQLiteStatement();
  remove_folder_ = SQLiteStatement();
  db_.Close();
}

void GlobalFileStorage::Stop() {
  UnregisterCoreListener(this);
  disk_io_.reset();
  // The folders' owner is going: a lookup still in flight answers that
  // nothing was found.
  folders_ = nullptr;
}

void GlobalFileStorage::LogDroppedJob() {
  LogMasked(kLogCategory, "GS: storage stopped, job dropped");
}

std::optional<IndexedFolders::Folder> GlobalFileStorage::Describe(const BaseTransfer* transfer) const {
  if (!transfer || !folders_) return std::nullopt;
  return folders_->DescribeForIndex(*transfer);
}

void GlobalFileStorage::QueueJob(std::function<void()> function) {
  std::shared_ptr<GlobalFileStorage> self = weak_from_this().lock();
  if (!self || !disk_io_) {
    LogDroppedJob();
    return;
  }
  Worker::JobPtr job(new StorageJob(std::move(function), std::move(self)));
  disk_io_->QueueJob(job);
}

void GlobalFileStorage::LookupFile(const ByteVector& hash, uint64_t block_size, LookupCallback callback) {
  std::shared_ptr<GlobalFileStorage> self = weak_from_this().lock();
  if (!self || !disk_io_) {
    // The callback is owed an answer even after Stop.
    LogMasked(kLogCategory, "GS: storage stopped, lookup answered as not found");
    if (callback) callback(0, nullptr, ByteVector(), 0);
    return;
  }
  Worker::JobPtr job(new LookupFileJob(hash, block_size, std::move(callback), std::move(self)));
  disk_io_->QueueJob(job);
}

void GlobalFileStorage::CommitIfDue(bool counting) {
  if (db_.HasError()) return;
  if (counting) ++pending_;
  const int64_t now = CachedNowSeconds.load();
  if (pending_ < kCommitStatements && (pending_ == 0 || now - last_commit_ < kCommitSeconds)) return;
  db_.Exec("COMMIT");
  db_.Exec("BEGIN");
  pending_ = 0;
  last_commit_ = now;
}

void GlobalFileStorage::OnFileAdded(BaseTransfer* transfer, std::string_view path, const ByteVector& hash,
                                    uint64_t /*size*/) {
  // A copy needs a folder to be found in.
  if (hash.empty() || !transfer) return;
  const std::optional<IndexedFolders::Folder> folder = Describe(transfer);
  if (!folder) {
    LogDroppedJob();
    return;
  }
  if (!folder->deduplication) return;
  QueueJob([this, path = std::string(path), hash, folder_id = folder->id] {
    CommitIfDue(true);
    if (db_.HasError()) return;
    insert_.PrepareOnce(db_, "INSERT OR REPLACE INTO files(hash, folder_id, path) VALUES(?,?,?)")
        .BindBlob(hash)
        .BindInt64(folder_id)
        .BindText(path)
        .Execute();
    LogMasked(kLogCategory, "GS: Added file \"%s\" with hash %O", path.c_str(),
              static_cast<const StringSerializable*>(&hash));
  });
}

void GlobalFileStorage::OnFileRemoved(BaseTransfer* transfer, const ByteVector& hash) {
  if (hash.empty()) return;
  if (transfer) {
    const std::optional<IndexedFolders::Folder> folder = Describe(transfer);
    if (!folder) {
      LogDroppedJob();
      return;
    }
    if (!folder->deduplication) return;
  }
  QueueJob([this, hash] {
    CommitIfDue(true);
    if (db_.HasError()) return;
    remove_hash_.PrepareOnce(db_, "DELETE FROM files WHERE hash=?").BindBlob(hash).Execute();
    LogMasked(kLogCategory, "GS: Removed file with hash %O", static_cast<const StringSerializable*>(&hash));
  });
}

void GlobalFileStorage::OnTransferRemoved(BaseTransfer* transfer, bool /*flag*/) {
  if (!transfer) return;
  const std::optional<IndexedFolders::Folder> folder = Describe(transfer);
  if (!folder) {
    LogDroppedJob();
    return;
  }
  QueueJob([this, folder_id = folder->id] {
    if (db_.HasError()) return;
    remove_folder_.PrepareOnce(db_, "DELETE FROM files WHERE folder_id=?").BindInt64(folder_id).Execute();
    LogMasked(kLogCategory, "GS: Removed records with folder_id == %Lu", folder_id);
  });
}

void GlobalFileStorage::OnSecondsTick(int64_t /*now_seconds*/) {
  QueueJob([this] { CommitIfDue(false); });
}

void GlobalFileStorage::AddEntry(const VavoFileEntry* entry, BaseTransfer* transfer) {
  if (!entry || entry->type != EntryType::kFile || !entry->IsPresentLocally(true)) return;
  OnFileAdded(transfer, entry->GetPath(), entry->file_hash.ToBytes(), static_cast<uint64_t>(entry->size));
}

void GlobalFileStorage::RemoveEntry(const VavoFileEntry* entry, BaseTransfer* transfer) {
  if (!entry) return;
  OnFileRemoved(transfer, entry->file_hash.ToBytes());
}

void GlobalFileStorage::OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer,
                                                bool /*flag*/) {
  AddEntry(&file, transfer);
}

void GlobalFileStorage::OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) {
  if (!IsTransferJob(Describe(transfer))) AddEntry(&file, transfer);
}

void GlobalFileStorage::OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) {
  if (!IsTransferJob(Describe(transfer))) AddEntry(&file, transfer);
}

void GlobalFileStorage::OnFileRenamed(const VavoFileEntry& file, const VavoFileEntry& previous,
                                      BaseTransfer* transfer) {
  if (IsTransferJob(Describe(transfer))) return;
  RemoveEntry(&previous, transfer);
  AddEntry(&file, transfer);
}

void GlobalFileStorage::OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer,
                                            const PeerID& /*peer*/) {
  if (!IsTransferJob(Describe(transfer))) RemoveEntry(&file, transfer);
}

void GlobalFileStorage::OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) {
  if (!IsTransferJob(Describe(transfer))) RemoveEntry(&file, transfer);
}

}  // namespace zuza
