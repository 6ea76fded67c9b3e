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
