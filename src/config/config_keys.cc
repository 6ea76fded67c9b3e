#include "config/config_keys.h"

#include <cstring>

namespace zuza {

namespace {

using config_section::kFolderConfig;
using config_section::kGlobal;
using config_section::kManagementServer;
using config_section::kSharedFolder;
using config_section::kWebUI;

constexpr ConfigValueType kString = ConfigValueType::kString;
constexpr ConfigValueType kInteger = ConfigValueType::kInteger;
constexpr ConfigValueType kBoolean = ConfigValueType::kBoolean;
constexpr ConfigValueType kMap = ConfigValueType::kMap;
constexpr ConfigValueType kArray = ConfigValueType::kArray;

// clang-format off
constexpr ConfigKey kConfigKeys[] = {
    {"device_name",                kString,  kGlobal},
    {"use_gui",                    kBoolean, kGlobal},
    {"agree_to_EULA",              kString,  kGlobal},
    {"check_for_updates",          kBoolean, kGlobal},
    {"display_new_version",        kBoolean, kGlobal},
    {"listening_port",             kInteger, kGlobal},
    {"storage_path",               kString,  kGlobal},
    {"pid_file",                   kString,  kGlobal},
    {"upload_limit",               kInteger, kGlobal},
    {"download_limit",             kInteger, kGlobal},
    {"use_upnp",                   kBoolean, kGlobal},
    {"shared_folders",             kArray,   kGlobal},
    {"webui",                      kMap,     kGlobal},
    {"directory_root",             kString,  kGlobal},
    {"directory_root_policy",      kString,  kGlobal},
    {"cmd_pipe_name",              kString,  kGlobal},
    {"proxy_type",                 kString,  kGlobal},
    {"proxy_addr",                 kString,  kGlobal},
    {"proxy_port",                 kInteger, kGlobal},
    {"proxy_auth",                 kBoolean, kGlobal},
    {"proxy_resolve",              kBoolean, kGlobal},
    {"proxy_username",             kString,  kGlobal},
    {"proxy_password",             kString,  kGlobal},
    {"folder_config",              kMap,     kGlobal},
    {"management_server",          kMap,     kGlobal},
    {"tags",                       kMap,     kGlobal},

    {"listen",                     kString,  kWebUI},
    {"login",                      kString,  kWebUI},
    {"password",                   kString,  kWebUI},
    {"allow_empty_password",       kBoolean, kWebUI},
    {"ssl_certificate",            kString,  kWebUI},
    {"ssl_private_key",            kString,  kWebUI},
    {"force_https",                kBoolean, kWebUI},
    {"password_hash",              kString,  kWebUI},
    {"password_hash_unified",      kString,  kWebUI},
    {"password_hash_salt_unified", kString,  kWebUI},
    {"autostart",                  kBoolean, kWebUI},
    {"dir_whitelist",              kArray,   kWebUI},
    {"context",                    kString,  kWebUI},
    {"api_key",                    kString,  kWebUI},

    {"secret",                     kString,  kSharedFolder},
    {"dir",                        kString,  kSharedFolder},
    {"use_relay_server",           kBoolean, kSharedFolder},
    {"use_tracker",                kBoolean, kSharedFolder},
    {"overwrite_changes",          kBoolean, kSharedFolder},
    {"search_lan",                 kBoolean, kSharedFolder},
    {"use_vavo_trash",             kBoolean, kSharedFolder},
    {"selective_vavo",             kBoolean, kSharedFolder},
    {"known_hosts",                kArray,   kSharedFolder},

    {"trackers",                   kArray,   kFolderConfig},
    {"relays",                     kArray,   kFolderConfig},
    {"mobile_push_proxies",        kArray,   kFolderConfig},
    {"addr",                       kString,  kFolderConfig},
    {"addr6",                      kString,  kFolderConfig},

    {"host",                       kString,  kManagementServer},
    {"cert_authority_fingerprint", kString,  kManagementServer},
    {"disable_cert_check",         kBoolean, kManagementServer},
    {"bootstrap_token",            kString,  kManagementServer},
};
// clang-format on

constexpr const char* kDeprecatedKeys[] = {
    "lan_use_tcp", "use_dht", "folder_defaults.use_dht", "max_msg_size", "management_storage",
};

}  // namespace

const ConfigKey* FindConfigKey(const std::string& name) {
  for (const ConfigKey& key : kConfigKeys) {
    // A name holding a NUL byte matches no key.
    if (name.size() == strlen(key.name) && name.compare(key.name) == 0) return &key;
  }
  return nullptr;
}

const char* ConfigValueTypeName(ConfigValueType type) {
  switch (type) {
    case ConfigValueType::kString:
      return "string";
    case ConfigValueType::kInteger:
      return "integer";
    case ConfigValueType::kBoolean:
      return "boolean";
    case ConfigValueType::kMap:
      return "map";
    case ConfigValueType::kArray:
      return "array";
  }
  return "";
}

const char* ConfigSectionName(int32_t mask) {
  switch (mask) {
    case config_section::kGlobal:
      return "global config section";
    case config_section::kWebUI:
      return "webui config section";
    case config_section::kSharedFolder:
      return "folder config section";
    case config_section::kFolderConfig:
      return "folder_config configuration section";
    default:
      return "";
  }
}

bool IsDeprecatedConfigKey(const char* key) {
  if (!key) return false;
  for (const char* deprecated : kDeprecatedKeys) {
    if (strcmp(key, deprecated) == 0) return true;
  }
  return false;
}

bool IsValidTagName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace zuza
