#include "database/upgrade_deleted_files.h"

#include <string>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db_tables.h"

namespace zuza {

namespace {

constexpr uint32_t kLogUpgrade = 2;

// The "lpath" text of a row's data, when the data is a dictionary holding it.
bool FindLpath(const ByteVector& data, std::string* path) {
  BencEntity parsed;
  if (!ParseBencodedWhole(data.data(), data.size(), &parsed)) return false;
  const BencodedDict* dict = parsed.AsDict();
  const BencEntity* lpath = dict ? dict->Find("lpath") : nullptr;
  if (lpath == nullptr || !lpath->IsString()) return false;
  *path = lpath->GetString();
  return true;
}

// Copies the rows; false (logged) when the connection fails.
bool CopyRows(SQLiteDb& db) {
  const std::string& name = db.GetPath();
  SQLiteStatement select(db, "SELECT hash,data FROM deleted_files");
  // Two old rows may name one path: the later one wins, as a second delete
  // of the path would have left it. A plain INSERT would fail the copy at
  // every open.
  SQLiteStatement insert(db, "INSERT OR REPLACE INTO deleted_files2(path, hash, data) VALUES(?,?,?)");
  while (select.Step()) {
    ByteVector hash, data;
    SQLiteColumnReader(select.GetHandle()).ReadBlob(hash).ReadBlob(data);
    std::string path;
    if (!FindLpath(data, &path)) continue;
    insert.BindText(path).BindBlob(hash).BindBlob(data).Execute();
    if (db.HasError()) {
      LogLine("SQL `INSERT INTO deleted_files2(path, hash, data)` failed for db %s, error = %d", name.c_str(),
              db.GetLastResult());
      return false;
    }
  }
  if (select.GetResult() != 0 || db.HasError()) {
    if (!db.HasError()) db.SetLastResult(select.GetResult());
    LogLine("SQL `SELECT hash,data FROM deleted_files` failed for db %s, error = %d", name.c_str(),
            db.GetLastResult());
    return false;
  }
  return true;
}

}  // namespace

bool UpgradeDeletedFiles(SQLiteDb& db) {
  const std::string& name = db.GetPath();
  LogMaskedStrict(kLogUpgrade, "Upgrading database deleted_files for db %s", name.c_str());
  SQLiteTransaction transaction(&db);
  if (!db.Exec(kCreateDeletedFiles2)) {
    LogLine("SQL `CREATE TABLE deleted_files2` failed for db %s, error = %d", name.c_str(),
            db.GetLastResult());
    return false;
  }
  if (!CopyRows(db)) return false;
  if (!db.Exec("DROP TABLE deleted_files")) {
    LogLine("SQL `DROP TABLE deleted_files` failed for db %s, error = %d", name.c_str(), db.GetLastResult());
    return false;
  }
  if (transaction.Commit() != 0) {
    LogLine("Unable to commit transaction while upgrading deleted_files for db %s, error = %d", name.c_str(),
            db.GetLastResult());
    return false;
  }
  return true;
}

}  // namespace zuza
