#include "platform/vavo_error.h"

#include <functional>
#include <map>

#include "base/localized_text_table.h"
#include "base/strfmt.h"
#include "platform/linux_vavo_platform_api.h"
#include "program_version.h"

namespace zuza {

namespace {

// A code's own text: fixed English, or a row of the localised texts (read at
// each call, so a change of language shows at once), which a few rows take
// as a format with the product name as its one argument.
struct ErrorText {
  VAVO_ERROR code;
  const char* fixed;  // null for a localised row
  int row;
  bool with_product_name;
};

constexpr ErrorText Fixed(VAVO_ERROR code, const char* text) {
  return {code, text, -1, false};
}
constexpr ErrorText Localized(VAVO_ERROR code, int row) {
  return {code, nullptr, row, false};
}
constexpr ErrorText WithProductName(VAVO_ERROR code, int row) {
  return {code, nullptr, row, true};
}

constexpr int kUnknownErrorRow = 128;  // "Unknown error %d"

using enum VAVO_ERROR;

constexpr ErrorText kErrorTexts[] = {
    Fixed(SE_NO_TRACKER_CONNECTION, "There's no connection to tracker"),
    Fixed(SE_NO_NETWORK, "No network connection"),
    Fixed(SE_NO_TRACKER_LIST_ERROR, "There is no list of trackers"),
    Fixed(SE_NO_RELAY_CONNECTION, "No connection to relay server"),
    Fixed(SE_NOT_ENOUGH_MEMORY, "Zuza consumes too much memory. It may run slower than usual"),
    Fixed(SE_POST_COMMAND_FAILED, "'After an agent completes downloading' script failed"),
    Fixed(SE_PRE_COMMAND_FAILED, "'Before file-indexing begins' script failed"),
    Fixed(SE_COMPLETE_COMMAND_FAILED, "'After all agents complete downloading' script failed"),
    Fixed(SE_BIND_PORT_BUSY, "Bind port is busy"),
    Fixed(SE_SETTINGS_NO_ACCESS, "Can't load/save the settings file"),
    Fixed(SE_NO_MANAGEMENT_SERVER_CONNECTION, "No connection to Management Console"),
    Fixed(SE_MANAGEMENT_SERVER_INVALID_FINGERPRINT,
          "Failed to connect to Management Console: wrong certificate fingerprint"),
    Fixed(SE_TOO_MANY_OPEN_FILES, "Too many open files"),
    Localized(SE_FS_NO_FOLDER, 24),
    Localized(SE_FS_NO_PERMISSIONS, 36),
    Localized(SE_FS_NOT_ENOUGH_FREE_SPACE, 86),
    WithProductName(SE_FS_NOT_MOUNTED_FOLDER, 23),
    Localized(SE_FS_INVALID_FOLDER_OWNERSHIP, 105),
    Localized(SE_FS_FOLDER_NOT_EMPTY, 50),
    Localized(SE_FS_RO_FOLDER_NOT_EMPTY, 107),
    Localized(SE_FS_RESTRICTED_AREA, 106),
    Localized(SE_FS_FOLDER_EXISTS, 48),
    Localized(SE_FS_DATABASE_ERROR, 34),
    Localized(SE_FS_CANNOT_WRITE_ACL, 100),
    Fixed(SE_FS_LOCAL_TO_CLOUD_PATH_SWITCH,
          "Changing folder path between object storage and local file system is not supported"),
    Fixed(SE_FS_MALFORMED_CLOUD_PATH, "Object storage location is invalid"),
    Fixed(
        SE_FS_TOO_MANY_SUBSCRIPTIONS,
        "Quorvik Zuza run out of system notify watchers. Updated files will be uploaded only after periodic "
        "folder rescan"),
    WithProductName(SE_SM_DUPLICATE_FOLDER, 49),
    // The row holds both sentences, joined by a line feed.
    Localized(SE_SM_INVALID_SECRET, 109),
    WithProductName(SE_SM_VAVO_FOLDER_INSIDE_FOLDER, 32),
    WithProductName(SE_SM_FOLDER_INSIDE_VAVO_FOLDER, 97),
    Localized(SE_SM_INVALID_FOLDER_TYPE, 67),
    WithProductName(SE_SM_CHILD_NESTED_FOLDER, 25),
    Fixed(SE_SM_VAVO_FOLDER_DELETE_PENDING, "Folder is awaiting removal"),
    Fixed(SE_MC_EXCESSIVE_TIME_DIFF, "Excessive time difference"),
    Fixed(SE_SD_SEVERAL_FOLDERS_SELECTED, "Only one folder at a time may be selected to share"),
    Fixed(SE_SD_DIRECTORY_NOT_EXISTS, "Directory does not exist"),
    Fixed(SE_SD_OPERATION_DELAYED, "The operation will be performed later"),
    Fixed(SE_SD_CANT_SHARE_PENDING_FOLDER, "Can not share pending folder"),
    Fixed(SE_SD_VAVO_FOLDER_NOT_FOUND, "Can't find Zuza folder for path"),
    Fixed(SE_SD_VAVO_PATH_NOT_FOUND, "Can't find Zuza path"),
    Fixed(SE_SD_CANT_SHARE_ITEMS, "Only files and folders can be shared"),
    Fixed(SE_MF_NOT_EXISTS, "Master folder does not exist."),
    Localized(SE_SL_INVALID_LINK, 70),
    Fixed(SE_NET_PROTOCOL_DISABLED, "Protocol disabled"),
    Fixed(SE_NET_PEER_DISALLOWED, "Peer disallowed"),
    Fixed(SE_VAVO_ID_ACCESS_DENIED,
          "Not enough permissions to create identifying .vavo/ID file for this shared folder"),
    Fixed(SE_VAVO_ID_DELETED, "Share's identifying .vavo/ID file is missing"),
    Fixed(SE_VAVO_ID_CORRUPTED, "Share's identifying .vavo/ID file is broken"),
    Fixed(SE_STUCK_JOBS_ACTIVITY_ERROR, "Some internal tasks are taking too much time to complete"),
    Fixed(SE_FILE_ENTRY, "Can't download file"),
    Fixed(SE_CONNECTION_THROTTLING, "Connection disabled temporarily, too many recent disconnects"),
};

const ErrorText* FindErrorText(VAVO_ERROR code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string GetVavoErrorName(VAVO_ERROR code) {
  switch (code) {
#define VAVO_ERROR_NAME_CASE(name, number) \
  case name:                               \
    return #name;
    VAVO_ERROR_CODES(VAVO_ERROR_NAME_CASE)
#undef VAVO_ERROR_NAME_CASE
  }
  return {};
}

std::string GetVavoErrorText(VAVO_ERROR code) {
  if (code == SE_NO_ERROR) return {};
  if (const ErrorText* entry = FindErrorText(code)) {
    if (entry->fixed) return entry->fixed;
    const char* text = LocalizedTextTable::Get(entry->row);
    return entry->with_product_name ? FormatString(text, ZUZA_PROGRAM_NAME) : text;
  }
  std::string name = GetVavoErrorName(code);
  if (!name.empty()) return name;
  return FormatString(LocalizedTextTable::Get(kUnknownErrorRow), static_cast<int32_t>(code));
}

std::string GetVavoErrorTextWithDetail(VAVO_ERROR code, std::string_view detail) {
  if (detail.empty()) return GetVavoErrorText(code);
  return FormatString("%s: %s", GetVavoErrorText(code).c_str(), std::string(detail).c_str());
}

std::string GetVavoErrorTextWithSystemError(VAVO_ERROR code, uint32_t system_error) {
  return GetVavoErrorTextWithSystemError(code, system_error, GetErrorString(static_cast<int32_t>(system_error)));
}

std::string GetVavoErrorTextWithSystemError(VAVO_ERROR code, uint32_t system_error, std::string_view error_text) {
  return FormatString("%s (system error: %s(%d))", GetVavoErrorText(code).c_str(), std::string(error_text).c_str(),
                      static_cast<int32_t>(system_error));
}

VAVO_ERROR ParseVavoErrorName(std::string_view name) {
  // Built once, under the guard of the static's initialisation; read without
  // a lock afterwards.
  static const std::map<std::string, VAVO_ERROR, std::less<>> kCodesByName = {
#define VAVO_ERROR_NAME_ENTRY(name, number) {#name, name},
      VAVO_ERROR_CODES(VAVO_ERROR_NAME_ENTRY)
#undef VAVO_ERROR_NAME_ENTRY
  };
  // Names compare as C strings: what follows a NUL is not part of the name.
  auto found = kCodesByName.find(name.substr(0, name.find('\0')));
  return found == kCodesByName.end() ? SE_INVALID_ERROR : found->second;
}

}  // namespace zuza
