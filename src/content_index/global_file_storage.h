#pragma once
// GlobalFileStorage: the process-wide index "storage.db" in the storage
// folder that says where on this device a complete copy of the content with
// a given hash lies (hash -> folder id, path relative to the folder root), so
// that a download can read pieces from a local copy instead of peers.
//
// It listens to the core: events saying a complete file now lies in a folder
// become inserts, events saying a file went or changed become deletes. Every
// statement runs in a job on disk I/O's service pool (DiskIO::QueueJob).
// That pool has one worker, so the jobs run one at a time in queuing order;
// the storage relies on it instead of a lock: a COMMIT/BEGIN pair is never
// split by another job's statement, and an add then a remove of one hash
// apply in that order. Writes go into one always-open transaction, committed
// every 1000 statements or after 10 s (checked by the once-a-second tick).
//
// Life: the manager makes it with std::make_shared while it starts (the
// jobs take strong references from the self reference) and calls Stop while
// it is destroyed; Stop must come before the last reference goes (until
// then the core listeners point at it). After Stop, or once destruction has
// begun, a job is not queued: it is dropped with a log line. Queued jobs keep
// the storage alive; the last reference commits the open batch and closes
// the database.
//
// Lookups (GlobalStorageLookup) read the row of a content hash in a job on
// the same pool and answer on the core message thread, where the folders
// (IndexedFolders) check that the row's folder still holds that content at
// that path and read the copy's blocks.
//
// Errors: a failed open or statement is logged by the SQLite wrapper and
// kept by the connection; every later job sees it and does nothing until the
// next start.
//
// Threads: the notifications, the On* writes and Stop on the core message
// thread or under the core lock (which orders them); statements, the
// pending count and the last commit time on the disk I/O service thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytevector.h"
#include "content_index/global_storage_lookup.h"
#include "content_index/indexed_folders.h"
#include "core/vavo_core_listener.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"

namespace zuza {

class BaseTransfer;
class DiskIO;
class TransferSettings;
class VavoFileEntry;

class GlobalFileStorage final : public VavoCoreListener,
                                public GlobalStorageLookup,
                                public std::enable_shared_from_this<GlobalFileStorage> {
 public:
  static constexpr char kFileName[] = "storage.db";
  static constexpr char kCreateFiles[] =
      "CREATE TABLE IF NOT EXISTS files(hash BLOB NOT NULL PRIMARY KEY, folder_id INTEGER, path TEXT NOT "
      "NULL) WITHOUT ROWID";
  static constexpr char kCreateFolderIdIndex[] =
      "CREATE INDEX IF NOT EXISTS folder_id_idx ON files(folder_id)";
  // The batch is committed before its 1000th counted statement runs, or by
  // the first job once 10 s have passed since the last commit.
  static constexpr int32_t kCommitStatements = 1000;
  static constexpr int64_t kCommitSeconds = 10;

  // Opens "storage.db" in the storage folder with the PRAGMAs of the global
  // settings, creates the table and begins the first batch; registers as the
  // core listener "GlobalFileStorage". folders must stay until Stop.
  GlobalFileStorage(const TransferSettings& settings, std::shared_ptr<DiskIO> disk_io,
                    IndexedFolders& folders);
  // Commits the open batch ("GS: shutdown") and closes the database.
  ~GlobalFileStorage();
  GlobalFileStorage(const GlobalFileStorage&) = delete;
  GlobalFileStorage& operator=(const GlobalFileStorage&) = delete;

  // Leaves the core listeners and lets go of disk I/O and the folders;
  // later jobs are dropped, later lookups answered at once.
  void Stop();

  // Looks the content hash up on the disk I/O thread. A row whose folder,
  // entry or content no longer matches answers as no row does: callback
  // (0, no block, empty hash, 0), the row left in place. A usable copy is
  // read block by block (block_size bytes each) through the folders, which
  // answer the callback from then on.
  void LookupFile(const ByteVector& hash, uint64_t block_size, LookupCallback callback) override;

  // The folder holds a complete copy of the content at path. size is not
  // used. Nothing is queued for an empty hash or when the folder's
  // file_deduplication is off.
  void OnFileAdded(BaseTransfer* transfer, std::string_view path, const ByteVector& hash,
                   uint64_t size) override;
  // Forgets the content hash. A null folder (the piece engine found the copy
  // unusable) is always applied; otherwise as for OnFileAdded.
  void OnFileRemoved(BaseTransfer* transfer, const ByteVector& hash) override;
  // Forgets every row of the folder, whatever its settings.
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override;
  // Commits the batch when it is due.
  void OnSecondsTick(int64_t now_seconds) override;

  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool flag) override;
  void OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileRenamed(const VavoFileEntry& file, const VavoFileEntry& previous,
                     BaseTransfer* transfer) override;
  void OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) override;

  // OnFileAdded for a file entry that is present locally; others are
  // ignored.
  void AddEntry(const VavoFileEntry* entry, BaseTransfer* transfer);
  // OnFileRemoved for the entry's content hash.
  void RemoveEntry(const VavoFileEntry* entry, BaseTransfer* transfer);

 private:
  class StorageJob;
  class LookupFileJob;

  // Wraps the function in a job on disk I/O's service pool. The job holds a
  // strong reference to the storage.
  void QueueJob(std::function<void()> function);
  // The line of a job that is not queued because the storage stopped.
  static void LogDroppedJob();
  // The folder as the folders describe it; nothing once stopped.
  std::optional<IndexedFolders::Folder> Describe(const BaseTransfer* transfer) const;
  // Disk I/O thread. counting: the call stands for a statement of the batch.
  void CommitIfDue(bool counting);

  std::shared_ptr<DiskIO> disk_io_;
  SQLiteDb db_;
  // Disk I/O thread; finalized before the database is closed, which SQLite
  // refuses while a statement is left.
  SQLiteStatement insert_;
  SQLiteStatement remove_hash_;
  SQLiteStatement remove_folder_;
  int32_t pending_ = 0;
  int64_t last_commit_ = 0;
  // Null once stopped: the folders' owner may be going.
  IndexedFolders* folders_;
};

}  // namespace zuza
