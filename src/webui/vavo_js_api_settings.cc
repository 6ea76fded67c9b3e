// The daemon-wide preferences of the web UI: the general settings, the
// default sync level of folders other devices add, the proxy, the log path,
// the update check, the test of a listening address, the speed schedule, and
// the advanced settings page.

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/number_text.h"
#include "base/sockaddr.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "logging/zklog.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "net/socket.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/unique_fd.h"
#include "platform/util_posix.h"
#include "settings/advanced_settings.h"
#include "settings/network_settings.h"
#include "settings/setting_ops.h"
#include "settings/setting_validators.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "webui/advanced_settings_listing.h"
#include "webui/auto_updater.h"
#include "webui/core_action.h"
#include "webui/vavo_js_api.h"
#include "webui/vavo_ui_listener_controller.h"

namespace zuza {

namespace {

// What the user interfaces show for a stored proxy password, and what their
// changes take as "keep the stored one": no client sees the password itself.
constexpr char kHiddenPassword[] = "***";

// The default log file name when the logger has none.
constexpr char kDefaultLogName[] = "vavo.log";

void StoreFlag(SettingByte& setting, const char* text) {
  setting.store(StringToBool(text) ? 1 : 0, std::memory_order_relaxed);
}

// A global limit: above 0, or -1 for unlimited.
std::optional<int32_t> ReadRate(const char* text) {
  int64_t rate = 0;
  if (StrToInt64(text, &rate) != 0 || (rate <= 0 && rate != -1) || rate > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(rate);
}

// Whether a socket of the address's family and the kind asked for can be
// bound to it now.
bool CanBind(const SockAddr& address, bool tcp) {
  sockaddr_storage native{};
  const socklen_t length = ToSockaddr(address, &native);
  if (length == 0) return false;
  UniqueFd fd(socket(native.ss_family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  return bind(fd.Get(), reinterpret_cast<const sockaddr*>(&native), length) == 0;
}

// Step one of "setadvancedsettings": the first writable global setting (in
// table order) that the request names is queued. False when none is named or
// a boolean got a text other than true/false/1/0.
bool QueueGlobalAdvancedSetting(const BencodedDict& params, AdvancedSettings& registry) {
  for (GlobalSettingId id : registry.ids()) {
    const char* name = GetSettingEntry(id)->name;
    const char* text = params.GetStringPtr(name);
    if (!text) continue;
    if (GetSettingType(id) != kSettingBool) return registry.AddText(name, text);
    const std::string_view word(text);
    if (word == "true" || word == "1") return registry.AddBoolean(name, true);
    if (word == "false" || word == "0") return registry.AddBoolean(name, false);
    return false;
  }
  return false;
}

constexpr char kFailedToSetProperty[] = "Failed to set property";

constexpr char kInvalidSyncLevel[] = "'defaultsynclevel' value is invalid";

// The default sync level from a user's text, a whole decimal number;
// false, nothing stored, for any other text and when the controller refuses
// the level, one beyond 32 bits included.
bool SetDefaultSyncLevelFromText(MasterFolderController& controller, const char* text) {
  char* end = nullptr;
  errno = 0;
  const long level = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0) return false;
  return level >= INT32_MIN && level <= INT32_MAX && controller.SetDefaultVavoLevel(static_cast<int32_t>(level));
}

}  // namespace

void WriteProxySettings(BencodedDict& out) {
  NetworkLockGuard lock;
  out.SetInt("type", g_proxy_settings.type.load(std::memory_order_relaxed));
  out.SetText("addr", g_proxy_settings.proxy.Get().value_or(""));
  out.SetInt("port", g_proxy_settings.port.load(std::memory_order_relaxed));
  out.SetBool("need_auth", g_proxy_settings.auth.load(std::memory_order_relaxed) != 0);
  out.SetText("username", g_proxy_settings.username.Get().value_or(""));
  out.SetTextCStr("password", g_proxy_settings.password.Get().value_or("").empty() ? "" : kHiddenPassword);
  out.SetBool("proxy_resolve_hostnames", g_proxy_settings.resolve.load(std::memory_order_relaxed) != 0);
}

void SetProxyPasswordFromUser(std::string_view text) {
  if (text == kHiddenPassword) return;
  NetworkLockGuard lock;
  g_proxy_settings.password.Set(std::string(text));
}

unsigned VavoJSApi::ApiCheckNewVersion(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  if (g_main_settings.display_new_version.load(std::memory_order_relaxed) == 0) return kOk;
  CoreLock lock;
  const AutoUpdater& updater = GetAutoUpdater();
  BencodedDict* version = result.AddDict("version");
  version->SetInt("version", updater.GetNewVersion());
  version->SetText("url", updater.GetDownloadUrl());
  // The answer's own words for the browser's note, as the HTTP API's client
  // description gives them ("versionmessage").
  version->SetText("message", updater.GetNewVersionMessage());
  return kOk;
}

unsigned VavoJSApi::ApiSetSettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;

  // A port the setting cannot take is refused before anything changes: the
  // request would otherwise succeed with the port it named left unset.
  // An empty text reads as the number 0, and as no name at all.
  const char* port_text = params.GetStringPtr("listeningport");
  if (port_text && (!*port_text || ValidatePortSetting(port_text) != 0))
    return Fail(result, "'listeningport' value is invalid");
  const char* name = params.GetStringPtr("devicename");
  if (name && !*name) return Fail(result, "'devicename' value is invalid");
  if (name) manager->SetDeviceName(name);
  if (port_text) {
    int64_t port = 0;
    StrToInt64(port_text, &port);
    g_main_settings.bind_port.store(static_cast<int32_t>(port), std::memory_order_relaxed);
  }
  if (const char* text = params.GetStringPtr("dlrate")) {
    const std::optional<int32_t> rate = ReadRate(text);
    if (!rate) return Fail(result, "'dlrate' value is invalid");
    manager->GetSpeedScheduler().SetGlobalDownloadLimit(*rate);
  }
  if (const char* text = params.GetStringPtr("ulrate")) {
    const std::optional<int32_t> rate = ReadRate(text);
    if (!rate) return Fail(result, "'ulrate' value is invalid");
    manager->GetSpeedScheduler().SetGlobalUploadLimit(*rate);
  }
  if (const char* text = params.GetStringPtr("portmapping")) StoreFlag(g_main_settings.upnp, text);
  if (const char* text = params.GetStringPtr("silent_update")) StoreFlag(g_main_settings.silent_auto_updates, text);
  if (const char* text = params.GetStringPtr("check_update")) VavoPlatformAPI::SetCheckForUpdates(StringToBool(text));
  if (const char* text = params.GetStringPtr("autostart")) VavoPlatformAPI::SetAutostart(StringToBool(text));
  if (const char* text = params.GetStringPtr("display_new_version"))
    StoreFlag(g_main_settings.display_new_version, text);
  // The switch is stored, and while it is on core events become user
  // notices for the interfaces (webui/vavo_user_notifications.h).
  if (const char* text = params.GetStringPtr("show_notifications")) {
    StoreFlag(g_main_settings.notify_complete, text);
    GetVavoUIListenerController().SetUserNotificationsEnabled(
        g_main_settings.notify_complete.load(std::memory_order_relaxed) != 0);
  }
  if (const char* text = params.GetStringPtr("show_copy_key")) StoreFlag(g_main_settings.show_copy_key, text);
  if (const char* text = params.GetStringPtr("debug_logging")) manager->SetDebugLogging(StringToBool(text));
  if (const char* text = params.GetStringPtr("defaultsynclevel")) {
    if (!SetDefaultSyncLevelFromText(manager->GetMasterFolderController(), text))
      return Fail(result, kInvalidSyncLevel);
  }
  if (const char* text = params.GetStringPtr("webui_localhost"))
    SetWebuiListenHost(StringToBool(text) ? "127.0.0.1" : "0.0.0.0");
  if (const char* text = params.GetStringPtr("webui_port")) {
    uint64_t port = 0;
    if (StrToUInt64(text, &port) == 0 && port >= 1 && port <= 65534) SetWebuiListenPort(static_cast<uint32_t>(port));
  }
  ApplyNetworkSettings(false, true);
  return kOk;
}

unsigned VavoJSApi::ApiDefaultSyncLevel(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  result.SetInt("value", manager->GetMasterFolderController().GetDefaultVavoLevel());
  return kOk;
}

unsigned VavoJSApi::ApiSetDefaultSyncLevel(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* text = params.GetStringPtr("synclevel");
  if (!text || *text == '\0') return Fail(result, "'synclevel' parameter is required");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  if (!SetDefaultSyncLevelFromText(manager->GetMasterFolderController(), text)) return Fail(result, kInvalidSyncLevel);
  ApplyNetworkSettings(false, true);
  return kOk;
}

unsigned VavoJSApi::ApiProxySettings(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  WriteProxySettings(*result.AddDict("value"));
  return kOk;
}

unsigned VavoJSApi::ApiSetProxySettings(const BencodedDict& params, BencodedDict&, VavoApiActionSource) {
  auto number_within = [&params](const char* key, uint64_t low, uint64_t high) -> std::optional<int32_t> {
    uint64_t number = 0;
    const char* text = params.GetStringPtr(key);
    if (!text || StrToUInt64(text, &number) != 0 || number < low || number > high) return std::nullopt;
    return static_cast<int32_t>(number);
  };
  {
    NetworkLockGuard lock;
    if (const std::optional<int32_t> type = number_within("type", 0, 4))
      g_proxy_settings.type.store(*type, std::memory_order_relaxed);
    if (const char* text = params.GetStringPtr("addr")) g_proxy_settings.proxy.Set(std::string(text));
    if (const std::optional<int32_t> port = number_within("port", 1, 65535))
      g_proxy_settings.port.store(*port, std::memory_order_relaxed);
    if (const char* text = params.GetStringPtr("need_auth")) StoreFlag(g_proxy_settings.auth, text);
    if (const char* text = params.GetStringPtr("username")) g_proxy_settings.username.Set(std::string(text));
    if (const char* text = params.GetStringPtr("password")) SetProxyPasswordFromUser(text);
    if (const char* text = params.GetStringPtr("proxy_resolve_hostnames")) StoreFlag(g_proxy_settings.resolve, text);
  }
  ApplyNetworkSettings(false, true);
  return kOk;
}

unsigned VavoJSApi::ApiLogPath(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  std::string name = GetLogFileName();
  if (name.empty()) name = kDefaultLogName;
  if (!IsAbsolutePath(name)) name = GetStorageFilePath(name).value_or(name);
  result.SetText("value", name);
  return kOk;
}

unsigned VavoJSApi::ApiCheckForUpdate(const BencodedDict&, BencodedDict&, VavoApiActionSource) {
  RequestUpdateCheck();
  return kOk;
}

unsigned VavoJSApi::ApiIsPortFree(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* tcp = params.GetStringPtr("tcp");
  if (!tcp) return Fail(result, "TCP/UDP is not specified");
  const char* interface = params.GetStringPtr("interface");
  if (!interface) return Fail(result, "Interface is not specified");
  const char* port_text = params.GetStringPtr("port");
  if (!port_text) return Fail(result, "Port is not specified");
  uint64_t port = 0;
  if (StrToUInt64(port_text, &port) != 0) return Fail(result, "'port' parameter value is invalid");

  const std::string text = std::string(interface) + ":" + std::to_string(static_cast<uint32_t>(port));
  bool parsed = false;
  const SockAddr address = SockAddr::Parse(text.c_str(), &parsed);
  result.SetBool("value", parsed && CanBind(address, StringToBool(tcp)));
  return kOk;
}

unsigned VavoJSApi::ApiSetScheduler(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* enabled = params.GetStringPtr("enabled");
  const char* rules = params.GetStringPtr("rules");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  SpeedScheduler& scheduler = manager->GetSpeedScheduler();
  if (rules && (!enabled || StringToBool(enabled))) {
    // A text that is not a JSON list leaves the schedule as it is; a list
    // that is not a table of rules is refused and leaves it too.
    const std::unique_ptr<BencJson> json = BencJson::FromText(rules);
    if (const BencodedList* list = json->Root().GetListConst(0)) {
      if (!SpeedScheduler::IsRuleList(*list)) return Fail(result, "'rules' value is invalid");
      scheduler.SetRules(*list);
    }
  } else {
    scheduler.Disable();
  }
  return kOk;
}

unsigned VavoJSApi::ApiAdvancedSettings(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  BencodedList* list = result.AddList("value");
  for (GlobalSettingId id : AdvancedSettings::Instance().readable_ids()) {
    BencodedDict* out = list->AddDict();
    out->SetTextCStr("name", GetSettingEntry(id)->name);
    WriteGlobalAdvancedSetting(id, *out, /*with_type=*/true);
  }

  VavoManager* manager = GetVavoManager();
  if (!manager) return kOk;
  ForEachTypedAdvancedSetting(
      *manager->GetRunContext()->settings(),
      [list](const TransferSettings::BaseVal& current, const TransferSettings::BaseVal& fallback) {
        BencodedDict* out = list->AddDict();
        out->SetText("name", current.name());
        WriteTypedAdvancedSetting(current, fallback, *out, /*with_type=*/true);
      });
  return kOk;
}

unsigned VavoJSApi::ApiSetAdvancedSettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  bool succeeded = false;
  bool restart_network = false;
  {
    // The registry and the store's values (with their listeners) change
    // under the core lock; the script bridge calls from the host's thread
    // without it.
    CoreLock lock;
    VavoManager* manager = GetVavoManager();
    // A place a folder or a received file would go must pass the folder
    // path rules, before anything changes.
    const std::optional<BencodedDict> checked =
        manager ? CheckStoragePathSettings(*manager, params) : std::optional<BencodedDict>(params);
    if (!checked) return Fail(result, kFailedToSetProperty);
    // Only this request's change is applied: what an earlier request or
    // vavo.conf queued is not set again over newer values.
    AdvancedSettings& registry = AdvancedSettings::Instance();
    registry.Clear();
    succeeded = QueueGlobalAdvancedSetting(*checked, registry);
    if (manager) {
      const std::shared_ptr<TransferSettings>& global = manager->GetRunContext()->settings();
      for (size_t id = 0; id < TransferSettings::kSettingCount; ++id) {
        const TransferSettings::BaseVal* current = global->Lookup(id);
        if (!current) continue;
        const char* text = checked->GetStringPtr(current->name().c_str());
        if (!text) continue;
        if (current->class_mask() & kStoreClassConnection) restart_network = true;
        // Read-only is the one refusal; a text the kind cannot read leaves
        // the value as it was.
        succeeded = !current->read_only();
        global->SetString(id, text);
      }
    }
    // A change from the web UI stays changeable: only vavo.conf's values
    // are configured (read-only).
    registry.Apply(AdvancedSettings::Mark::kChangeable);
    registry.Clear();
  }
  if (!succeeded) return Fail(result, kFailedToSetProperty);
  SaveSettings();
  ApplyNetworkSettings(restart_network, true);
  return kOk;
}

}  // namespace zuza
