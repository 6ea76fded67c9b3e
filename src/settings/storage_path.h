#pragma once
// The storage folder: where every file of the daemon's state lives. Start-up
// sets it once it knows the folder; until then it is empty. Any thread may
// read it.
//
// Setting it also makes it the platform layer's storage path (the volume id
// is read from it).
//
// Also the storage path as the configuration gives it, from which start-up
// finds (and makes) the storage folder.

#include <optional>
#include <string>

namespace zuza {

// Stores the path (cut to 4096 bytes).
void SetStoragePath(const std::string& path);
std::string GetStoragePath();
// The storage folder, "/" and the name. Files of the storage folder are
// named so, never through a resolved path: a link placed there must not
// steer the daemon's writes. None while no storage folder is set: such a
// file is neither read nor written (joined with nothing it would name a file
// of the root folder).
std::optional<std::string> GetStorageFilePath(const std::string& name);

// Makes the storage folder, readable by its owner only, with its missing
// parents (as the creation mask allows); an existing directory is accepted
// as it is. False with errno when it cannot be made.
bool CreateStorageFolder(const std::string& path);

// Null stores "./", which is also the value until the first call.
void SetConfiguredStoragePath(const char* path);
// The configured path ("." when it was set empty). With create, the folder
// and its missing parents are made; a failure is logged ("Failed to create
// storage") and the path returned all the same.
std::string GetConfiguredStoragePath(bool create = false);

}  // namespace zuza
