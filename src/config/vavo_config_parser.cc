#include "config/vavo_config_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string_view>
#include <typeindex>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/number_text.h"
#include "base/string.h"
#include "base/strfmt.h"
#include "config/password_hash_check.h"
#include "settings/advanced_settings.h"
#include "settings/setting_ops.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

using config_section::kDirWhitelist;
using config_section::kFolderConfig;
using config_section::kGlobal;
using config_section::kKnownHosts;
using config_section::kManagementServer;
using config_section::kMobilePushProxies;
using config_section::kRelays;
using config_section::kSharedFolder;
using config_section::kTags;
using config_section::kTrackers;
using config_section::kWebUI;

constexpr uint32_t kConfigLog = 0x20008000;
constexpr char kDocumentKey[] = "VAVO_CONFIG";

// A file may hold a key or value of megabytes: messages show its start.
std::string Echo(const std::string& text) { return CutText(text, VavoConfig::ConfigParser::kMaxEchoLength); }

// No setting or advanced setting has a NUL byte in its name, and the lookups
// by C string would see only the part before it.
bool HasNul(const std::string& key) {
  return key.find('\0') != std::string::npos;
}

int SettingsStoreId(const TransferSettings& store, const std::string& key) {
  return HasNul(key) ? -1 : store.FindIndexByName(key.c_str());
}

bool IsAdvancedSetting(const std::string& key) {
  return !HasNul(key) && AdvancedSettings::Instance().IsAdvancedKey(key.c_str());
}

// The JSON type that a settings-store kind takes; none for the kinds a
// configuration file cannot set.
bool SettingsStoreJsonType(std::type_index kind, ConfigValueType* type) {
  if (kind == typeid(std::string)) {
    *type = ConfigValueType::kString;
  } else if (kind == typeid(bool)) {
    *type = ConfigValueType::kBoolean;
  } else if (kind == typeid(int32_t)) {
    *type = ConfigValueType::kInteger;
  } else {
    return false;
  }
  return true;
}

ConfigValueType AdvancedJsonType(AdvancedSettings::JsonType type) {
  switch (type) {
    case AdvancedSettings::JsonType::kString:
      return ConfigValueType::kString;
    case AdvancedSettings::JsonType::kBoolean:
      return ConfigValueType::kBoolean;
    case AdvancedSettings::JsonType::kInteger:
      break;
  }
  return ConfigValueType::kInteger;
}

// The keys stored straight into a field: each table's JSON type is the one
// the key table gives its keys, which the type check has already enforced.
template <typename Record, typename T>
struct Field {
  const char* key;
  T Record::*member;
};

template <typename Record, typename T, size_t N>
T Record::*FindField(const std::string& key, const Field<Record, T> (&fields)[N]) {
  for (const Field<Record, T>& field : fields) {
    if (key == field.key) return field.member;
  }
  return nullptr;
}

using Config = VavoConfig;
using Folder = VavoConfig::SharedFolder;

constexpr Field<Config, std::string> kGlobalTexts[] = {
    {"device_name", &Config::device_name},       {"agree_to_EULA", &Config::agree_to_EULA},
    {"storage_path", &Config::storage_path},     {"directory_root", &Config::directory_root},
    {"cmd_pipe_name", &Config::cmd_pipe_name},   {"proxy_type", &Config::proxy_type},
    {"proxy_addr", &Config::proxy_addr},         {"proxy_username", &Config::proxy_username},
    {"proxy_password", &Config::proxy_password},
};
constexpr Field<Config, int32_t> kGlobalNumbers[] = {
    {"listening_port", &Config::listening_port},
    {"upload_limit", &Config::upload_limit},
    {"download_limit", &Config::download_limit},
    {"proxy_port", &Config::proxy_port},
};
// Booleans kept as 1 or 0, so that -1 can mean "not given".
constexpr Field<Config, int32_t> kGlobalToggles[] = {
    {"check_for_updates", &Config::check_for_updates},
    {"display_new_version", &Config::display_new_version},
    {"use_upnp", &Config::use_upnp},
};
constexpr Field<Config, bool> kGlobalFlags[] = {
    {"proxy_auth", &Config::proxy_auth},
    {"proxy_resolve", &Config::proxy_resolve},
};
constexpr Field<Config, std::string> kWebUITexts[] = {
    {"ssl_certificate", &Config::ssl_certificate},
    {"ssl_private_key", &Config::ssl_private_key},
    {"api_key", &Config::api_key},
};
constexpr Field<Config, std::string> kWebUICredentials[] = {
    {"login", &Config::webui_login},
    {"password", &Config::webui_password},
    {"password_hash_unified", &Config::password_hash_unified},
    {"password_hash_salt_unified", &Config::password_hash_salt_unified},
};
constexpr Field<Config, bool> kWebUIFlags[] = {
    {"force_https", &Config::force_https},
    {"autostart", &Config::autostart},
};
constexpr Field<Folder, std::string> kFolderTexts[] = {
    {"dir", &Folder::dir},
    {"secret", &Folder::secret},
};
constexpr Field<Folder, bool> kFolderFlags[] = {
    {"use_relay_server", &Folder::use_relay_server},   {"use_tracker", &Folder::use_tracker},
    {"overwrite_changes", &Folder::overwrite_changes}, {"search_lan", &Folder::search_lan},
    {"use_vavo_trash", &Folder::use_vavo_trash},       {"selective_vavo", &Folder::selective_vavo},
};

struct SectionKey {
  const char* key;
  int32_t code;
};

// The sections that a map or an array value of a key opens. shared_folders
// keeps the global code: its elements are the shared folders' objects.
constexpr SectionKey kMapSections[] = {
    {"webui", kWebUI},
    {"management_server", kManagementServer},
    {"tags", kTags},
    {"folder_config", kFolderConfig},
};
constexpr SectionKey kArraySections[] = {
    {"shared_folders", kGlobal}, {"known_hosts", kKnownHosts}, {"dir_whitelist", kDirWhitelist},
    {"trackers", kTrackers},     {"relays", kRelays},          {"mobile_push_proxies", kMobilePushProxies},
};

// 0 when the key opens none of the sections.
template <size_t N>
int32_t SectionOpenedBy(const std::string& key, const SectionKey (&sections)[N]) {
  for (const SectionKey& section : sections) {
    if (key == section.key) return section.code;
  }
  return 0;
}

bool IsAddressList(int32_t code) {
  return code == kTrackers || code == kRelays || code == kMobilePushProxies;
}

// The range rule of the settings' texts: an advanced setting's own (its check
// and its type's), else that of an int32 setting, which every other number
// the file gives is.
bool NumberInRange(GlobalSettingId advanced, int64_t value) {
  std::string text = std::to_string(value);
  if (advanced != kNoGlobalSettingId) return ValidateSettingText(advanced, text.c_str(), false) == 0;
  return ValidateSettingTypeText(kSettingInt32, text.c_str()) == 0;
}

bool IsHexText(const std::string& text) {
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The line and column (in bytes) of an offset into the text.
VavoConfig::TextPosition PositionOf(std::string_view text, size_t offset) {
  VavoConfig::TextPosition position;
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  for (char c : before) {
    if (c == '\n') {
      ++position.line;
      position.column = 1;
    } else {
      ++position.column;
    }
  }
  return position;
}

}  // namespace

VavoConfig::ConfigParser::ConfigParser(VavoConfig* config)
    : JsonParser(/*allow_comments=*/true), config_(config) {}

bool VavoConfig::ConfigParser::Parse(const char* text, size_t length) {
  closed_ = false;
  JsonStatus status = JsonParser::Parse(text, static_cast<ptrdiff_t>(length));
  if (status == kJsonError && !failed_) {
    // The error quotes the text around it, where a value may be a password or
    // a folder secret: the quote shows values masked.
    const std::string masked = MaskJsonStringValues(std::string_view(text, length));
    config_->error = ErrorText(masked.data(), length);
    config_->error_position = PositionOf(std::string_view(text, length), ErrorOffset());
    failed_ = true;
  }
  bool accepted = status == kJsonOk;
  if (!closed_) {
    accepted = false;
    if (!failed_) config_->error = "Unexpected end of config file (are you missing '}') ?";
  }
  return accepted;
}

void VavoConfig::ConfigParser::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  config_->error = VFormatString(format, args);
  va_end(args);
  failed_ = true;
  Cancel();
}

// The key check: inside tags a tag name; elsewhere a fixed key, a
// settings-store name or an advanced setting, else a deprecated key.
bool VavoConfig::ConfigParser::CheckKey(const std::string& key, bool* deprecated) {
  *deprecated = false;
  if (frames_.back().code == kTags) {
    if (IsValidTagName(key)) return true;
    Fail("Invalid tag name '%s' (allowed charachters: A..Z,0..9,_)", Echo(key).c_str());
    return false;
  }
  if (FindConfigKey(key) || SettingsStoreId(*config_->file_settings, key) >= 0 || IsAdvancedSetting(key)) {
    return true;
  }
  if (!HasNul(key) && IsDeprecatedConfigKey(key.c_str())) {
    *deprecated = true;
    return true;
  }
  Fail("Invalid key '%s'", Echo(key).c_str());
  return false;
}

bool VavoConfig::ConfigParser::CheckContext(const std::string& key, int32_t code) {
  if (code == kTags) return true;
  const ConfigKey* fixed = FindConfigKey(key);
  if (fixed && (fixed->mask & code) != 0) return true;
  if (SettingsStoreId(*config_->file_settings, key) >= 0 || IsAdvancedSetting(key)) {
    if (code == kGlobal) return true;
    Fail("Invalid key context: '%s' must be in %s", Echo(key).c_str(), ConfigSectionName(kGlobal));
    return false;
  }
  if (fixed) {
    Fail("Invalid key context: '%s' must be in %s", Echo(key).c_str(), ConfigSectionName(fixed->mask));
    return false;
  }
  Fail("Invalid key '%s'", Echo(key).c_str());
  return false;
}

bool VavoConfig::ConfigParser::CheckType(const std::string& key, int32_t code, ConfigValueType type) {
  if (code == kTags) {
    if (type == ConfigValueType::kString) return true;
    Fail("Invalid type for tag '%s' (only string value allowed)", Echo(key).c_str());
    return false;
  }
  const char* expected = nullptr;
  if (const ConfigKey* fixed = FindConfigKey(key)) {
    if (type == fixed->type) return true;
    expected = ConfigValueTypeName(fixed->type);
  } else if (int id = SettingsStoreId(*config_->file_settings, key); id >= 0) {
    ConfigValueType wanted;
    if (SettingsStoreJsonType(config_->file_settings->KeyType(key.c_str()), &wanted)) {
      if (type == wanted) return true;
      expected = ConfigValueTypeName(wanted);
    } else {
      expected = "";
    }
  } else if (auto advanced =
                 HasNul(key) ? std::nullopt : AdvancedSettings::Instance().JsonTypeOf(key.c_str())) {
    ConfigValueType wanted = AdvancedJsonType(*advanced);
    if (type == wanted) return true;
    expected = ConfigValueTypeName(wanted);
  } else {
    Fail("Invalid key '%s'", Echo(key).c_str());
    return false;
  }
  Fail("Invalid key type: '%s' must be %s", Echo(key).c_str(), expected);
  return false;
}

void VavoConfig::ConfigParser::OnKey(const char* text, size_t length) {
  std::string key(text, length);
  if (frames_.empty()) {
    Fail("Unexpected key '%s'. Must be inside {  }", Echo(key).c_str());
    return;
  }
  bool deprecated;
  if (!CheckKey(key, &deprecated)) return;
  int32_t code = frames_.back().code;
  if (deprecated) {
    LogMaskedStrict(kConfigLog, "Warning: config option '%s' is deprecated", key.c_str());
  } else if (!CheckContext(key, code)) {
    return;
  }
  frames_.emplace_back(code, std::move(key), FrameKind::kKey);
  frames_.back().deprecated = deprecated;
}

void VavoConfig::ConfigParser::OnStartMap() {
  if (frames_.empty()) {
    frames_.emplace_back(kGlobal, kDocumentKey, FrameKind::kObject);
    return;
  }
  Frame& top = frames_.back();
  if (!CheckContext(top.key, top.code)) return;
  if (top.kind == FrameKind::kArray) {
    // Array elements have no key of their own: a shared folder is built in
    // the array's frame, an address list's element in a frame of its own.
    if (top.key == "shared_folders") {
      top.code = kSharedFolder;
      top.kind = FrameKind::kObject;
    } else if (IsAddressList(top.code)) {
      Frame element(top.code, top.key, FrameKind::kElement);  // top moves when the stack grows
      frames_.push_back(std::move(element));
    } else {
      Fail("Invalid type of '%s'. Must not be map", Echo(top.key).c_str());
    }
    return;
  }
  int32_t section = SectionOpenedBy(top.key, kMapSections);
  if (section == 0) {
    Fail("Invalid type of '%s'. Must not be map", Echo(top.key).c_str());
    return;
  }
  top.code = section;
  top.kind = FrameKind::kObject;
}

void VavoConfig::ConfigParser::OnEndMap() {
  if (frames_.empty()) {
    Fail("Unexpected end of map");
    return;
  }
  Frame& top = frames_.back();
  if (top.kind == FrameKind::kElement) {
    EndElement(top);
    frames_.pop_back();
    return;
  }
  if (top.code == kSharedFolder) {
    if (!top.folder.dir.empty() && !top.folder.secret.empty()) {
      config_->shared_folders.push_back(top.folder);
    } else {
      LogMaskedStrict(kConfigLog, "Shared folder in config must have secret and path!");
    }
    // The array's frame waits for the next folder.
    top.folder = SharedFolder();
    top.code = kGlobal;
    top.kind = FrameKind::kArray;
    return;
  }
  if (top.code == kWebUI || top.code == kManagementServer || top.code == kTags ||
      (top.code & kFolderConfig) != 0) {
    frames_.pop_back();
    return;
  }
  if (top.code == kGlobal && top.key == kDocumentKey) {
    frames_.pop_back();
    if (frames_.empty()) {
      closed_ = true;
    } else {
      Fail("Unexpected end of config");
    }
    return;
  }
  Fail("Unexpected end of map");
}

void VavoConfig::ConfigParser::OnStartArray() {
  if (frames_.empty()) {
    Fail("Unexpected begin of array. Must be inside { }");
    return;
  }
  Frame& top = frames_.back();
  if (!CheckContext(top.key, top.code)) return;
  // An array inside an array has nothing to fill.
  if (top.kind != FrameKind::kKey) {
    Fail("Invalid type of '%s'. Must not be array", Echo(top.key).c_str());
    return;
  }
  int32_t section = SectionOpenedBy(top.key, kArraySections);
  if (section == 0) {
    Fail("Invalid type of '%s'. Must not be array", Echo(top.key).c_str());
    return;
  }
  top.code = section;
  top.kind = FrameKind::kArray;
}

void VavoConfig::ConfigParser::OnEndArray() {
  if (frames_.empty()) {
    Fail("Unexpected end of array");
    return;
  }
  frames_.pop_back();
}

void VavoConfig::ConfigParser::OnNull() {
  if (frames_.empty()) {
    Fail("Invalid null value");
  } else {
    Fail("Invalid value for key '%s'", Echo(frames_.back().key).c_str());
  }
}

void VavoConfig::ConfigParser::OnDouble(double value) {
  if (frames_.empty()) {
    Fail("Invalid value %f", value);
  } else {
    Fail("Invalid value %f for key '%s'", value, Echo(frames_.back().key).c_str());
  }
}

void VavoConfig::ConfigParser::OnBool(bool value) {
  if (frames_.empty()) {
    Fail("Invalid key '%s'", value ? "true" : "false");
    return;
  }
  OnScalar(Scalar{ConfigValueType::kBoolean, nullptr, 0, value});
}

void VavoConfig::ConfigParser::OnInteger(int64_t value) {
  if (frames_.empty()) {
    Fail("Invalid key '%Ld'", static_cast<long long>(value));
    return;
  }
  OnScalar(Scalar{ConfigValueType::kInteger, nullptr, value, false});
}

void VavoConfig::ConfigParser::OnString(const char* text, size_t length) {
  std::string value(text, length);
  if (frames_.empty()) {
    Fail("Invalid key '%s'", Echo(value).c_str());
    return;
  }
  OnScalar(Scalar{ConfigValueType::kString, &value, 0, false});
}

void VavoConfig::ConfigParser::OnScalar(const Scalar& value) {
  Frame& top = frames_.back();
  if (top.kind == FrameKind::kArray) {
    // An element of a list of texts; anything else fails the array key's type.
    bool text_list = top.code == kKnownHosts || top.code == kDirWhitelist;
    if (!text_list || value.type != ConfigValueType::kString) {
      CheckType(top.key, top.code, value.type);
      return;
    }
    if (top.code == kKnownHosts) {
      // The known_hosts frame sits on the shared folder's frame.
      if (LOG_ASSERT(frames_.size() >= 2))
        frames_[frames_.size() - 2].folder.known_hosts.push_back(*value.text);
    } else {
      config_->dir_whitelist.push_back(*value.text);
    }
    return;
  }
  if (!LOG_ASSERT(top.kind == FrameKind::kKey)) return;  // yajl gives a key before each member
  Frame frame = std::move(top);
  frames_.pop_back();
  if (frame.deprecated) return;
  if (!CheckType(frame.key, frame.code, value.type)) return;
  const std::string& key = frame.key;
  bool flag = value.boolean;
  switch (frame.code) {
    case kGlobal:
      StoreGlobal(key, value);
      return;
    case kWebUI:
      StoreWebUI(key, value);
      return;
    case kSharedFolder:
      StoreFolderField(key, value, &frames_.back().folder);
      return;
    case kFolderConfig:
    case kTrackers:
    case kRelays:
    case kMobilePushProxies:
      StoreAddress(key, *value.text, frame.code);
      return;
    case kManagementServer:
      StoreManagement(key, value.text, flag);
      return;
    case kTags:
      config_->vyx->tags.emplace(key, *value.text);
      return;
    default:
      Fail("Invalid key '%s'", Echo(key).c_str());
      return;
  }
}

void VavoConfig::ConfigParser::StoreGlobal(const std::string& key, const Scalar& value) {
  TransferSettings& store = *config_->file_settings;
  int id = SettingsStoreId(store, key);
  GlobalSettingId advanced_id =
      id < 0 && !HasNul(key) ? AdvancedSettings::Instance().Find(key.c_str()) : kNoGlobalSettingId;
  if (value.type == ConfigValueType::kInteger && !NumberInRange(advanced_id, value.integer)) {
    Fail("Invalid value '%Ld' for key '%s'", static_cast<long long>(value.integer), Echo(key).c_str());
    return;
  }
  // In range: the int32 settings and fields take it whole.
  auto number = static_cast<int32_t>(value.integer);
  if (id >= 0) {
    // A read-only setting is refused with a log line; the read goes on.
    size_t index = static_cast<size_t>(id);
    switch (value.type) {
      case ConfigValueType::kString:
        store.SetByIndex<std::string>(index, *value.text);
        break;
      case ConfigValueType::kBoolean:
        store.SetByIndex<bool>(index, value.boolean);
        break;
      default:
        store.SetByIndex<int32_t>(index, number);
        break;
    }
    return;
  }
  if (advanced_id != kNoGlobalSettingId) {
    std::vector<AdvancedValue>& advanced = config_->advanced_settings;
    switch (value.type) {
      case ConfigValueType::kString:
        advanced.push_back({key, *value.text});
        break;
      case ConfigValueType::kBoolean:
        advanced.push_back({key, value.boolean});
        break;
      default:
        advanced.push_back({key, value.integer});
        break;
    }
    return;
  }
  StoreGlobalField(key, value, number);
}

void VavoConfig::ConfigParser::StoreGlobalField(const std::string& key, const Scalar& value, int32_t number) {
  VavoConfig& c = *config_;
  if (auto field = FindField(key, kGlobalTexts)) {
    c.*field = *value.text;
  } else if (auto field = FindField(key, kGlobalNumbers)) {
    c.*field = number;
  } else if (auto toggle = FindField(key, kGlobalToggles)) {
    c.*toggle = value.boolean ? 1 : 0;
  } else if (auto flag = FindField(key, kGlobalFlags)) {
    c.*flag = value.boolean;
  } else if (key == "use_gui") {
    c.user_interface = value.boolean;
    c.tray = value.boolean;
  } else if (key == "pid_file") {
    c.pid_file = *value.text;
  } else if (key == "directory_root_policy") {
    if (*value.text == "all") {
      c.directory_root_policy = 0;
    } else if (*value.text == "belowroot") {
      c.directory_root_policy = 1;
    } else {
      Fail("Invalid value '%s' for key '%s'", Echo(*value.text).c_str(), Echo(key).c_str());
      return;
    }
    c.policy_given = true;
  } else {
    Fail("Invalid key '%s'", Echo(key).c_str());
  }
}

void VavoConfig::ConfigParser::StoreWebUI(const std::string& key, const Scalar& value) {
  VavoConfig& c = *config_;
  if (auto field = FindField(key, kWebUITexts)) {
    c.*field = *value.text;
  } else if (auto credential = FindField(key, kWebUICredentials)) {
    c.*credential = *value.text;
    c.webui_credentials_given = true;
    if (key == "password") c.webui_password_given = !value.text->empty();
  } else if (auto flag = FindField(key, kWebUIFlags)) {
    c.*flag = value.boolean;
  } else if (key == "password_hash") {
    if (!IsAcceptablePasswordHash(*value.text)) {
      // A refused hash may well be the password itself: the message, which
      // is printed and logged, does not repeat it.
      Fail("Invalid value '***' for key '%s'", Echo(key).c_str());
      return;
    }
    c.password_hash = *value.text;
    c.webui_credentials_given = true;
  } else if (key == "listen") {
    c.webui_listen = *value.text;
    c.webui_listen_given = true;
  } else if (key == "allow_empty_password") {
    c.webui_allow_empty_password = value.boolean;
  } else if (key == "context") {
    c.webui_context = *value.text;
  } else {
    Fail("Invalid key '%s'", Echo(key).c_str());
  }
}

void VavoConfig::ConfigParser::StoreFolderField(const std::string& key, const Scalar& value,
                                                SharedFolder* folder) {
  if (auto field = FindField(key, kFolderTexts)) {
    folder->*field = *value.text;
  } else if (auto flag = FindField(key, kFolderFlags)) {
    folder->*flag = value.boolean;
  } else {
    Fail("Invalid key '%s'", Echo(key).c_str());
  }
}

// An address that does not parse is refused rather than kept as the
// unspecified address, which would quietly stand for a server.
void VavoConfig::ConfigParser::StoreAddress(const std::string& key, const std::string& text, int32_t code) {
  bool ok = false;
  SockAddr address = HasNul(text) ? SockAddr() : SockAddr::Parse(text.c_str(), &ok);
  if (!ok) {
    Fail("Invalid value '%s' for key '%s'", Echo(text).c_str(), Echo(key).c_str());
    return;
  }
  // Directly under folder_config an address belongs to no list.
  if (code == kFolderConfig) return;
  Frame& element = frames_.back();
  if (!LOG_ASSERT(element.kind == FrameKind::kElement)) return;
  if (address.family == SockAddr::kFamilyIPv4) {
    element.pair.ipv4 = address;
  } else {
    element.pair.ipv6 = address;
  }
  element.has_address = true;
}

void VavoConfig::ConfigParser::EndElement(const Frame& element) {
  if (!element.has_address) return;
  switch (element.code) {
    case kTrackers:
      config_->trackers.push_back(element.pair);
      break;
    case kRelays:
      config_->relays.push_back(element.pair);
      break;
    default:
      config_->mobile_push_proxies.push_back(element.pair);
      break;
  }
}

void VavoConfig::ConfigParser::StoreManagement(const std::string& key, const std::string* text, bool flag) {
  Vyx& vyx = *config_->vyx;
  if (key == "host") {
    vyx.host = *text;
  } else if (key == "bootstrap_token") {
    vyx.bootstrap_token = *text;
  } else if (key == "cert_authority_fingerprint") {
    if (text->size() % 2 != 0 || !IsHexText(*text)) {
      Fail("Invalid value '%s' for key '%s'", Echo(*text).c_str(), Echo(key).c_str());
      return;
    }
    auto fingerprint = std::make_shared<ByteVector>();
    HexDecodeAppend(*text, fingerprint.get());
    vyx.cert_authority_fingerprint = std::move(fingerprint);
  } else if (key == "disable_cert_check") {
    vyx.disable_cert_check = flag;
  } else {
    Fail("Invalid key '%s'", Echo(key).c_str());
  }
}

}  // namespace zuza
