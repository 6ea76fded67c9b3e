// VavoDb's file metadata: the two queues, their save and the reads.
#include <optional>
#include <utility>

#include "base/log.h"
#include "database/ident_tagged_record.h"
#include "database/sqlite_statement.h"
#include "database/vavo_db.h"
#include "identity/folder_key.h"

namespace zuza {

bool VavoDb::AddMeta(const ByteVector& hash, ByteVector data) {
  if (AnyError() || hash.empty() || data.empty()) return false;
  const uint64_t size = data.size();
  std::lock_guard<std::mutex> lock(meta_mutex_);
  pending_meta_.insert_or_assign(hash, std::move(data));
  pending_meta_bytes_ += size;
  return true;
}

bool VavoDb::AddPartialMeta(const ByteVector& path_key, std::span<const uint8_t> ident,
                            std::span<const uint8_t> payload) {
  if (AnyError() || path_key.empty() || payload.empty()) return false;
  ByteVector record = EncodeIdentTaggedRecord(ident, payload);
  const uint64_t size = record.size();
  std::lock_guard<std::mutex> lock(meta_mutex_);
  pending_partial_meta_.insert_or_assign(path_key, std::move(record));
  pending_meta_bytes_ += size;
  return true;
}

PendingMetaLookup VavoDb::GetPendingMeta(const ByteVector& hash) const {
  std::lock_guard<std::mutex> lock(meta_mutex_);
  const auto found = pending_meta_.find(hash);
  if (found == pending_meta_.end()) return {};
  return {found->second, false};
}

PendingMetaLookup VavoDb::GetPendingPartialMeta(const ByteVector& path_key,
                                                std::span<const uint8_t> ident) const {
  std::lock_guard<std::mutex> lock(meta_mutex_);
  const auto found = pending_partial_meta_.find(path_key);
  if (found == pending_partial_meta_.end()) return {};
  return {PartialPayload(found->second, ident), false};
}

ByteVector VavoDb::PartialPayload(std::span<const uint8_t> value, std::span<const uint8_t> ident) const {
  const IdentTaggedRecord record = DecodeIdentTaggedRecord(value);
  if (record.form == IdentTaggedForm::kNoRoomForPayload) {
    LogMasked(kLogSqlite,
              "VavoDB[%O]: unable to decode metadata, encoded size %z has no room for payload with ident of "
              "size %u",
              static_cast<const StringSerializable*>(key_.get()), uint64_t{value.size()},
              record.declared_ident_size);
  }
  if (!record.Matches(ident)) return {};
  return ByteVector(record.payload.data(), record.payload.size());
}

std::optional<ByteVector> VavoDb::LookupBlob(SQLiteStatement& cached, const char* sql, const ByteVector& key) {
  std::optional<ByteVector> data;
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  if (cached.PrepareOnce(main_db_, sql).BindBlob(key).Step())
    SQLiteColumnReader(cached.GetHandle()).ReadBlob(data.emplace());
  cached.Reset();
  return data;
}

void VavoDb::DropLookups() {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  load_meta_ = SQLiteStatement();
  load_partial_meta_ = SQLiteStatement();
}

ByteVector VavoDb::LoadMeta(const ByteVector& hash) {
  if (AnyError()) return {};
  return LookupBlob(load_meta_, "SELECT data FROM meta WHERE hash=?", hash).value_or(ByteVector());
}

ByteVector VavoDb::LoadPartialMeta(const ByteVector& path_key, std::span<const uint8_t> ident) {
  if (AnyError()) return {};
  const std::optional<ByteVector> value =
      LookupBlob(load_partial_meta_, "SELECT data FROM partial_meta WHERE path=?", path_key);
  if (!value) return {};
  return PartialPayload(*value, ident);
}

bool VavoDb::DeleteMeta(const ByteVector& hash) {
  if (AnyError()) return false;
  {
    std::lock_guard<std::mutex> lock(meta_mutex_);
    pending_meta_.erase(hash);
  }
  SQLiteStatement remove(main_db_, "DELETE FROM meta WHERE hash=?");
  remove.BindBlob(hash).Execute();
  return !main_db_.HasError();
}

bool VavoDb::SaveMeta(PendingMeta* taken) {
  *taken = PendingMeta();
  if (AnyError()) return false;
  {
    std::lock_guard<std::mutex> lock(meta_mutex_);
    if (pending_meta_.empty() && pending_partial_meta_.empty()) return true;
    taken->meta = std::exchange(pending_meta_, {});
    taken->partial = std::exchange(pending_partial_meta_, {});
    taken->bytes = std::exchange(pending_meta_bytes_, 0);
  }
  {
    SQLiteStatement insert_meta(main_db_, "INSERT OR IGNORE INTO meta(hash,data) VALUES(?,?)");
    SQLiteStatement insert_partial(main_db_, "INSERT OR REPLACE INTO partial_meta(path,data) VALUES(?,?)");
    for (const auto& [hash, data] : taken->meta) {
      if (main_db_.HasError()) break;
      insert_meta.BindBlob(hash).BindBlob(data).Execute();
    }
    for (const auto& [path_key, record] : taken->partial) {
      if (main_db_.HasError()) break;
      insert_partial.BindBlob(path_key).BindBlob(record).Execute();
    }
  }
  if (!main_db_.HasError()) return true;
  RestorePendingMeta(std::exchange(*taken, PendingMeta()));
  return false;
}

void VavoDb::RestorePendingMeta(PendingMeta taken) {
  std::lock_guard<std::mutex> lock(meta_mutex_);
  // merge leaves a key that is queued again where it is.
  pending_meta_.merge(taken.meta);
  pending_partial_meta_.merge(taken.partial);
  pending_meta_bytes_ += taken.bytes;
}

uint64_t VavoDb::GetPendingMetaBytes() const {
  std::lock_guard<std::mutex> lock(meta_mutex_);
  return pending_meta_bytes_;
}

}  // namespace zuza
