#pragma once
// The settings backup made when the daemon meets a storage folder written by
// another version: before the saved state is brought up to date, the state
// files of the storage folder (vavo.dat, settings.dat and every *.db,
// *.db-wal and *.db-shm at its top) are copied into
// "vavo-v<saved version>-<seconds since 1970>.backup" beside them, and older
// backups go. Failures are logged and start-up goes on.
//
// Runs on the core message thread while vavo.dat loads, before anything
// else opens those files for writing.

#include <cstdint>
#include <optional>
#include <string>

namespace zuza {

class BencodedDict;

namespace Upgrade {

// Bytes the unprivileged user may still write on the volume of a path;
// none when that cannot be read.
using FreeSpaceQuery = std::optional<int64_t> (*)(const char* path);

// Makes a backup when the loaded vavo.dat has a "version" other than this
// program's, then removes every other "*.backup" of the storage folder.
void BackupSettings(const BencodedDict& state, FreeSpaceQuery free_space);
void BackupSettings(const BencodedDict& state);

// Copies the state files into the new folder at backup_path; false, with
// nothing left behind, when the folder exists already, the files do not fit
// (the free space must exceed their total; an unreadable free space does not
// limit) or a copy fails.
bool CreateSettingsBackup(const std::string& backup_path, FreeSpaceQuery free_space);

}  // namespace Upgrade

}  // namespace zuza
