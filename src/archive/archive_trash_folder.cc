#include "archive/archive_trash_folder.h"

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "files/file_names.h"
#include "files/file_ops.h"
#include "fs_probes/fs_bridge.h"
#include "platform/clock_cache.h"

namespace zuza {

ArchiveTrashFolder::ArchiveTrashFolder(std::string root_path) : VavoTrashFolder(std::move(root_path), true) {}

bool ArchiveTrashFolder::EnsureTrashFolder() {
  return !trash_path_.empty() && IsExistingDirectory(trash_path_);
}

std::string ArchiveTrashFolder::MakeTrashBaseName(const std::string& base) {
  return base + ".m" + std::to_string(static_cast<uint64_t>(CachedWallClockSeconds.load()));
}

bool ArchiveTrashFolder::RemoveEntryFiles(VavoFileEntry* entry) {
  return bridge_ && DeleteEntryTempFiles(*bridge_, prefs_folder_name_, entry);
}

void ArchiveTrashFolder::Initialize(const std::string& prefs_path,
                                    std::shared_ptr<TransferSettings> settings) {
  // The preferences folder still locates the temporary download files, and
  // the settings tell whether links are synchronised.
  SetPreferences(prefs_path, std::move(settings));
  if (root_path_.empty()) return;
  trash_path_ = root_path_;
  ResetIndex(root_path_);
}

std::string ArchiveTrashFolder::MoveFileToTrash(const std::string& relative_path, int64_t* archive_time,
                                                bool delete_source_after_copy) {
  const std::string source = CombinePath(root_path_, relative_path);
  if (trash_path_.empty() || !IsRelativeFolderPath(relative_path) || !IsInsideFolder(source)) {
    LogMoveFailure(source, trash_path_.empty() ? ENOENT : errno);
    return {};
  }
  const std::string version = MakeUniquePath(source);
  if (!MovePath(source, version, delete_source_after_copy)) {
    LogMoveFailure(source, errno);
    return {};
  }
  *archive_time = GetFileMTime(version.c_str()).value_or(0);
  return version;
}

bool ArchiveTrashFolder::MoveFolderToTrash(const std::string& /*relative_path*/) {
  return true;
}

VavoTrashFolder::DeletedFile* ArchiveTrashFolder::AddDeletedFile(const std::string& relative_path,
                                                                 const ByteVector& hash, int64_t mtime,
                                                                 int64_t size) {
  return InsertDeletedFile(relative_path, hash, mtime, CachedWallClockSeconds.load(), size);
}

bool ArchiveTrashFolder::CleanupDirectory(const std::string& /*directory*/,
                                          const std::set<std::string>& /*keep_names*/, int32_t ttl_days,
                                          uint32_t* /*count*/, uint64_t* /*size*/,
                                          const ExpiryFilter& /*filter*/) {
  const int64_t max_age = GetTrashTtlSeconds(ttl_days);
  if (max_age <= 0) return false;
  const int64_t now = CachedWallClockSeconds.load();
  std::vector<std::string> expired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DeletedFile*> swept;
    for (const auto& [hash, records] : files_by_hash_) {
      for (DeletedFile* record : records) {
        if (!record->claimed && now - record->addtime > max_age) swept.push_back(record);
      }
    }
    // A swept version leaves the index at once: its name is free again and
    // its row goes at the next save.
    for (DeletedFile* record : swept) {
      expired.push_back(record->node->GetNameOnDiskPath());
      pending_removals_.push_back(record->node->GetPath('/'));
      DropRecordLocked(record);
    }
  }
  for (const std::string& path : expired) DeleteFolderFile(path);
  return false;
}

}  // namespace zuza
