#include "config_apply/vavo_config_applier.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/log.h"
#include "config/vavo_config.h"
#include "files/pid_file_path.h"
#include "folder_config/folder_config.h"
#include "logging/debug_options.h"
#include "netconfig/network_lock.h"
#include "netconfig/server_list.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "settings/advanced_settings.h"
#include "settings/setting_ops.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

constexpr char kDefaultWebUIListen[] = "127.0.0.1:8888";
// Debug features that override the record.
constexpr uint32_t kFeatureUserInterface = 0x40;
constexpr uint32_t kFeatureWebUIWithFolders = 0x80;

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

void VavoConfigApplier::ApplyPaths() const {
  if (config_.pid_file) SetPidFilePath(*config_.pid_file);
  if (!config_.storage_path.empty() && GetStoragePath().empty()) SetStoragePath(config_.storage_path);
}

void VavoConfigApplier::Apply(bool first_run) {
  if (config_.webui_allow_empty_password) SetWebUIAllowEmptyPassword(*config_.webui_allow_empty_password);
  if (config_.webui_context) SetWebUIContext(*config_.webui_context);
  AdvancedSettings& registry = AdvancedSettings::Instance();
  registry.Clear();
  for (const VavoConfig::AdvancedValue& setting : config_.advanced_settings) {
    const char* name = setting.name.c_str();
    if (const auto* text = std::get_if<std::string>(&setting.value)) {
      registry.AddText(name, text->c_str());
    } else if (const auto* number = std::get_if<int64_t>(&setting.value)) {
      registry.AddInteger(name, *number);
    } else {
      registry.AddBoolean(name, std::get<bool>(setting.value));
    }
  }
  registry.Apply(AdvancedSettings::Mark::kReadOnly);

  SetGivenOrDefault("max_ul_rate", GivenCount(config_.upload_limit), "0", first_run);
  SetGivenOrDefault("max_dl_rate", GivenCount(config_.download_limit), "0", first_run);
  if (config_.listening_port >= 0) {
    if (SetGlobal("bind_port", std::to_string(config_.listening_port))) SetSettingReadOnly("bind_port", true);
  } else if (first_run) {
    SetGlobal("bind_port", "0");
  }
  SetGivenOrDefault("upnp", GivenToggle(config_.use_upnp), "true", first_run);
  SetGivenOrDefault("check_update", GivenToggle(config_.check_for_updates), "true", first_run);
  SetGivenOrDefault("display_new_version", GivenToggle(config_.display_new_version), "true", first_run);
  if (config_.agree_to_EULA == "yes") {
    SetGlobal("is_firstrun_window_shown", "true");
    SetGlobal("agreed_userterms_version", "1");
  }
  SetUserInterfaceFlag(IsUserInterfaceEnabled());
  SetGlobal("tray.show", config_.tray ? "true" : "false");

  SetGlobal("webui.enable", IsWebUIEnabled() ? "1" : "0");
  ApplyWebUIListen(config_.webui_listen);
  SetWebUIListenerConfig({config_.ssl_certificate, config_.ssl_private_key, config_.force_https,
                          config_.password_hash, config_.password_hash_unified,
                          config_.password_hash_salt_unified});
  SetGlobal("is_webui_credentials_set", "true");
  if (config_.webui_credentials_given) {
    SetGlobal("webui.username", config_.webui_login);
    // The setting keeps only a new salt and digest of it.
    SetGlobal("webui.password", config_.webui_password);
    config_.WipeWebUIPassword();
  } else if (first_run) {
    ResetSettingToDefault(FindSettingId("webui.hashword"));
  }

  ApplyProxy(first_run);

  // Servers named here stand for every configuration host's, for good.
  if (!config_.trackers.empty() || !config_.relays.empty() || !config_.mobile_push_proxies.empty()) {
    ServerList tracker_list, relay_list, proxy_list;
    tracker_list.SetFromPairs(config_.trackers);
    relay_list.SetFromPairs(config_.relays);
    proxy_list.SetFromPairs(config_.mobile_push_proxies);
    auto folder_config = std::make_shared<FolderConfig>(SettingsView(g_main_settings));
    folder_config->Init(FolderConfig::Kind::kDefaultFile);
    folder_config->SetLists(tracker_list, relay_list, proxy_list);
    FolderConfig::SetDefault(std::move(folder_config));
  }

  if (!config_.file_path.empty()) {
    LogMaskedStrict(kLogCore | kLogVerbose, "Configuration from file \"%s\" has been applied",
                    config_.file_path.c_str());
  }
  SaveSettings();
}

void VavoConfigApplier::ApplyProxy(bool first_run) const {
  // The network thread sees the whole change or none of it.
  NetworkLockGuard lock;
  std::optional<std::string> type;
  if (!config_.proxy_type.empty()) type = ProxyTypeNumber(config_.proxy_type);
  SetGivenOrDefault("proxy.type", type, "0", first_run);
  SetGivenOrDefault("proxy.proxy", GivenText(config_.proxy_addr), "", first_run);
  SetGlobal("proxy.p2p", "true");
  std::optional<std::string> port;
  if (config_.proxy_port != 0) port = std::to_string(config_.proxy_port);
  SetGivenOrDefault("proxy.port", port, "0", first_run);
  SetGivenOrDefault("proxy.auth", GivenOn(config_.proxy_auth), "false", first_run);
  SetGivenOrDefault("proxy.resolve", GivenOn(config_.proxy_resolve), "false", first_run);
  if (GetSettingBool(FindSettingId("proxy.auth")) != 1) {
    SetGlobal("proxy.username", "");
    SetGlobal("proxy.password", "");
  } else {
    SetGivenOrDefault("proxy.username", GivenText(config_.proxy_username), "", first_run);
    SetGivenOrDefault("proxy.password", GivenText(config_.proxy_password), "", first_run);
  }
}

bool VavoConfigApplier::IsUserInterfaceEnabled() const {
  return config_.user_interface || HasFeature(kFeatureUserInterface);
}

bool VavoConfigApplier::IsWebUIEnabled() const {
  if (!config_.shared_folders.empty() && !HasFeature(kFeatureWebUIWithFolders)) return false;
  if (config_.webui_listen_given) return true;
  return config_.file_path.empty();
}

std::string VavoConfigApplier::WebUIOffLine() const {
  if (!config_.shared_folders.empty() && !HasFeature(kFeatureWebUIWithFolders)) {
    return "The web UI is off: the configuration file " + config_.file_path +
           " lists \"shared_folders\", whose folders the file alone manages";
  }
  return "The web UI is off: the configuration file " + config_.file_path +
         " has no \"webui\" object with \"listen\" (e.g. \"webui\": {\"listen\": \"127.0.0.1:8888\"})";
}

}  // namespace zuza
