#pragma once
// The storage folder: where every file of the daemon's state lives. Start-up
// sets it once it knows the folder; until then it is empty. Any thread may
// read it.
//
// Setting it also makes it the platform layer's storage path (the volume id
// is read from it).

#include <string>

// Stores the path (cut to 4096 bytes).
void SetStoragePath(const std::string& path);
std::string GetStoragePath();
// The storage folder, "/" and the name.
std::string GetStorageFilePath(const std::string& name);

// The storage folder as configured, looked in for vavo.conf: each new
// VavoConfig sets the default, ./.vavo/ under the working directory. A null
// path stores "./"; "." until anything is set.
void SetConfiguredStoragePath(const char* path);
std::string GetConfiguredStoragePath();
