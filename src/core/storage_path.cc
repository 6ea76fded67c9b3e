#include "core/storage_path.h"

#include <mutex>

#include "util/linux/LinuxVavoPlatformApi.h"

namespace {

constexpr size_t kMaxStoragePath = 4096;

// Start-up sets the path before other threads run, but tests and a later
// configuration may set it again while the logger reads it.
std::mutex g_mutex;
std::string g_storage_path;
std::string g_configured_storage_path = ".";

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

std::string GetStorageFilePath(const std::string& name) {
  return GetStoragePath() + "/" + name;
}

void SetConfiguredStoragePath(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_configured_storage_path = path ? path : "./";
}

std::string GetConfiguredStoragePath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_configured_storage_path;
}
