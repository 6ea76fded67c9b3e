#pragma once
// The fixed keys of vavo.conf: the JSON type each key takes and the sections
// it may appear in, the deprecated keys and the form of tag names. The
// settings-store names and the advanced settings are accepted besides these
// (see VavoConfig::ConfigParser). Constant data: any thread may call these.

#include <cstdint>
#include <string>

namespace zuza {

// The section codes of the reader's frames. A fixed key is allowed in a frame
// when its mask shares a bit with the frame's code, so the folder_config keys
// (mask 512) are also allowed inside its three arrays.
namespace config_section {
inline constexpr int32_t kGlobal = 16;
inline constexpr int32_t kWebUI = 32;
inline constexpr int32_t kSharedFolder = 64;
inline constexpr int32_t kKnownHosts = 128;
inline constexpr int32_t kDirWhitelist = 256;
inline constexpr int32_t kFolderConfig = 512;
inline constexpr int32_t kTrackers = 513;
inline constexpr int32_t kRelays = 514;
inline constexpr int32_t kMobilePushProxies = 515;
inline constexpr int32_t kManagementServer = 1024;
inline constexpr int32_t kTags = 1025;
}  // namespace config_section

enum class ConfigValueType { kString, kInteger, kBoolean, kMap, kArray };

struct ConfigKey {
  const char* name;
  ConfigValueType type;
  int32_t mask;
};

// The fixed key of exactly this name (bytewise, case-sensitive), or null.
const ConfigKey* FindConfigKey(const std::string& name);

// "string", "integer", "boolean", "map" or "array".
const char* ConfigValueTypeName(ConfigValueType type);

// How messages name the section of a key's mask: "global config section",
// "webui config section", "folder config section" or "folder_config
// configuration section"; empty for the management section.
const char* ConfigSectionName(int32_t mask);

// lan_use_tcp, use_dht, folder_defaults.use_dht, max_msg_size and
// management_storage: accepted with a warning and ignored.
bool IsDeprecatedConfigKey(const char* key);

// One or more of A to Z, 0 to 9 and "_".
bool IsValidTagName(const std::string& name);

}  // namespace zuza
