#pragma once
// Process-wide helpers over single global settings: the two folder
// locations, whose setters save the settings file at once, and the install
// time. Any thread may call them; the setters take the network mutex
// (through SaveSettings).

#include <cstdint>
#include <string>

namespace zuza {

// files_default_path, or the platform's default folder location (HOME
// joined with the product folder name) while that is empty.
std::string GetFilesDefaultPathOrDefault();
// folders_storage_path, or the same default location while that is empty:
// where the my-devices folders and folders added from invite links go.
std::string GetFoldersStoragePathOrDefault();

// Replace the setting's text (null counts as "") and save the settings file.
void SetFilesDefaultPath(const char* path);
void SetFoldersStoragePath(const char* path);

// install_time, seconds since 1970. The first call on a fresh installation
// sets it to the cached wall-clock time; saved with the other settings, it
// keeps the time of the first run.
int64_t GetInstallTime();

}  // namespace zuza
