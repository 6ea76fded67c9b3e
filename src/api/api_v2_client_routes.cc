#include "api/api_v2_client_routes.h"

#include <array>
#include <optional>
#include <string_view>

#include "api/api_reply.h"
#include "api/api_router.h"
#include "api/api_v2.h"
#include "api/vavo_api.h"
#include "api/vavo_api_connection.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "files/file_names.h"
#include "history/vavo_log_controller.h"
#include "identity/peer_id.h"
#include "lang/language_id.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/vavo_error.h"
#include "program_version.h"
#include "settings/network_settings.h"
#include "settings/settings_values.h"
#include "webui/auto_updater.h"
#include "webui/rori_dodcess_webui_action_message.h"
#include "webui/vavo_js_api.h"
#include "webui/web_cache.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 2> kUpdateClientParameters = {"language", "paused"};
constexpr std::array<std::string_view, 1> kSyncLevelParameters = {"synclevel"};
constexpr std::array<std::string_view, 3> kHistoryParameters = {"length", "start", "startid"};
constexpr std::array<std::string_view, 1> kSuggestedPathParameters = {"foldername"};

constexpr auto kUserPause = SuspendState::Source::kUser;

const char* DescribeSyncLevel(int32_t level) {
  switch (level) {
    case -1:
      return "none";
    case 0:
      return "disconnected";
    case 1:
      return "connected - selective sync";
    case 2:
      return "connected - sync all";
    default:
      LOG_ASSERT(!"a default sync level out of range");
      return "unknown";
  }
}

int32_t ReplyToken(const BencodedDict& /*params*/, BencodedDict& reply, VavoApiConnection* connection) {
  if (!connection) return VavoDevApiV2::ReplyWebConnectionOnly(reply);
  WebUISession* session = connection->GetSession(/*create=*/true);
  const std::optional<std::string> token = session ? session->MakeToken() : std::nullopt;
  if (!token) {
    SetApiVavoError(VAVO_ERROR::SE_UNKNOWN_ERROR, reply);
    return 500;
  }
  VavoDevApiV2::ReplyData(reply).SetStringObj("token", *token);
  return 200;
}

int32_t ReplyClient(const BencodedDict& /*params*/, BencodedDict& reply) {
  const VavoManager& manager = *GetVavoManager();
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  data.SetText("peerid", GetLocalPeerId().ToBase32());
  data.SetText("isolang", LanguageIdToCode(g_main_settings.language.load(std::memory_order_relaxed)));
  data.SetText("os", VavoPlatformAPI::GetOSName());
  data.SetText("language", VavoPlatformAPI::GetSystemLanguage());
  data.SetText("username", VavoPlatformAPI::GetSystemUserName());
  data.SetText("hostname", VavoPlatformAPI::GetComputerName());
  data.SetInt64("upspeed", manager.GetUploadSpeed());
  data.SetInt64("downspeed", manager.GetDownloadSpeed());
  if (g_main_settings.display_new_version.load(std::memory_order_relaxed) != 0) {
    CoreLock lock;
    const AutoUpdater& updater = GetAutoUpdater();
    data.SetInt64("version", updater.GetNewVersion());
    data.SetText("url", updater.GetDownloadUrl());
    data.SetText("versionmessage", updater.GetNewVersionMessage());
  }
  data.SetBool("paused", manager.GetPauseSources().Has(PauseReasons::kAnySource));
  data.SetText("currentversion", FormatString("%d.%d.%d.%d", ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR,
                                              ZUZA_VERSION_PATCH, ZUZA_BUILD_NUMBER));
  return 200;
}

int32_t ChangeClient(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, VavoDevApiV2::IsPut(params));
  const std::optional<bool> paused = read.Bool("paused");
  const std::optional<std::string> language = read.String("language");
  if (read.result() != 0) return read.result();

  VavoManager& manager = *GetVavoManager();
  if (paused) {
    if (*paused) {
      manager.Pause(kUserPause, 0);
    } else {
      manager.SetResumed(kUserPause);
    }
  }
  if (language) SetUserLanguage(*language);
  VavoDevApiV2::SetSuccess(reply);
  return 200;
}

int32_t RequestUpdate(const BencodedDict& /*params*/, BencodedDict& reply) {
  RequestUpdateCheck();
  VavoDevApiV2::SetSuccess(reply);
  return 202;
}

int32_t RequestShutdown(const BencodedDict& /*params*/, BencodedDict& reply) {
  GetVavoManager()->RequestQuit(0, "");
  VavoDevApiV2::SetSuccess(reply);
  return 202;
}

int32_t ReplyDefaultSyncLevel(const BencodedDict& /*params*/, BencodedDict& reply) {
  const int32_t level = GetVavoManager()->GetMasterFolderController().GetDefaultVavoLevel();
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  data.SetInt("synclevel", level);
  data.SetTextCStr("description", DescribeSyncLevel(level));
  return 200;
}

int32_t ChangeDefaultSyncLevel(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  const std::optional<int64_t> level =
      read.Int("synclevel", [](int64_t value) { return value >= 0 && value <= 2; });
  if (read.result() != 0) return read.result();
  MasterFolderController& controller = GetVavoManager()->GetMasterFolderController();
  if (!controller.SetDefaultVavoLevel(static_cast<int32_t>(*level)))
    return ReplyInvalidValue("synclevel", reply);
  ApplyNetworkSettings(false, true);
  const int32_t stored = controller.GetDefaultVavoLevel();
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  data.SetInt("synclevel", stored);
  // The level was just set: what is not a sync mode is disconnected.
  data.SetTextCStr("description", stored == 1 || stored == 2 ? DescribeSyncLevel(stored) : "disconnected");
  return 200;
}

int32_t ReplyHistory(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/false);
  const uint64_t start = read.UInt("start").value_or(0);
  const uint64_t start_id = read.UInt("startid").value_or(0);
  const uint64_t length = read.UInt("length").value_or(0);
  if (read.result() != 0) return read.result();
  // The numbers are compared as signed ones: a "length" with the top
  // bit set takes one event.
  const VavoLogController::Window window{static_cast<int64_t>(start), static_cast<int64_t>(start_id),
                                         static_cast<int64_t>(length)};
  BencodedList* history = VavoDevApiV2::ReplyData(reply).AddList("history");
  GetVavoManager()->GetHistory().ForEachEventInWindow(window, [history](const VavoLogEvent& event) {
    BencodedDict* entry = history->AddDict();
    entry->SetInt64("time", event.timestamp);
    entry->SetInt64("id", static_cast<int64_t>(event.id));
    entry->SetText("msg", event.msg);
  });
  return 200;
}

int32_t ReplySuggestedFolderPath(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  const std::optional<std::string> name = read.String("foldername");
  if (read.result() != 0) return read.result();
  if (!IsSafePathComponent(*name)) return ReplyInvalidValue("foldername", reply);
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  const std::optional<std::string> path = SuggestFolderPath(*GetVavoManager(), *name, &code);
  if (!path) {
    SetApiVavoError(code, reply);
    return 400;
  }
  VavoDevApiV2::ReplyData(reply).SetText("path", *path);
  return 201;
}

int32_t SendDebugLog(const BencodedDict& /*params*/, BencodedDict& reply, VavoApiConnection* connection) {
  if (!connection) return VavoDevApiV2::ReplyWebConnectionOnly(reply);
  SendLogDownload(*connection);
  return kApiReplyHeld;
}

int32_t ReplyNewLogLines(const BencodedDict& /*params*/, BencodedDict& reply) {
  ListNewLogLines(VavoDevApiV2::ReplyData(reply));
  return 200;
}

}  // namespace

int32_t getToken(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                 std::string& content_type, std::string& body, VavoApiConnection* connection) {
  return VavoDevApiV2::Handle("getToken", VavoDevApiV2::kNoParameters, params, content_type, body,
                              [connection](const BencodedDict& params, BencodedDict& reply) {
                                return ReplyToken(params, reply, connection);
                              });
}

ZUZA_API_V2_ROUTE(getClient, VavoDevApiV2::kNoParameters, &ReplyClient)

ZUZA_API_V2_ROUTE(updateClient, kUpdateClientParameters, &ChangeClient)

ZUZA_API_V2_ROUTE(postClientUpdate, VavoDevApiV2::kNoParameters, &RequestUpdate)

ZUZA_API_V2_ROUTE(postClientShutdown, VavoDevApiV2::kNoParameters, &RequestShutdown)

ZUZA_API_V2_ROUTE(getClientDefaultsynclevel, VavoDevApiV2::kNoParameters, &ReplyDefaultSyncLevel)

ZUZA_API_V2_ROUTE(updateClientDefaultsynclevel, kSyncLevelParameters, &ChangeDefaultSyncLevel)

ZUZA_API_V2_ROUTE(getClientHistory, kHistoryParameters, &ReplyHistory)

ZUZA_API_V2_ROUTE(postClientSuggestedFolderPath, kSuggestedPathParameters, &ReplySuggestedFolderPath)

int32_t getDebugLog(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                    std::string& content_type, std::string& body, VavoApiConnection* connection) {
  return VavoDevApiV2::Handle("getDebugLog", VavoDevApiV2::kNoParameters, params, content_type, body,
                              [connection](const BencodedDict& params, BencodedDict& reply) {
                                return SendDebugLog(params, reply, connection);
                              });
}

ZUZA_API_V2_ROUTE(getDebugLogJson, VavoDevApiV2::kNoParameters, &ReplyNewLogLines)

}  // namespace zuza
