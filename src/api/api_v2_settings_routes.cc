#include "api/api_v2_settings_routes.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_param_readers.h"
#include "api/api_reply.h"
#include "api/api_v2.h"
#include "api/vavo_api.h"
#include "base/diagnostic_flags.h"
#include "base/log.h"
#include "base/sockaddr.h"
#include "base/string_parse.h"
#include "codec/benc_entity.h"
#include "core/run_context.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "netconfig/network_lock.h"
#include "platform/vavo_error.h"
#include "settings/advanced_settings.h"
#include "settings/network_settings.h"
#include "settings/setting_ops.h"
#include "settings/setting_validators.h"
#include "settings/settings_file.h"
#include "settings/settings_transaction.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "settings/typed_val.h"
#include "webui/advanced_settings_listing.h"
#include "webui/vavo_js_api.h"
#include "webui/vavo_ui_listener_controller.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 13> kClientSettingsParameters = {
    "autostart",     "check_update",        "debugmode",     "debug_logging",
    "devicename",    "display_new_version", "dlrate",        "foldersstoragepath",
    "listeningport", "portmapping",         "show_copy_key", "show_notifications",
    "ulrate"};
constexpr std::array<std::string_view, 7> kProxyParameters = {
    "addr", "need_auth", "password", "proxy_resolve_hostnames", "port", "type", "username"};

// The global limits are 32-bit: a larger rate is refused rather than cut.
bool IsRate(int64_t rate) {
  return rate >= 0 && rate <= std::numeric_limits<int32_t>::max();
}

bool IsProxyType(int64_t type) {
  return static_cast<uint64_t>(type) <= 4;
}

bool IsProxyPort(int64_t port) {
  return port >= 1 && port <= 65535;
}

bool IsOn(const SettingByte& setting) {
  return setting.load(std::memory_order_relaxed) != 0;
}

void StoreFlag(SettingByte& setting, bool on) {
  setting.store(on ? 1 : 0, std::memory_order_relaxed);
}

void FillClientSettings(const VavoManager& manager, BencodedDict& out) {
  out.SetText("devicename", manager.GetDeviceName());
  out.SetInt("listeningport", g_main_settings.actual_bind_port.load(std::memory_order_relaxed));
  out.SetBool("portmapping", IsOn(g_main_settings.upnp));
  out.SetInt("dlrate", g_main_settings.max_dl_rate.load(std::memory_order_relaxed));
  out.SetInt("ulrate", g_main_settings.max_ul_rate.load(std::memory_order_relaxed));
  out.SetBool("check_update", IsOn(g_main_settings.check_update));
  out.SetBool("autostart", false);
  out.SetBool("show_notifications", IsOn(g_main_settings.notify_complete));
  out.SetBool("display_new_version", IsOn(g_main_settings.display_new_version));
  out.SetBool("show_copy_key", IsOn(g_main_settings.show_copy_key));
  out.SetBool("debug_logging", manager.IsDebugLoggingEnabled());
  out.SetBool("debugmode", DebugModeFlag.load());
  out.SetText("defaultfolderpath", manager.GetDefaultFolderPath(false));
  out.SetText("foldersstoragepath", manager.GetMasterFolderController().GetFoldersStoragePath());
}

const char* ProxyTypeName(int32_t type) {
  static constexpr std::array<const char*, 5> kNames = {"none", "socks4", "socks5", "https", "http"};
  return type >= 0 && static_cast<size_t>(type) < kNames.size() ? kNames[static_cast<size_t>(type)]
                                                                : "unknown";
}

void FillProxySettings(BencodedDict& out) {
  WriteProxySettings(out);
  out.SetTextCStr("typename", ProxyTypeName(out.GetInt("type")));
}

// The text a setting is given for a parameter's value: a text as it is, a
// number in decimal, a boolean as "true" or "false"; none for a list or a
// dictionary, which no setting takes.
std::optional<std::string> ValueAsSettingText(const BencEntity& value) {
  size_t length = 0;
  if (const char* text = value.GetStringPtr(&length)) return std::string(text, length);
  switch (value.type()) {
    case kBencInt:
    case kBencInt64:
      return std::to_string(value.GetInt64());
    case kBencBool:
      return value.GetBool() ? "true" : "false";
    default:
      return std::nullopt;
  }
}

// A typed setting's value under its name in its own kind, numbers as
// numbers; kinds without such a form are left out.
class ReadBack final : public TransferSettings::IVisitor {
 public:
  explicit ReadBack(BencodedDict& out) : out_(out) {}

  void Visit(const TransferSettings::TypedVal<std::string>& value) override {
    out_.SetText(value.name().c_str(), value.Get());
  }
  void Visit(const TransferSettings::TypedVal<bool>& value) override {
    out_.SetBool(value.name().c_str(), value.Get());
  }
  void Visit(const TransferSettings::TypedVal<int32_t>& value) override {
    out_.SetInt(value.name().c_str(), value.Get());
  }
  void Visit(const TransferSettings::TypedVal<double>&) override {}
  void Visit(const TransferSettings::TypedVal<TransferSettings::TextList>&) override {}
  void Visit(const TransferSettings::TypedVal<TransferSettings::Duration>&) override {}

 private:
  BencodedDict& out_;
};

// A descriptor setting's value under its name in its own type.
void WriteGlobalValue(GlobalSettingId id, BencodedDict& out) {
  const char* name = GetSettingEntry(id)->name;
  const std::string text = GetSettingValueText(id).value_or("");
  int64_t number = 0;
  switch (GetSettingType(id)) {
    case kSettingText:
    case kSettingCText:
      out.SetText(name, text);
      return;
    case kSettingBool:
      out.SetBool(name, GetSettingBool(id) == 1);
      return;
    case kSettingInt32:
    case kSettingInt64:
      StrToInt64(text.c_str(), &number);
      out.SetInt64(name, number);
      return;
    default:
      LOG_ASSERT(!"an advanced setting of a type without a JSON form");
  }
}

const char* DescribeVerdict(SettingRecordStatus status) {
  switch (status) {
    case SettingRecordStatus::kAcceptable:
      return "acceptable";
    case SettingRecordStatus::kUnrecognized:
      return "unrecognized";
    case SettingRecordStatus::kReadOnly:
      return "read-only";
    case SettingRecordStatus::kDuplicate:
      return "duplicate";
    case SettingRecordStatus::kDomainError:
      return "domain error";
    case SettingRecordStatus::kRangeError:
      return "range error";
    default:
      return "other error";
  }
}

// The names of the advanced descriptor settings in table order, which a
// PATCH naming none of the settings is told to name. Made at the first use
// and kept until exit.
std::span<const std::string_view> AdvancedSettingNames() {
  static const auto* const names = [] {
    auto* list = new std::vector<std::string_view>();
    for (GlobalSettingId id : AdvancedSettings::Instance().readable_ids())
      list->emplace_back(GetSettingEntry(id)->name);
    return list;
  }();
  return *names;
}

struct TypedChange {
  size_t id;
  std::string text;
};

struct GlobalChange {
  GlobalSettingId id;
  std::string text;
};

int32_t ReplyClientSettings(const BencodedDict& /*params*/, BencodedDict& reply) {
  FillClientSettings(*GetVavoManager(), VavoDevApiV2::ReplyData(reply));
  return 200;
}

int32_t ChangeClientSettings(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, VavoDevApiV2::IsPut(params));
  const std::optional<std::string> device_name = read.String("devicename");
  const std::optional<int64_t> port = read.Int("listeningport", &IsValidListeningPort);
  const std::optional<int64_t> download_rate = read.Int("dlrate", &IsRate);
  const std::optional<int64_t> upload_rate = read.Int("ulrate", &IsRate);
  const std::optional<bool> port_mapping = read.Bool("portmapping");
  const std::optional<bool> check_update = read.Bool("check_update");
  const std::optional<bool> display_new_version = read.Bool("display_new_version");
  const std::optional<bool> show_notifications = read.Bool("show_notifications");
  const std::optional<bool> show_copy_key = read.Bool("show_copy_key");
  const std::optional<bool> debug_logging = read.Bool("debug_logging");
  const std::optional<std::string> storage_path = read.String("foldersstoragepath");
  const std::optional<bool> debug_mode = read.Bool("debugmode");
  if (read.result() != 0) return read.result();

  VavoManager& manager = *GetVavoManager();
  if (storage_path) {
    std::string stored;
    if (const VAVO_ERROR code = SetFoldersStoragePathFromUser(manager, *storage_path, &stored);
        code != VAVO_ERROR::SE_NO_ERROR) {
      SetApiVavoError(code, reply);
      return 400;
    }
  }
  if (debug_mode) DebugModeFlag.store(*debug_mode);
  if (device_name) manager.SetDeviceName(*device_name);
  if (port) g_main_settings.bind_port.store(static_cast<int32_t>(*port), std::memory_order_relaxed);
  SpeedScheduler& scheduler = manager.GetSpeedScheduler();
  // The scheduler takes -1 for "no limit", the settings 0.
  if (download_rate) {
    const auto rate = static_cast<int32_t>(*download_rate);
    g_main_settings.max_dl_rate.store(rate, std::memory_order_relaxed);
    scheduler.SetGlobalDownloadLimit(rate == 0 ? -1 : rate);
  }
  if (upload_rate) {
    const auto rate = static_cast<int32_t>(*upload_rate);
    g_main_settings.max_ul_rate.store(rate, std::memory_order_relaxed);
    scheduler.SetGlobalUploadLimit(rate == 0 ? -1 : rate);
  }
  if (port_mapping) StoreFlag(g_main_settings.upnp, *port_mapping);
  if (check_update) StoreFlag(g_main_settings.check_update, *check_update);
  if (display_new_version) StoreFlag(g_main_settings.display_new_version, *display_new_version);
  if (show_notifications) {
    StoreFlag(g_main_settings.notify_complete, *show_notifications);
    GetVavoUIListenerController().SetUserNotificationsEnabled(*show_notifications);
  }
  if (show_copy_key) StoreFlag(g_main_settings.show_copy_key, *show_copy_key);
  if (debug_logging) manager.SetDebugLogging(*debug_logging);
  ApplyNetworkSettings(false, true);
  FillClientSettings(manager, VavoDevApiV2::ReplyData(reply));
  return 200;
}

int32_t ReplyProxySettings(const BencodedDict& /*params*/, BencodedDict& reply) {
  FillProxySettings(VavoDevApiV2::ReplyData(reply));
  return 200;
}

int32_t ChangeProxySettings(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, VavoDevApiV2::IsPut(params));
  const std::optional<int64_t> type = read.Int("type", &IsProxyType);
  const std::optional<std::string> address = read.String("addr");
  const std::optional<int64_t> port = read.Int("port", &IsProxyPort);
  const std::optional<bool> need_auth = read.Bool("need_auth");
  const std::optional<std::string> username = read.String("username");
  const std::optional<std::string> password = read.String("password");
  const std::optional<bool> resolve = read.Bool("proxy_resolve_hostnames");
  if (read.result() != 0) return read.result();
  {
    NetworkLockGuard lock;
    if (type) g_proxy_settings.type.store(static_cast<int32_t>(*type), std::memory_order_relaxed);
    if (address) g_proxy_settings.proxy.Set(*address);
    if (port) g_proxy_settings.port.store(static_cast<int32_t>(*port), std::memory_order_relaxed);
    if (need_auth) StoreFlag(g_proxy_settings.auth, *need_auth);
    if (username) g_proxy_settings.username.Set(*username);
    if (password) SetProxyPasswordFromUser(*password);
    if (resolve) StoreFlag(g_proxy_settings.resolve, *resolve);
  }
  ApplyNetworkSettings(false, true);
  FillProxySettings(VavoDevApiV2::ReplyData(reply));
  return 200;
}

int32_t ReplyAdvancedSettings(const BencodedDict& params, BencodedDict& reply) {
  // The {pname} of the path; its reading errors name the property.
  std::string filter;
  const ApiParamRead filter_read = ReadStringParam("#pname", params, filter);
  int32_t result = 0;
  VavoDevApiV2::CheckParamResult("propertyName", filter_read, /*required=*/false, result, reply);
  if (result != 0) return result;

  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  for (GlobalSettingId id : AdvancedSettings::Instance().readable_ids()) {
    const char* name = GetSettingEntry(id)->name;
    if (filter_read == ApiParamRead::kOk && filter != name) continue;
    WriteGlobalAdvancedSetting(id, *data.AddDict(name), /*with_type=*/false);
  }
  // The name filter is the descriptor settings' only: every typed one
  // is listed.
  ForEachTypedAdvancedSetting(
      *GetVavoManager()->GetRunContext()->settings(),
      [&data](const TransferSettings::BaseVal& current, const TransferSettings::BaseVal& fallback) {
        WriteTypedAdvancedSetting(current, fallback, *data.AddDict(current.name().c_str()),
                                  /*with_type=*/false);
      });
  return 200;
}

int32_t ChangeAdvancedSettings(const BencodedDict& params, BencodedDict& reply) {
  BencodedDict& data = *reply.AddDict("data");
  TransferSettings& global = *GetVavoManager()->GetRunContext()->settings();

  // Every value is read before anything changes: a value no setting
  // takes as text changes nothing.
  std::vector<TypedChange> typed;
  for (size_t id = 0; id < TransferSettings::kSettingCount; ++id) {
    const TransferSettings::BaseVal* current = global.Lookup(id);
    const BencEntity* value = current ? params.Find(current->name()) : nullptr;
    if (!value) continue;
    std::optional<std::string> text = ValueAsSettingText(*value);
    if (!text) return ReplyInvalidValue(current->name(), reply);
    typed.push_back({id, std::move(*text)});
  }
  std::vector<GlobalChange> changes;
  for (GlobalSettingId id : AdvancedSettings::Instance().readable_ids()) {
    const char* name = GetSettingEntry(id)->name;
    const BencEntity* value = params.Find(name);
    if (!value) continue;
    std::optional<std::string> text = ValueAsSettingText(*value);
    if (!text) return ReplyInvalidValue(name, reply);
    changes.push_back({id, std::move(*text)});
  }

  // The typed settings change at once, whatever becomes of the rest.
  bool restart_network = false;
  for (const TypedChange& change : typed) {
    global.SetString(change.id, change.text.c_str());
    const TransferSettings::BaseVal* value = global.Lookup(change.id);
    ReadBack read_back(data);
    value->Accept(read_back);
    if (value->class_mask() & kStoreClassConnection) restart_network = true;
  }

  if (!changes.empty()) {
    const std::unique_ptr<SettingsTransaction> transaction =
        SettingsTransaction::Create(SettingsTransaction::Kind::kTransactional, /*restricted=*/false);
    for (const GlobalChange& change : changes)
      transaction->AddSetting(GetSettingEntry(change.id)->name, change.text);
    SockAddr any;
    any.InitAny(kPreferIPv6);
    if (transaction->Validate(any) != SettingsTransaction::State::kAccepted) {
      BencodedDict verdicts;
      for (size_t i = 0; i < transaction->record_count(); ++i) {
        const SettingRecord& record = transaction->record(i);
        verdicts.SetTextCStr(record.name().c_str(), DescribeVerdict(record.status()));
      }
      SetApiError(static_cast<int32_t>(VAVO_ERROR::SE_INVALID_PARAMETER_VALUE), verdicts.ToJson(), reply);
      return 400;
    }
    transaction->Commit();
    ApplyNetworkSettings(restart_network, true);
    for (const GlobalChange& change : changes) WriteGlobalValue(change.id, data);
    VavoDevApiV2::SetSuccess(reply);
    return 200;
  }
  if (typed.empty()) return ReplyMissingParameters(AdvancedSettingNames(), reply);
  SaveSettings();
  ApplyNetworkSettings(restart_network, true);
  VavoDevApiV2::SetSuccess(reply);
  return 200;
}

}  // namespace

ZUZA_API_V2_ROUTE(getClientSettings, VavoDevApiV2::kNoParameters, &ReplyClientSettings)

ZUZA_API_V2_ROUTE(updateClientSettings, kClientSettingsParameters, &ChangeClientSettings)

ZUZA_API_V2_ROUTE(getClientSettingsProxy, VavoDevApiV2::kNoParameters, &ReplyProxySettings)

ZUZA_API_V2_ROUTE(updateClientSettingsProxy, kProxyParameters, &ChangeProxySettings)

int32_t getClientSettingsAdvanced(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                                  std::string& content_type, std::string& body,
                                  VavoApiConnection* /*connection*/) {
  return VavoDevApiV2::HandleUnchecked("getClientSettingsAdvanced", params, content_type, body,
                                       &ReplyAdvancedSettings);
}

int32_t updateClientSettingsAdvanced(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                                     std::string& content_type, std::string& body,
                                     VavoApiConnection* /*connection*/) {
  return VavoDevApiV2::HandleUnchecked("updateClientSettingsAdvanced", params, content_type, body,
                                       &ChangeAdvancedSettings);
}

}  // namespace zuza
