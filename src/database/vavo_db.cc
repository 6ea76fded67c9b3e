#include "database/vavo_db.h"

#include <sqlite3.h>

#include <mutex>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "database/db_file_name.h"
#include "database/db_pragmas.h"
#include "database/delete_db_job.h"
#include "database/sqlite_vfs.h"
#include "database/upgrade_deleted_files.h"
#include "database/vavo_db_tables.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"

namespace zuza {

namespace {

std::once_flag g_vfs_once;

}  // namespace

VavoDbRowCursor::VavoDbRowCursor(SQLiteDb& db, std::string sql) : statement_(db, std::move(sql)) {
  Step();
}

void VavoDbRowCursor::Next() {
  if (!AtEnd()) Step();
}

void VavoDbRowCursor::Step() {
  row_ = statement_.Step() ? statement_.GetHandle() : nullptr;
}

VavoDb::VavoDb(std::string path, std::shared_ptr<FolderKey> key, std::shared_ptr<RunContext> context)
    : main_db_(std::move(path)), key_(std::move(key)), context_(std::move(context)) {}

VavoDb::~VavoDb() {
  Close();
  if (!delete_on_close_) return;
  ScheduleDbDeletion(main_db_.GetPath(), context_);
  if (files_db_) ScheduleDbDeletion(files_db_->GetPath(), context_);
}

std::string VavoDb::GetFilesDbFileName(std::string_view main_path) {
  return DbFileNameWithSuffix(main_path, kFilesDbSuffix);
}

void VavoDb::OpenPreloaded(SQLiteDb& db) {
  std::call_once(g_vfs_once, [this] {
    const int32_t result = SQLiteVFS::Init();
    if (result != 0 && result != 256) {
      LogMasked(kLogSqlite, "VavoDB[%O]: SQLiteVFS::Init failed - %d",
                static_cast<const StringSerializable*>(key_.get()), result);
    }
  });
  db.OpenWithVfs(SQLITE_OPEN_READONLY, SQLiteVFS::kName);
  // The default (TEMP_STORE=1) spills sorts to temporary files, which the
  // image-backed file system refuses.
  db.Exec("PRAGMA temp_store=MEMORY");
}

void VavoDb::Open(bool preload, const TransferSettings& settings) {
  DropLookups();
  files_db_.reset();
  main_db_.Open();
  ApplyDbPragmas(main_db_, settings, preload);
  // Upgraded while the main connection can still write: a preloading
  // reopen below is read-only, and the records are read from the new table.
  if (main_db_.TableExists("deleted_files")) UpgradeDeletedFiles(main_db_);
  if (main_db_.TableExists("files")) {
    if (preload) {
      main_db_.Close();
      OpenPreloaded(main_db_);
    }
  } else {
    files_db_ = std::make_unique<SQLiteDb>(GetFilesDbFileName(main_db_.GetPath()));
    if (preload) {
      OpenPreloaded(*files_db_);
    } else {
      files_db_->Open();
    }
    ApplyDbPragmas(*files_db_, settings, preload);
  }
  if (preload) return;
  GetFilesDb().Exec(kCreateFiles);
  main_db_.Exec(kCreateDeletedFiles2);
  main_db_.Exec(kCreateMeta);
  main_db_.Exec(kCreatePartialMeta);
}

void VavoDb::OpenReadOnly(const TransferSettings& settings) {
  DropLookups();
  files_db_.reset();
  OpenPreloaded(main_db_);
  ApplyDbPragmas(main_db_, settings, true);
  if (main_db_.HasError() || main_db_.TableExists("files")) return;
  files_db_ = std::make_unique<SQLiteDb>(GetFilesDbFileName(main_db_.GetPath()));
  OpenPreloaded(*files_db_);
  ApplyDbPragmas(*files_db_, settings, true);
}

void VavoDb::Close() {
  DropLookups();
  main_db_.Close();
  if (files_db_) files_db_->Close();
}

int32_t VavoDb::GetLastResult() const {
  if (files_db_ && files_db_->HasError()) return files_db_->GetLastResult();
  return main_db_.GetLastResult();
}

bool VavoDb::HasFilesTable() {
  return GetFilesDb().TableExists("files");
}

VavoDbRowCursor VavoDb::Iterate(SQLiteDb& db, const char* columns, const char* table, const char* order) {
  if (AnyError()) return VavoDbRowCursor();
  return VavoDbRowCursor(db, std::string("SELECT ") + columns + " FROM " + table + " ORDER BY " + order);
}

VavoDbRowCursor VavoDb::IterateFiles() {
  return Iterate(GetFilesDb(), "data", "files", "path");
}

VavoDbRowCursor VavoDb::IterateDeletedFiles() {
  return Iterate(main_db_, "path, hash, data", "deleted_files2", "hash");
}

bool VavoDb::SaveEntryRecord(const std::string& path, const ByteVector& record, SQLiteStatement& cached) {
  SQLiteDb& db = GetFilesDb();
  cached.PrepareOnce(db, "INSERT OR REPLACE INTO files(path, data) VALUES(?,?)")
      .BindText(path)
      .BindBlob(record)
      .Execute();
  return !db.HasError();
}

bool VavoDb::SaveEntry(const VavoFileEntry& entry, SQLiteStatement& cached) {
  if (AnyError()) return false;
  ByteVector record;
  entry.Serialize(&record);
  return SaveEntryRecord(entry.GetPath(), record, cached);
}

bool VavoDb::SaveDeletedFile(const std::string& path, const ByteVector& hash, const BencodedDict& data,
                             SQLiteStatement& cached) {
  if (AnyError()) return false;
  const ByteVector encoded = data.Encode();
  cached.PrepareOnce(main_db_, "INSERT OR REPLACE INTO deleted_files2(path, hash, data) VALUES(?,?,?)")
      .BindText(path)
      .BindBlob(hash)
      .BindBlob(encoded)
      .Execute();
  return !main_db_.HasError();
}

bool VavoDb::RemoveDeletedFile(const std::string& path) {
  if (AnyError()) return false;
  SQLiteStatement remove(main_db_, "DELETE FROM deleted_files2 WHERE path=?");
  remove.BindText(path).Execute();
  return !main_db_.HasError();
}

}  // namespace zuza
