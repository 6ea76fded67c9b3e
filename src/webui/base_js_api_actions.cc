// The actions every action set shares: the device, the program and its
// state, the global pause, the event history, the speed schedule, a few user
// interface conveniences and the request to quit.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/address_text.h"
#include "base/log.h"
#include "base/number_text.h"
#include "base/strfmt.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "config/vavo_config.h"
#include "core/core_state.h"
#include "entries/vavo_file_entry.h"
#include "feedback/base_feedback.h"
#include "feedback/feedback_controller.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files/file_ops.h"
#include "files_controller/vavo_files_controller.h"
#include "history/vavo_log_controller.h"
#include "identity/folder_key.h"
#include "invites/slave_invite.h"
#include "manager/load_progress.h"
#include "manager/pause_reasons.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_folder_info.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/os_info_posix.h"
#include "platform/util_posix.h"
#include "program_version.h"
#include "resources/system_resources.h"
#include "settings/network_settings.h"
#include "settings/setting_ops.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/vavo_folder.h"
#include "webui/base_js_api.h"
#include "webui/core_action.h"
#include "webui/folder_description.h"

namespace zuza {

namespace {

// "sleep" holds the calling thread (for the web UI the core message thread,
// with the core lock) for the time asked: it is bounded.
constexpr uint64_t kMaxSleepMs = 10000;

// The log category of lines the browser's scripts send.
constexpr uint32_t kLogUserInterface = 0x200;

// The history's numbers: a text that is not wholly a number still counts
// with a positive leading number ("12abc" reads as 12).
std::optional<int64_t> ReadHistoryNumber(const char* text) {
  if (!text) return 0;
  int64_t value = 0;
  if (StrToInt64(text, &value) == 0) return value;
  errno = 0;
  const long long leading = strtoll(text, nullptr, 0);
  if (errno == 0 && leading > 0) return leading;
  return std::nullopt;
}

// The folders of this device in list order, less those kept off every list.
void AddLocalFolders(VavoManager& manager, BencodedList& folders) {
  for (BaseTransfer* transfer : manager.GetSyncFolders()) {
    if (transfer->IsHidden()) continue;
    BencodedDict* out = folders.AddDict();
    BuildFolderDescription(*transfer, *out);
    out->SetText("folderid", std::to_string(transfer->GetId()));
    out->SetBool("is_local", transfer->IsLocalVavo());
    out->SetText("path", transfer->GetPath());
    out->SetText("name", transfer->GetName());
    const VavoFolder* folder = dynamic_cast<const VavoFolder*>(transfer);
    out->SetInt64("last_modified", folder ? folder->GetLastModified() : 0);
    out->SetText("archive", folder ? folder->GetArchivePath() : std::string());
    VavoFilesController::FileCount archive;
    if (const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController())
      archive = files->GetArchiveStats();
    out->SetInt64("archive_files", archive.count);
    out->SetInt64("archive_size", static_cast<int64_t>(archive.bytes));
    out->SetInt64("available_space", GetFreeDiskSpace(transfer->GetPath().c_str()).value_or(0));
    out->SetInt("synclevel", folder && folder->IsSelective() ? 1 : 2);
    out->SetInt("transferpriority", transfer->GetPriority());
    if (const SlaveInvite* request = folder ? folder->GetJoiningInvite().get() : nullptr)
      out->AddDict("keyrequest")->SetInt("status", request->GetState());
    if (const std::shared_ptr<FolderKey>& key = transfer->GetKey(); key && !key->GetKeyId().empty())
      out->SetBool("ismanaged", key->IsManaged());
  }
}

// The entries of the my-devices folder list that are not removed and have
// no folder here, at sync level 0. An entry's key, once it has one, gives
// its kind and, for a secret-based key, the secret block.
void AddMyDevicesOnlyFolders(const MasterFolderController& controller, BencodedList& folders) {
  for (const VavoMasterFolder::FolderInfo* info : controller.GetDisconnectedFolderInfos()) {
    BencodedDict* out = folders.AddDict();
    out->SetText("folderid", std::to_string(info->GetId()));
    out->SetText("name", info->GetName());
    out->SetInt64("date_added", info->GetCreateTime());
    out->SetInt("synclevel", 0);
    if (const std::shared_ptr<FolderKey>& key = info->GetKey(); key && !key->GetKeyId().empty()) {
      out->SetBool("ismanaged", key->IsManaged());
      AddKeySecretDescription(*key, *out);
    }
  }
}

}  // namespace

unsigned BaseJSApi::ApiGetSystemInfo(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  BencodedDict* value = result.AddDict("value");
  value->SetText("os", VavoPlatformAPI::GetOSName());
  value->SetText("language", VavoPlatformAPI::GetSystemLanguage());
  value->SetText("username", VavoPlatformAPI::GetSystemUserName());
  value->SetText("hostname", VavoPlatformAPI::GetComputerName());
  value->SetText("vendor", g_main_settings.vendor.Get().value_or(""));
  value->SetBool("is_server", OSInfo().is_server);
  value->SetInt("cc", g_main_settings.campaign_code.load(std::memory_order_relaxed));
  return kOk;
}

unsigned BaseJSApi::ApiVersion(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetText("value", std::to_string(ZUZA_VERSION_MAJOR) + "." + std::to_string(ZUZA_VERSION_MINOR) + "." +
                              std::to_string(ZUZA_VERSION_PATCH) + " (" + std::to_string(ZUZA_BUILD_NUMBER) + ")");
  return kOk;
}

unsigned BaseJSApi::ApiGetAppInfo(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  BencodedDict* value = result.AddDict("value");
  value->SetBool("placeholders_enabled", !VavoPlatformAPI::PlaceholdersUnavailable());
  value->SetInt64("install", GetStartTime());
  value->SetInt("branding", 0);
  return kOk;
}

unsigned BaseJSApi::ApiPause(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BencodedDict* value = result.AddDict("value");
  BencodedList* sources = value->AddList("sources");
  for (int32_t source : manager->GetPauseSources().GetSources()) sources->AppendInt(source);
  value->SetBool("allowed", manager->GetRunContext()->settings()->Get<bool>(kAllowPauseFromUi));
  return kOk;
}

unsigned BaseJSApi::ApiSetPause(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* text = params.GetStringPtr("value");
  if (!text) return Fail(result, kValueRequired);
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  if (StringToBool(text)) {
    manager->Pause(SuspendState::Source::kUser, 0);
  } else {
    manager->SetResumed(SuspendState::Source::kUser);
  }
  return kOk;
}

unsigned BaseJSApi::ApiGetSyncFolders(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BencodedList* folders = result.AddList("folders");
  if (IsManagerStateLoaded()) AddLocalFolders(*manager, *folders);
  // The owner's folders that have none here come from the my-devices list
  // alone, so they are listed whether or not this device's state is loaded.
  AddMyDevicesOnlyFolders(manager->GetMasterFolderController(), *folders);
  return kOk;
}

unsigned BaseJSApi::ApiGetStatuses(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  // The registry mutex rather than the core lock: a status poll never waits
  // for the core thread's work.
  CoreAction core(*this, result, RegistryMutex());
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BencodedDict* value = result.AddDict("value");
  const bool initialized = IsManagerStateLoaded();
  value->SetBool("loading", !initialized);
  const SystemResources* resources = manager->GetSystemResources();
  value->SetInt64("cpu", resources ? resources->GetSystemCpuPercent() : 0);
  if (initialized) {
    BencodedDict* speed = value->AddDict("speed");
    speed->SetInt64("upspeed", manager->GetUploadSpeed());
    speed->SetInt64("downspeed", manager->GetDownloadSpeed());
    value->SetInt64("errors", static_cast<int64_t>(manager->GetCoreState().GetActiveErrorCount()));
    value->SetInt64("warnings", static_cast<int64_t>(manager->GetCoreState().GetActiveWarningCount()));
  } else {
    const LoadProgress& load = manager->GetLoadProgress();
    BencodedDict* progress = value->AddDict("progress");
    progress->SetInt64("total", load.GetExpected());
    progress->SetInt64("loaded", load.GetLoaded());
    progress->SetInt64("entries_total", load.GetTotalEntries());
    progress->SetInt64("entries_loaded", load.GetFilesLoaded());
    progress->SetInt64("entries_current", load.GetFilesLoaded());
    progress->SetInt64("avg_speed", load.GetFilesPerSecond());
  }
  return kOk;
}

unsigned BaseJSApi::ApiSettings(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  auto on = [](const SettingByte& setting) { return setting.load(std::memory_order_relaxed) != 0; };
  BencodedDict* value = result.AddDict("value");
  value->SetText("devicename", manager->GetDeviceName());
  value->SetInt("listeningport", g_main_settings.bind_port.load(std::memory_order_relaxed));
  value->SetBool("portmapping", on(g_main_settings.upnp));
  value->SetInt("dlrate", g_main_settings.max_dl_rate.load(std::memory_order_relaxed));
  value->SetInt("ulrate", g_main_settings.max_ul_rate.load(std::memory_order_relaxed));
  value->SetBool("check_update", VavoPlatformAPI::GetCheckForUpdates());
  value->SetBool("silent_update", on(g_main_settings.silent_auto_updates));
  value->SetBool("autostart", false);
  value->SetBool("show_notifications", on(g_main_settings.notify_complete));
  value->SetBool("display_new_version", on(g_main_settings.display_new_version));
  value->SetBool("show_copy_key", on(g_main_settings.show_copy_key));
  value->SetBool("debug_logging", manager->IsDebugLoggingEnabled());
  value->SetInt("defaultsynclevel", manager->GetMasterFolderController().GetDefaultVavoLevel());
  const VavoConfig* config = manager->GetConfig().get();
  value->SetBool("webui_config", config && config->webui_listen_given);
  value->SetBool("userpass_config", config && config->webui_credentials_given);
  value->SetBool("folders_storage_path_config", IsSettingReadOnly("folders_storage_path"));
  value->SetBool("files_default_path_config", IsSettingReadOnly("files_default_path"));
  value->SetBool("listeningport_config", config && config->listening_port > 0);
  std::string listen;
  {
    NetworkLockGuard network_lock;
    listen = g_webui_settings.listen.Get().value_or("");
  }
  const HostAndPort address = ParseHostAndPort(listen);
  value->SetBool("webui_localhost", address.host == "127.0.0.1");
  value->SetInt64("webui_port", address.port);
  value->SetInt64("history_max_events", manager->GetRunContext()->settings()->Get<int32_t>(kHistoryMaxEvents));
  return kOk;
}

unsigned BaseJSApi::ApiOsType(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetText("value", VavoPlatformAPI::GetOSName());
  return kOk;
}

unsigned BaseJSApi::ApiHistory(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  VavoLogController::Window window;
  struct Number {
    const char* key;
    int64_t* target;
    const char* error;
  };
  for (const Number& number : {Number{"start", &window.start, "'start' value is invalid"},
                               Number{"startid", &window.start_id, "'startid' value is invalid"},
                               Number{"length", &window.length, "'length' value is invalid"}}) {
    const std::optional<int64_t> read = ReadHistoryNumber(params.GetStringPtr(number.key));
    if (!read) return Fail(result, number.error);
    *number.target = *read;
  }
  uint64_t order = 0;
  if (const char* text = params.GetStringPtr("order"); text && (StrToUInt64(text, &order) != 0 || order > 1))
    return Fail(result, "'order' value is invalid");
  window.oldest_first = order == 1;

  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BencodedList* events = result.AddList("value");
  manager->GetHistory().ForEachEventInWindow(
      window, [events](const VavoLogEvent& event) { event.ToDict(*events->AddDict(), true); });
  return kOk;
}

unsigned BaseJSApi::ApiLocalStorage(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetText("value", g_main_settings.webui_local_storage.Get().value_or(""));
  return kOk;
}

unsigned BaseJSApi::ApiSetLocalStorage(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const std::string text = params.GetString("value");
  if (text.empty()) return Fail(result, kValueRequired);
  g_main_settings.webui_local_storage.Set(text);
  ApplyNetworkSettings(false, true);
  return kOk;
}

unsigned BaseJSApi::ApiLog(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* text = params.GetStringPtr("value");
  if (!text) return Fail(result, kValueRequired);
  LogMasked(kLogUserInterface, "JS: %s", text);
  return kOk;
}

unsigned BaseJSApi::ApiDebugMode(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetBool("value", IsWebuiDebugMode());
  return kOk;
}

unsigned BaseJSApi::ApiSetDebugMode(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* text = params.GetStringPtr("value");
  if (!text) return Fail(result, kValueRequired);
  SetWebuiDebugMode(StringToBool(text));
  return kOk;
}

unsigned BaseJSApi::ApiSleep(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* text = params.GetStringPtr("time");
  if (!text) return Fail(result, "'time' parameter is required");
  uint64_t ms = 0;
  if (StrToUInt64(text, &ms) != 0 || ms > kMaxSleepMs) return Fail(result, "'time' parameter value is invalid");
  SleepMs(static_cast<uint32_t>(ms));
  return kOk;
}

unsigned BaseJSApi::ApiGetWebuiContext(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetText("context", GetWebUIContext());
  return kOk;
}

unsigned BaseJSApi::ApiGetDriveInfo(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  const std::string path = params.GetString("path");
  // As the directory browser: a drive is described only for a path the
  // folder path rules let the user browse.
  if (!manager->ValidateFolderPath(path, FolderPathPurpose::kBrowse)) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_RESTRICTED_AREA);
    return kOk;
  }
  const SystemResources* resources = manager->GetSystemResources();
  result.SetInt64("total", resources ? static_cast<int64_t>(resources->GetDiskCapacityForPath(path)) : 0);
  result.SetInt64("free", resources ? static_cast<int64_t>(resources->GetDiskFreeForPath(path)) : 0);
  return kOk;
}

unsigned BaseJSApi::ApiGetFilesList(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  uint64_t folder_id = 0;
  if (const char* text = params.GetStringPtr("folderid"); text && *text && StrToUInt64(text, &folder_id) != 0)
    return Fail(result, "'folderid' parameter must be a number");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BaseTransfer* folder = manager->FindFolderById(folder_id);
  if (!folder) return Fail(result, "No folder with such id");
  const std::shared_ptr<VavoFilesController>& files = folder->GetFilesController();
  const VavoNode* node = files ? files->GetTree().FindNode(params.GetString("path")) : nullptr;
  if (!node) return Fail(result, "Node for specified path does not exist");

  BencodedDict* value = result.AddDict("value");
  value->SetText("requestid", params.GetString("requestid"));
  value->SetInt64("totalsize", node->GetChildren().GetCount());
  BencodedList* list = value->AddList("files");
  for (const auto* child : node->GetChildren()) {
    const VavoFileEntry* entry = child->GetData();
    if (!entry || !entry->IsCreated(true)) continue;
    BencodedDict* out = list->AddDict();
    out->SetText("name", entry->GetName());
    out->SetInt("type", static_cast<int32_t>(entry->type));
    out->SetBool("selectedfordownload", entry->IsSelectedForDownload());
    out->SetInt64("size", entry->size);
    out->SetInt("id", entry->serial);
    if (entry->IsFileOrStream() && entry->size != 0) {
      const double done = entry->total_pieces == 0
                              ? 0.0
                              : std::min(1.0, static_cast<double>(entry->have_pieces) / entry->total_pieces);
      out->SetText("progress", FormatString("%.2f", done));
    }
  }
  return kOk;
}

unsigned BaseJSApi::ApiGetScheduler(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  SpeedScheduler& scheduler = manager->GetSpeedScheduler();
  result.SetBool("enabled", scheduler.IsEnabled());
  scheduler.GetRules(*result.AddDict("value")->AddList("rules"));
  return kOk;
}

unsigned BaseJSApi::ApiShutdown(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  // A forced quit ("force" false) asks nothing of the core.
  if (const char* force = params.GetStringPtr("force"); !force || StringToBool(force)) {
    CoreAction core(*this, result);
    if (core.Failed()) return kFailed;
    // The report being sent stops first: its temporary archives go.
    VavoManager* manager = core.Manager();
    if (FeedbackController* feedback = manager ? manager->GetFeedbackController() : nullptr) {
      if (const std::shared_ptr<BaseFeedback> active = feedback->GetActiveFeedback()) active->Cancel();
    }
  }
  if (VavoManager* manager = GetVavoManager()) manager->RequestQuit(0, "");
  return kOk;
}

}  // namespace zuza
