#include "settings/settings_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "files/safe_save.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_fields.h"
#include "settings/setting_file_form.h"
#include "settings/settings_events.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

constexpr char kListenKey[] = "webui.listen";
constexpr char kPasswordKey[] = "webui.password";
// Guard records that an older file layer left inside the dictionary.
constexpr const char* kGuardKeys[] = {"file_guard", ".fileguard"};

// Older versions kept the computer id inside a 24-byte "cid"; bytes 4 to 15
// are the id.
constexpr char kLegacyComputerIdKey[] = "cid";
constexpr size_t kLegacyComputerIdSize = 24;
constexpr size_t kLegacyComputerIdOffset = 4;
constexpr size_t kComputerIdBytes = 12;

std::atomic<bool> g_settings_loaded{false};
bool g_storage_created = false;  // under the network mutex

// The password is kept only as salt and digest; one read from an old file or
// set before the hashing could run is hashed now.
void HashPlainWebuiPassword() {
  std::string plain = g_webui_settings.password.Get().value_or("");
  if (!plain.empty()) HashWebuiPassword(plain.c_str());
}

void TakeLegacyComputerId(const BencodedDict& dict) {
  if (!g_main_settings.computer_id.Get().value_or("").empty()) return;
  const uint8_t* cid = dict.GetFixedBytes(kLegacyComputerIdKey, kLegacyComputerIdSize);
  if (!cid) return;
  g_main_settings.computer_id.Set(
      Base64Encode(std::span(cid + kLegacyComputerIdOffset, kComputerIdBytes), false, true));
}

// Made once per process, and only the last folder of the path: start-up has
// made the rest.
void CreateStorageFolderOnce() {
  if (g_storage_created) return;
  std::string folder = GetStoragePath();
  if (folder.empty()) return;
  if (CreateStorageFolder(folder)) g_storage_created = true;
}

}  // namespace

bool ParseSettingsFileData(const uint8_t* data, size_t length, void* target) {
  auto* file = static_cast<SettingsFileData*>(target);
  return ParseBencodedWholeTolerant(data, length, &file->tree, &file->duplicates);
}

void LoadSettingsFromFileDict(const BencodedDict* dict) {
  if (dict) g_webui_settings.listen.Set(dict->GetString(kListenKey));
  ForEachGlobalSetting(
      [&](GlobalSettingId, const SettingDescriptor& entry) { LoadSettingFromFileDict(entry, dict); });
  if (dict) TakeLegacyComputerId(*dict);
  HashPlainWebuiPassword();
}

int LoadSettings() {
  NetworkLockGuard lock;
  const std::optional<std::string> path = GetStorageFilePath(kSettingsFileName);
  SettingsFileData file;
  int code = path ? LoadFileWithFallback(path->c_str(), ParseSettingsFileData, &file) : kLoadMissing;
  ReportSettingsFileState(code == kLoadOk);
  LoadSettingsFromFileDict(code == kLoadOk ? file.tree.AsDict() : nullptr);
  NotifySettingsLoaded();
  return code;
}

void SaveSettings() {
  NetworkLockGuard lock;
  if (!LOG_ASSERT(g_settings_loaded.load(std::memory_order_acquire))) return;
  const std::optional<std::string> path = GetStorageFilePath(kSettingsFileName);
  if (!path) return;

  // Keys that belong to no setting survive the save unchanged.
  SettingsFileData old_file;
  int code = LoadFileWithFallback(path->c_str(), ParseSettingsFileData, &old_file);
  ReportSettingsFileState(code == kLoadOk);
  BencodedDict* old_dict = code == kLoadOk ? old_file.tree.AsDict() : nullptr;
  BencodedDict dict = old_dict ? std::move(*old_dict) : BencodedDict();
  BencDuplicateCounts duplicates = code == kLoadOk ? old_file.duplicates : BencDuplicateCounts{};

  for (const char* key : kGuardKeys) dict.Remove(key);
  HashPlainWebuiPassword();
  ForEachGlobalSetting([&](GlobalSettingId, const SettingDescriptor& entry) {
    dict.Remove(entry.name);
    PutSettingInFileDict(entry, &dict);
  });
  // Never in plain, even when the password could not be hashed.
  dict.Remove(kPasswordKey);
  dict.Remove(kListenKey);
  dict.SetStringObj(kListenKey, g_webui_settings.listen.Get().value_or(""));
  ByteVector bytes = dict.Encode();

  CreateStorageFolderOnce();
  // After the encoding: the file carries the time of the save before it.
  g_main_settings.settings_saved_systime.store(static_cast<int32_t>(GetWallClockSeconds()),
                                               std::memory_order_relaxed);
  SettingsFileData written;
  bool saved =
      SaveFileWithBackup(path->c_str(), bytes.data(), bytes.size(), ParseSettingsFileData, &written);
  ReportSettingsFileState(saved);
  if (saved && duplicates.keys > 0) {
    LogLine("Settings integrity check failed (duplicate keys: %d count: %d), repaired: %s", duplicates.keys,
            duplicates.surplus, path->c_str());
  }
}

void MarkSettingsLoaded() {
  g_settings_loaded.store(true, std::memory_order_release);
}

bool AreSettingsLoaded() { return g_settings_loaded.load(std::memory_order_acquire); }

}  // namespace zuza
