#include "manager/settings_backup.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "files/file_copy.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "manager/state_version.h"
#include "platform/clock_cache.h"
#include "settings/storage_path.h"

namespace zuza {
namespace Upgrade {

namespace {

constexpr std::string_view kBackupSuffix = ".backup";

bool IsStateFileName(std::string_view name) {
  if (name == "vavo.dat" || name == "settings.dat") return true;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  return extension == "db" || extension == "db-wal" || extension == "db-shm";
}

std::string BackupName(const StateVersion& version) {
  return "vavo-v" + version.ShortText() + "-" +
         std::to_string(static_cast<uint32_t>(CachedWallClockSeconds.load())) + std::string(kBackupSuffix);
}

// A link named like a backup goes itself: what it points at is not ours.
void RemoveOldBackup(const std::string& path) {
  LogMasked(kLogFiles, "Found old backup settings, removing: %s", path.c_str());
  if (IsSymlinkPath(path.c_str()) || IsRegularFile(path.c_str()))
    DeleteFile(path.c_str());
  else
    RemoveDirectoryTree(path.c_str());
}

}  // namespace

void BackupSettings(const BencodedDict& state) { BackupSettings(state, &GetFreeDiskSpace); }

void BackupSettings(const BencodedDict& state, FreeSpaceQuery free_space) {
  if (!state.Find("version")) return;
  const StateVersion version = StateVersion::Parse(state.GetString("version"));
  if (version == kCurrentStateVersion) return;
  LogMasked(kLogFiles, "Found config file of different version of sync: %s, will try to create settings backup",
            version.ShortText().c_str());

  const std::string storage = GetStoragePath();
  const std::string name = BackupName(version);
  if (!CreateSettingsBackup(CanonicalizePath(storage + "/" + name), free_space))
    LogMasked(kLogFiles, "Unable to create backup, skeep it.");

  std::vector<std::string> names;
  if (!ListDirectory(&names, storage.c_str(), true)) {
    LogMasked(kLogFiles, "GetFileList failed for folder %s - error %d", storage.c_str(), GetLastErrorCode());
    return;
  }
  for (const std::string& entry : names) {
    if (entry == name || !std::string_view(entry).ends_with(kBackupSuffix)) continue;
    RemoveOldBackup(storage + "/" + entry);
  }
}

bool CreateSettingsBackup(const std::string& backup_path, FreeSpaceQuery free_space) {
  if (DirectoryExists(backup_path.c_str())) {
    LogMasked(kLogFiles, "Backup folder already exists, exiting");
    return false;
  }
  const std::string storage = GetStoragePath();
  std::vector<std::string> names;
  if (!ListDirectory(&names, storage.c_str(), true)) {
    LogMasked(kLogFiles, "GetFileList failed for folder %s - error %d", storage.c_str(), GetLastErrorCode());
    return false;
  }
  std::vector<std::string> kept;
  uint64_t total = 0;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!IsStateFileName(*it)) continue;
    const std::optional<uint64_t> size = GetFileSizeIn(storage.c_str(), it->c_str());
    if (!size) {
      LogMasked(kLogFiles, "Unable to obtain file size for file %s, skip the file", (storage + "/" + *it).c_str());
      continue;
    }
    LogMasked(kLogFiles, "Will backup file %s", it->c_str());
    total += *size;
    kept.push_back(*it);
  }
  const std::optional<int64_t> free = free_space(storage.c_str());
  if (free && !(total < static_cast<uint64_t>(*free < 0 ? 0 : *free))) {
    LogMasked(kLogFiles, "Not enough free space on disk to backup settings, free: %Lu needed: %Lu",
              static_cast<uint64_t>(*free < 0 ? 0 : *free), total);
    return false;
  }
  if (!MakeDirectory(backup_path.c_str())) {
    LogMasked(kLogFiles, "Unable to create directory for backup - %u", static_cast<unsigned>(errno));
    return false;
  }
  for (const std::string& name : kept) {
    const std::string source = storage + "/" + name;
    const std::string target = backup_path + "/" + name;
    if (!CopyFile(source.c_str(), target.c_str())) {
      LogMasked(kLogFiles, "Unable to copy file %s to %s - %u", source.c_str(), target.c_str(),
                static_cast<unsigned>(errno));
      RemoveDirectoryTree(backup_path.c_str());
      return false;
    }
  }
  LogMasked(kLogFiles, "Backup completed, folder %s", backup_path.c_str());
  return true;
}

}  // namespace Upgrade
}  // namespace zuza
