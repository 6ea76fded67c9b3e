// The folder archive's index: the tree of archived copies and the map by
// content hash, the claims of downloads, the rows in the folder database,
// and the expiry pass that deletes old copies and forgets their records.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "entries/mem_allocator.h"
#include "files/directory_iterator.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

using TreeAllocator = MemAllocator<128u, 32u>;

constexpr int64_t kSecondsPerDay = 86400;

// Calls visit with each non-empty component of the path.
template <typename Visit>
void ForEachComponent(std::string_view path, char separator, Visit visit) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) visit(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

VavoTrashFolder::FilesTree::FilesTree(std::string_view root_path, char separator)
    : VavoTree(separator, std::make_unique<TreeAllocator>()) {
  CreateRoot(root_path);
}

VavoTrashFolder::FilesTree::~FilesTree() {
  static_cast<TreeAllocator*>(GetAllocator())->SetDisabled(true);
  TreeDelete(GetAllocator(), root_);
  root_ = nullptr;
}

VavoTrashFolder::Node* VavoTrashFolder::FilesTree::Find(std::string_view relative_path) const {
  Node* node = root_;
  ForEachComponent(relative_path, GetSeparator(), [&node](std::string_view name) {
    if (node) node = node->FindChild(name);
  });
  return node;
}

VavoTrashFolder::DeletedFile* VavoTrashFolder::FilesTree::AddFile(std::string_view relative_path,
                                                                  const DeletedFile& record) {
  Node* node = root_;
  ForEachComponent(relative_path, GetSeparator(),
                   [&](std::string_view name) { node = AddChild(node, name); });
  auto* copy = TreeNew<DeletedFile>(GetAllocator(), record);
  TreeDelete(GetAllocator(), node->SetData(copy));
  copy->node = node;
  return copy;
}

bool VavoTrashFolder::HashOrder::operator()(const ByteVector& a, const ByteVector& b) const {
  // Spelled out: GCC 12 at -O3 takes the standard comparison of byte vectors
  // for an overread.
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a.size() < b.size();
}

void VavoTrashFolder::DeletedFile::ToDict(BencodedDict& out) const {
  if (addtime > 0) out.SetInt64("addtime", addtime);
  out.SetStringObj("lpath", node->GetPath('/'));
  out.SetInt64("mtime", mtime);
  out.SetInt64("size", size);
}

int64_t VavoTrashFolder::GetTrashTtlSeconds(int32_t ttl_days) {
  return int64_t{ttl_days} * kSecondsPerDay;
}

VavoTrashFolder::DeletedFile* VavoTrashFolder::AddDeletedFile(const std::string& relative_path,
                                                              const ByteVector& hash, int64_t mtime,
                                                              int64_t size) {
  return InsertDeletedFile(relative_path, hash, mtime, 0, size);
}

VavoTrashFolder::DeletedFile* VavoTrashFolder::InsertDeletedFile(const std::string& relative_path,
                                                                 const ByteVector& hash, int64_t mtime,
                                                                 int64_t addtime, int64_t size) {
  if (hash.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  return InsertLocked(relative_path, hash, mtime, addtime, size);
}

VavoTrashFolder::DeletedFile* VavoTrashFolder::InsertLocked(const std::string& relative_path,
                                                            const ByteVector& hash, int64_t mtime,
                                                            int64_t addtime, int64_t size) {
  // A path from the database is not trusted to stay inside the archive.
  if (size == -1 || mtime == -1 || !tree_ || !IsRelativeFolderPath(relative_path)) return nullptr;
  const Node* node = tree_->Find(relative_path);
  if (node && node->GetData()) {
    LogMasked(kLogFiles, "Trash: Won't add new entry with path \"%s\" - path is in use",
              relative_path.c_str());
    return nullptr;
  }
  DeletedFile record;
  record.mtime = mtime;
  record.hash = hash;
  record.addtime = addtime;
  record.size = size;
  DeletedFile* added = tree_->AddFile(relative_path, record);
  files_by_hash_[hash].push_back(added);
  return added;
}

VavoTrashFolder::TrashedFile VavoTrashFolder::FindLocked(const ByteVector& hash) const {
  const auto it = files_by_hash_.find(hash);
  if (it == files_by_hash_.end()) return {};
  for (DeletedFile* record : it->second) {
    if (!record->claimed) return {record->node->GetNameOnDiskPath(), record->mtime, record->size, record};
  }
  return {};
}

VavoTrashFolder::TrashedFile VavoTrashFolder::FindDeletedFile(const ByteVector& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(hash);
}

VavoTrashFolder::TrashedFile VavoTrashFolder::ClaimDeletedFile(const ByteVector& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  TrashedFile found = FindLocked(hash);
  if (found.record) found.record->claimed = true;
  return found;
}

void VavoTrashFolder::ReleaseDeletedFile(const TrashedFile& claim) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (LOG_ASSERT(claim.record)) claim.record->claimed = false;
}

bool VavoTrashFolder::HasDeletedFile(const ByteVector& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = files_by_hash_.find(hash);
  return it != files_by_hash_.end() &&
         std::any_of(it->second.begin(), it->second.end(), [](const DeletedFile* r) { return !r->claimed; });
}

void VavoTrashFolder::ForgetDeletedFile(const ByteVector& /*hash*/, const TrashedFile& claim) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!LOG_ASSERT(claim.record)) return;
  pending_removals_.push_back(claim.record->node->GetPath('/'));
  DropRecordLocked(claim.record);
}

void VavoTrashFolder::DropRecordLocked(DeletedFile* record) {
  // The record's own hash: a caller's copy of it could differ and leave the
  // freed record in the map.
  if (auto it = files_by_hash_.find(record->hash); it != files_by_hash_.end()) {
    std::erase(it->second, record);
    if (it->second.empty()) files_by_hash_.erase(it);
  }
  Node* node = record->node;
  TreeDelete(tree_->GetAllocator(), node->SetData(nullptr));
  // A name without a record is free again; its node need not stay.
  while (node->GetParent() && !node->GetData() && node->GetChildren().IsEmpty()) {
    Node* parent = node->GetParent();
    tree_->DeleteNode(node);
    node = parent;
  }
}

void VavoTrashFolder::MarkSaved(const std::string& relative_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const Node* node = tree_ ? tree_->Find(relative_path) : nullptr; node && node->GetData())
    node->GetData()->dirty = false;
}

void VavoTrashFolder::LoadFromDb(VavoDb& db) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a tree every row would be refused, and deleted.
    if (!LOG_ASSERT(tree_)) return;
  }
  std::vector<std::string> refused;
  for (VavoDbRowCursor row = db.IterateDeletedFiles(); !row.AtEnd(); row.Next()) {
    std::string path;
    ByteVector hash;
    ByteVector data;
    row.Reader().ReadText(path).ReadBlob(hash).ReadBlob(data);
    if (data.empty()) continue;
    BencEntity value;
    const BencodedDict* dict = ParseBencodedRange(data, &value) ? value.AsDict() : nullptr;
    const int64_t size = dict ? dict->GetInt64("size", -1) : -1;
    const int64_t mtime = dict ? dict->GetInt64("mtime", -1) : -1;
    if (!dict || !AddDeletedFile(path, hash, mtime, size)) {
      refused.push_back(std::move(path));
      continue;
    }
    MarkSaved(path);
  }
  if (refused.empty()) return;
  SQLiteTransaction transaction(&db.GetMainDb());
  for (const std::string& path : refused) db.RemoveDeletedFile(path);
}

VavoTrashFolder::UnsavedChanges VavoTrashFolder::TakeUnsaved() {
  std::lock_guard<std::mutex> lock(mutex_);
  UnsavedChanges changes;
  changes.removals = std::exchange(pending_removals_, {});
  for (const auto& [hash, records] : files_by_hash_) {
    for (DeletedFile* record : records) {
      if (!record->dirty) continue;
      UnsavedChanges::Row row{record->node->GetPath('/'), record->hash, {}};
      record->ToDict(row.data);
      record->dirty = false;
      changes.rows.push_back(std::move(row));
    }
  }
  return changes;
}

void VavoTrashFolder::GiveBackUnsaved(const UnsavedChanges& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const UnsavedChanges::Row& row : changes.rows) {
    // A record freed meanwhile (expired, swept, forgotten) has no row to
    // write any more; one added at the path since is dirty anyway.
    if (const Node* node = tree_ ? tree_->Find(row.path) : nullptr; node && node->GetData())
      node->GetData()->dirty = true;
  }
  pending_removals_.insert(pending_removals_.begin(), changes.removals.begin(), changes.removals.end());
}

bool VavoTrashFolder::SaveToDb(VavoDb& db) {
  UnsavedChanges changes = TakeUnsaved();
  if (changes.IsEmpty()) return true;
  SQLiteStatement cached;
  int32_t result = 0;
  {
    SQLiteTransaction transaction(&db.GetMainDb());
    for (const std::string& path : changes.removals) db.RemoveDeletedFile(path);
    for (const UnsavedChanges::Row& row : changes.rows)
      db.SaveDeletedFile(row.path, row.hash, row.data, cached);
    result = transaction.Commit();
  }
  if (result == 0) return true;
  GiveBackUnsaved(changes);
  return false;
}

bool VavoTrashFolder::ExpireRecord(const std::string& path, RemovedCopies* removed) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string relative = RelativeToTrash(path);
  const Node* node = tree_ ? tree_->Find(relative) : nullptr;
  DeletedFile* record = node ? node->GetData() : nullptr;
  if (!record) return true;
  if (record->claimed) return false;
  if (removed) removed->emplace_back(relative, record->hash);
  DropRecordLocked(record);
  return true;
}

bool VavoTrashFolder::ScanTrash(int32_t ttl_days, RemovedCopies* removed) {
  if (trash_path_.empty() || !IsExistingDirectory(trash_path_)) {
    LogMasked(kLogFiles, "Trash: scan for folder \"%s\" skipped, trash is missing", trash_path_.c_str());
    return false;
  }
  if (!enabled_) {
    LogMasked(kLogFiles, "Trash: scan for folder \"%s\" skipped, trash is disabled", trash_path_.c_str());
    return false;
  }
  LogMasked(kLogFiles, "Trash: scan for folder \"%s\" started, max file age = %d days", trash_path_.c_str(),
            ttl_days);
  uint32_t count = 0;
  uint64_t size = 0;
  CleanupDirectory(trash_path_, {}, ttl_days, &count, &size,
                   [this, removed](const std::string& path) { return ExpireRecord(path, removed); });
  if (stop_requested_) {
    LogMasked(kLogFiles, "Trash: scan for folder \"%s\" aborted due to shutdown", trash_path_.c_str());
    return false;
  }
  file_count_ = count;
  total_size_ = size;
  LogMasked(kLogFiles, "Trash: scan for folder \"%s\" finished", trash_path_.c_str());
  return true;
}

bool VavoTrashFolder::CleanupDirectory(const std::string& directory, const std::set<std::string>& keep_names,
                                       int32_t ttl_days, uint32_t* count, uint64_t* size,
                                       const ExpiryFilter& filter) {
  const int64_t max_age = GetTrashTtlSeconds(ttl_days);
  // A maximum age of 0 (or below) keeps everything.
  if (max_age <= 0) return false;
  // The directory itself is never entered through a link: what lies behind
  // one is outside the tree being expired.
  DirectoryIterator it(directory, RootSymlink::kRefuse);
  if (it.AtEnd()) return true;
  if (stop_requested_) return false;
  const int64_t now = CachedWallClockSeconds.load();
  bool result = true;
  for (; !it.AtEnd(); it.Next()) {
    if (const int32_t error = it->GetError()) {
      LogMasked(kLogFiles, "Trash: walk dir failed for folder \"%s\" failed, error = %d", directory.c_str(),
                error);
      return false;
    }
    const std::string name = it->GetName();
    const std::string path = CombinePath(directory, name);
    struct stat st;
    // Gone since the listing: nothing to expire or count.
    if (GetFileStatus(path.c_str(), &st)) {
      if (S_ISREG(st.st_mode) && keep_names.count(name) != 0) {
        ++*count;
        *size += static_cast<uint64_t>(st.st_size);
      } else if (S_ISDIR(st.st_mode)) {
        if (CleanupDirectory(path, keep_names, ttl_days, count, size, filter)) {
          RemoveDirectory(path.c_str());
          LogMasked(kLogFiles, "Trash: removing folder %s from sync trash", path.c_str());
        } else {
          result = false;
        }
      } else if (now - st.st_mtime > max_age) {
        if (!filter || filter(path)) {
          LogMasked(kLogFiles, "Trash:Removing file %s from sync trash", path.c_str());
          if (std::shared_ptr<VavoHandle> file = OpenVavoHandle(path, VavoHandleKind::kFile))
            file->Delete(false, nullptr);
        }
      } else {
        ++*count;
        *size += static_cast<uint64_t>(st.st_size);
        result = false;
      }
    }
    if (stop_requested_) return false;
  }
  return result;
}

}  // namespace zuza
