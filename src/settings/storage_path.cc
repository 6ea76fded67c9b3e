#include "settings/storage_path.h"

#include <cerrno>
#include <mutex>

#include "base/log.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

constexpr size_t kMaxStoragePath = 4096;

// Start-up sets the path before other threads run, but tests and a later
// configuration may set it again while the logger reads it.
std::mutex g_mutex;
std::string g_storage_path;
std::string g_configured_storage_path = "./";  // guarded by g_mutex too

}  // namespace

void SetStoragePath(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_storage_path = path.substr(0, kMaxStoragePath);
  }
  SetStoragePathSource(&GetStoragePath);
}

std::string GetStoragePath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_storage_path;
}

std::optional<std::string> GetStorageFilePath(const std::string& name) {
  std::string folder = GetStoragePath();
  if (folder.empty()) return std::nullopt;
  return folder + "/" + name;
}

void SetConfiguredStoragePath(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_configured_storage_path = path ? path : "./";
}

std::string GetConfiguredStoragePath(bool create) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    path = g_configured_storage_path.empty() ? "." : g_configured_storage_path;
  }
  if (create && !CreateStorageFolder(path)) {
    int error = errno;
    LogLine("Failed to create storage \"%s\" error: %d", path.c_str(), error);
  }
  return path;
}

bool CreateStorageFolder(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !CreateDirectoryRecursive(folder.substr(0, slash + 1).c_str()))
    return false;
  return MakeDirectoryWithMode(folder.c_str(), 0700, true);
}

}  // namespace zuza
