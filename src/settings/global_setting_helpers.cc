#include "settings/global_setting_helpers.h"

#include <atomic>

#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/setting_fields.h"
#include "settings/setting_ops.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

void SetTextAndSave(const char* name, const char* text) {
  StoreSettingText(*GetSettingEntry(FindSettingId(name)), std::string(text ? text : ""));
  SaveSettings();
}

}  // namespace

std::string GetFilesDefaultPathOrDefault() {
  std::string path = g_main_settings.files_default_path.Get().value_or("");
  return path.empty() ? VavoPlatformAPI::GetDefaultFoldersPath() : path;
}

std::string GetFoldersStoragePathOrDefault() {
  std::string path = g_main_settings.folders_storage_path.Get().value_or("");
  return path.empty() ? VavoPlatformAPI::GetDefaultFoldersPath() : path;
}

void SetFilesDefaultPath(const char* path) {
  SetTextAndSave("files_default_path", path);
}

void SetFoldersStoragePath(const char* path) {
  SetTextAndSave("folders_storage_path", path);
}

int64_t GetInstallTime() {
  int64_t unset = 0;
  // Only the first caller on a fresh installation stores its time.
  g_main_settings.install_time.compare_exchange_strong(
      unset, CachedWallClockSeconds.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return g_main_settings.install_time.load(std::memory_order_relaxed);
}

}  // namespace zuza
