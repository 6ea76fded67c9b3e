#include "config/vavo_config.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "config/vavo_config_parser.h"
#include "files/pid_file_path.h"
#include "folder_config/folder_config.h"
#include "logging/debug_options.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"
#include "settings/advanced_settings.h"
#include "settings/setting_ops.h"
#include "settings/settings_file.h"
#include "settings/settings_registry.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr char kConfigFileName[] = "vavo.conf";
constexpr uint32_t kConfigLog = 0x20008000;
constexpr char kDefaultWebUIListen[] = "127.0.0.1:8888";
// Debug features that override the record.
constexpr uint32_t kFeatureUserInterface = 0x40;
constexpr uint32_t kFeatureWebUIWithFolders = 0x80;

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsExistingDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets a global setting as text; false, with the refusal logged, when the
// setting's check refuses it and the current value stays.
bool SetGlobal(const char* name, const std::string& text) {
  GlobalSettingId id = FindSettingId(name);
  if (!LOG_ASSERT(id != kNoGlobalSettingId)) return false;
  if (SetSettingFromText(id, text.c_str())) return true;
  std::optional<std::string> current = GetSettingValueText(id);
  LogLine("Configuration: Ignored invalid value \"%s\" for \"%s\". Current value is \"%s\"",
          SettingTextForLog(id, text.c_str()), name,
          SettingTextForLog(id, current ? current->c_str() : nullptr));
  return false;
}

// The rule of a value the record may leave unset: the record's value when it
// gives one; else, on the first run, the default; else the value stays.
void SetGivenOrDefault(const char* name, const std::optional<std::string>& given, const char* first_run_value,
                       bool first_run) {
  if (given) {
    SetGlobal(name, *given);
  } else if (first_run) {
    SetGlobal(name, first_run_value);
  }
}

// The record's -1 marks a number or a toggle the file left unset.
std::optional<std::string> GivenCount(int32_t value) {
  if (value < 0) return std::nullopt;
  return std::to_string(value);
}

std::optional<std::string> GivenToggle(int32_t value) {
  if (value < 0) return std::nullopt;
  return value != 0 ? "true" : "false";
}

std::optional<std::string> GivenText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A switch that is given only by being on.
std::optional<std::string> GivenOn(bool on) {
  if (!on) return std::nullopt;
  return "true";
}

// Unknown proxy kinds mean no proxy.
std::string ProxyTypeNumber(const std::string& type) {
  if (type == "socks4") return "1";
  if (type == "socks5") return "2";
  if (type == "http_connect") return "3";
  return "0";
}

// An empty listen address takes the default only when none is known yet.
void ApplyWebUIListen(const std::string& listen) {
  NetworkLockGuard lock;
  if (!listen.empty()) {
    g_webui_settings.listen.Set(listen);
  } else if (g_webui_settings.listen.Get().value_or("").empty()) {
    g_webui_settings.listen.Set(std::string(kDefaultWebUIListen));
  }
}

}  // namespace

VavoConfig::VavoConfig()
    : vyx(std::make_shared<Vyx>()), root_settings(std::make_shared<TransferSettings>(nullptr)) {
  RegisterSettings(root_settings.get());
  file_settings = std::make_shared<TransferSettings>(root_settings);
  // The working directory ("./" cut before its last "/").
  SetConfiguredStoragePath(FormatString("%s/.%s/", ".", "vavo").c_str());
}

VavoConfig::~VavoConfig() {
  WipeWebUIPassword();
}

void VavoConfig::WipeWebUIPassword() {
  explicit_bzero(webui_password.data(), webui_password.size());
  webui_password.clear();
}

bool VavoConfig::LoadFile(const std::string& path) {
  file_path = path;
  std::optional<std::string> text = ReadFile(path);
  if (!text) return false;
  if (text->empty()) return true;
  std::string earlier_storage_path = storage_path;
  ConfigParser parser(this);
  if (!parser.Parse(text->data(), text->size())) {
    error = FormatString("Error while parsing config file: %s", error.c_str());
    return false;
  }
  if (!CheckStoragePath(earlier_storage_path)) {
    error = "Storage path specified in config file does not exist.";
    return false;
  }
  if (!vyx->host.empty()) {
    error = "Server management is not supported in this build.";
    return false;
  }
  return true;
}

// Opened without blocking, so that a FIFO cannot hold start-up in open(); the
// size of a special file says nothing, so only regular files are read, and
// to their end, since /proc and the like report 0.
std::optional<std::string> VavoConfig::ReadFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = FormatString("Error while opening config file %s", path.c_str());
    return std::nullopt;
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    error = FormatString("Error while reading config file %s", path.c_str());
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = FormatString("Config file %s is not a regular file", path.c_str());
    return std::nullopt;
  }
  std::optional<ByteVector> bytes = ReadWholeDescriptor(fd.Get(), kMaxFileSize);
  if (!bytes && errno == ENOMEM) {
    error = FormatString("Config file %s is too large (more than %Lu bytes)", path.c_str(),
                         static_cast<unsigned long long>(kMaxFileSize));
    return std::nullopt;
  }
  if (!bytes) {
    error = FormatString("Error while reading config file %s", path.c_str());
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

// Only the first storage path set counts: a storage folder the process
// already has, or one an earlier file gave, stays.
bool VavoConfig::CheckStoragePath(const std::string& earlier) {
  if (!earlier.empty()) {
    storage_path = earlier;
    return true;
  }
  if (storage_path.empty() || !GetStoragePath().empty()) return true;
  if (!IsExistingDirectory(storage_path)) return false;
  // "/" itself keeps its slash.
  if (storage_path.size() > 1 && storage_path.back() == '/') storage_path.pop_back();
  return true;
}

void VavoConfig::ApplyPaths() const {
  if (pid_file) SetPidFilePath(*pid_file);
  if (!storage_path.empty() && GetStoragePath().empty()) SetStoragePath(storage_path);
}

void VavoConfig::Apply(bool first_run) {
  if (webui_allow_empty_password) SetWebUIAllowEmptyPassword(*webui_allow_empty_password);
  if (webui_context) SetWebUIContext(*webui_context);
  AdvancedSettings& registry = AdvancedSettings::Instance();
  registry.Clear();
  for (const AdvancedValue& setting : advanced_settings) {
    const char* name = setting.name.c_str();
    if (const auto* text = std::get_if<std::string>(&setting.value)) {
      registry.AddText(name, text->c_str());
    } else if (const auto* number = std::get_if<int64_t>(&setting.value)) {
      registry.AddInteger(name, *number);
    } else {
      registry.AddBoolean(name, std::get<bool>(setting.value));
    }
  }
  registry.Apply();

  SetGivenOrDefault("max_ul_rate", GivenCount(upload_limit), "0", first_run);
  SetGivenOrDefault("max_dl_rate", GivenCount(download_limit), "0", first_run);
  if (listening_port >= 0) {
    if (SetGlobal("bind_port", std::to_string(listening_port))) SetSettingReadOnly("bind_port", true);
  } else if (first_run) {
    SetGlobal("bind_port", "0");
  }
  SetGivenOrDefault("upnp", GivenToggle(use_upnp), "true", first_run);
  SetGivenOrDefault("check_update", GivenToggle(check_for_updates), "true", first_run);
  SetGivenOrDefault("display_new_version", GivenToggle(display_new_version), "true", first_run);
  if (agree_to_EULA == "yes") {
    SetGlobal("is_firstrun_window_shown", "true");
    SetGlobal("agreed_userterms_version", "1");
  }
  SetUserInterfaceFlag(IsUserInterfaceEnabled());
  SetGlobal("tray.show", tray ? "true" : "false");

  SetGlobal("webui.enable", IsWebUIEnabled() ? "1" : "0");
  ApplyWebUIListen(webui_listen);
  SetWebUIListenerConfig({ssl_certificate, ssl_private_key, force_https, password_hash, password_hash_unified,
                          password_hash_salt_unified});
  SetGlobal("is_webui_credentials_set", "true");
  if (webui_credentials_given) {
    SetGlobal("webui.username", webui_login);
    // The setting keeps only a new salt and digest of it.
    SetGlobal("webui.password", webui_password);
    WipeWebUIPassword();
  } else if (first_run) {
    ResetSettingToDefault(FindSettingId("webui.hashword"));
  }

  ApplyProxy(first_run);

  // Servers named here stand for every configuration host's, for good.
  if (!trackers.empty() || !relays.empty() || !mobile_push_proxies.empty()) {
    ServerList tracker_list, relay_list, proxy_list;
    tracker_list.SetFromPairs(trackers);
    relay_list.SetFromPairs(relays);
    proxy_list.SetFromPairs(mobile_push_proxies);
    auto folder_config = std::make_shared<FolderConfig>();
    folder_config->Init(FolderConfig::Kind::kDefaultFile);
    folder_config->SetLists(tracker_list, relay_list, proxy_list);
    FolderConfig::SetDefault(std::move(folder_config));
  }

  if (!file_path.empty()) {
    LogMaskedStrict(kConfigLog, "Configuration from file \"%s\" has been applied", file_path.c_str());
  }
  SaveSettings();
}

void VavoConfig::ApplyProxy(bool first_run) const {
  // The network thread sees the whole change or none of it.
  NetworkLockGuard lock;
  std::optional<std::string> type;
  if (!proxy_type.empty()) type = ProxyTypeNumber(proxy_type);
  SetGivenOrDefault("proxy.type", type, "0", first_run);
  SetGivenOrDefault("proxy.proxy", GivenText(proxy_addr), "", first_run);
  SetGlobal("proxy.p2p", "true");
  std::optional<std::string> port;
  if (proxy_port != 0) port = std::to_string(proxy_port);
  SetGivenOrDefault("proxy.port", port, "0", first_run);
  SetGivenOrDefault("proxy.auth", GivenOn(proxy_auth), "false", first_run);
  SetGivenOrDefault("proxy.resolve", GivenOn(proxy_resolve), "false", first_run);
  if (GetSettingBool(FindSettingId("proxy.auth")) != 1) {
    SetGlobal("proxy.username", "");
    SetGlobal("proxy.password", "");
  } else {
    SetGivenOrDefault("proxy.username", GivenText(proxy_username), "", first_run);
    SetGivenOrDefault("proxy.password", GivenText(proxy_password), "", first_run);
  }
}

bool VavoConfig::IsUserInterfaceEnabled() const {
  return user_interface || HasFeature(kFeatureUserInterface);
}

bool VavoConfig::IsWebUIEnabled() const {
  if (!shared_folders.empty() && !HasFeature(kFeatureWebUIWithFolders)) return false;
  if (webui_listen_given) return true;
  return file_path.empty();
}

std::string VavoConfig::DefaultFilePath() {
  return FormatString("%s/%s", GetConfiguredStoragePath().c_str(), kConfigFileName);
}

bool VavoConfig::LoadDefaultFile() {
  std::string path = DefaultFilePath();
  if (!PathExists(path)) return true;
  file_settings = std::make_shared<TransferSettings>(root_settings);
  advanced_settings.clear();
  if (LoadFile(path)) return true;
  file_path.clear();
  return false;
}

bool VavoConfig::LoadExecutableDirFile() {
  std::string executable = VavoPlatformAPI::GetExePath();
  size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return true;
  std::string path = executable.substr(0, slash) + "/" + kConfigFileName;
  if (!PathExists(path)) return true;
  return LoadFile(path);
}

}  // namespace zuza
