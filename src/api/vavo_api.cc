#include "api/vavo_api.h"

#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_emitters.h"
#include "codec/benc_entity.h"
#include "manager/core_entry.h"
#include "webui/log_redaction.h"

namespace zuza {

namespace {

// "pid_as_token" as a process id: a whole decimal text within 32 bits. A
// list, a number out of range or trailing text reads as no id at all, so it
// never matches.
std::optional<uint32_t> ReadPidToken(const BencEntity& value) {
  size_t length = 0;
  const char* text = value.GetStringPtr(&length);
  if (!text) return std::nullopt;
  uint32_t pid = 0;
  const auto [end, error] = std::from_chars(text, text + length, pid, 10);
  if (error != std::errc() || end != text + length || length == 0) return std::nullopt;
  return pid;
}

}  // namespace

void VavoApi::AddMethod(std::string name, Handler handler) {
  methods_.insert_or_assign(std::move(name), handler);
}

int32_t VavoApi::Dispatch(std::string_view method, const BencodedDict& params, std::string& reply) {
  // The connection runs a request on the core message thread, which holds
  // the core lock; the methods read core state on that promise.
  const CoreEntry entry(CoreEntry::Lock::kHeld);
  const std::string name(method);
  const auto found = methods_.find(method);
  // The parameters in their debug form, which masks the keys that hold
  // secrets; the JSON form would write them out.
  const DebugBencodedEmitter logged(&params);
  LogMaskedStrict(kLogHttpApi, "APIv1: [%s] <- %O", name.c_str(), static_cast<const StringSerializable*>(&logged));

  if (const BencEntity* token = params.Find("pid_as_token")) {
    const std::optional<uint32_t> pid = ReadPidToken(*token);
    const auto own = static_cast<uint32_t>(getpid());
    if (pid != own) {
      LogMaskedStrict(kLogHttpApi, "APIv1: got unexpected pid token %u, expected %u", pid.value_or(0), own);
      return kApiV1WrongPidToken;
    }
  }

  int32_t code = kApiV1InvalidMethod;
  if (found != methods_.end()) code = (this->*found->second)(params, reply);
  const std::string masked = RedactSecretsInApiReply(reply);
  LogMaskedStrict(kLogHttpApi, "APIv1: [%s] -> %s", name.c_str(), masked.c_str());
  return code;
}

void RegisterApiV1Methods(VavoApi& api) {
  api.AddMethod("get_folders", &VavoApi::GetFolders);
  api.AddMethod("add_folder", &VavoApi::AddFolder);
  api.AddMethod("add_folder_path", &VavoApi::AddFolderPath);
  api.AddMethod("remove_folder", &VavoApi::RemoveFolder);
  api.AddMethod("get_folder_hosts", &VavoApi::GetFolderHosts);
  api.AddMethod("set_folder_hosts", &VavoApi::SetFolderHosts);
  api.AddMethod("get_folder_prefs", &VavoApi::GetFolderPrefs);
  api.AddMethod("set_folder_prefs", &VavoApi::SetFolderPrefs);
  api.AddMethod("set_folder_path", &VavoApi::SetFolderPath);
  api.AddMethod("get_secrets", &VavoApi::GetSecrets);
  api.AddMethod("get_os", &VavoApi::GetOs);
  api.AddMethod("get_version", &VavoApi::GetVersion);
  api.AddMethod("get_speed", &VavoApi::GetSpeed);
  api.AddMethod("get_folder_peers", &VavoApi::GetFolderPeers);
  api.AddMethod("shutdown", &VavoApi::Shutdown);
  api.AddMethod("set_prefs", &VavoApi::SetPrefs);
  api.AddMethod("get_prefs", &VavoApi::GetPrefs);
  api.AddMethod("get_files", &VavoApi::GetFiles);
  api.AddMethod("set_file_prefs", &VavoApi::SetFilePrefs);
  api.AddMethod("generate_link", &VavoApi::GenerateLink);
  api.AddMethod("get_folder_users", &VavoApi::GetFolderUsers);
  api.AddMethod("set_user_prefs", &VavoApi::SetUserPrefs);
  api.AddMethod("get_num_active_torrents", &VavoApi::GetNumActiveTorrents);
  api.AddMethod("clean_folder", &VavoApi::CleanFolder);
  api.AddMethod("set_debug_options", &VavoApi::SetDebugOptions);
  api.AddMethod("get_identity", &VavoApi::GetIdentity);
  api.AddMethod("set_identity", &VavoApi::SetIdentity);
  api.AddMethod("connect_my_devices", &VavoApi::ConnectMyDevices);
  api.AddMethod("disconnect_my_devices", &VavoApi::DisconnectMyDevices);
  api.AddMethod("get_my_devices", &VavoApi::GetMyDevices);
  api.AddMethod("set_my_devices", &VavoApi::SetMyDevices);
  api.AddMethod("add_to_device", &VavoApi::AddToDevice);
  api.AddMethod("remove_from_device", &VavoApi::RemoveFromDevice);
  api.AddMethod("get_peerid", &VavoApi::GetPeerId);
  api.AddMethod("get_requests", &VavoApi::GetRequests);
  api.AddMethod("approve_request", &VavoApi::ApproveRequest);
  api.AddMethod("cancel_downloading", &VavoApi::CancelDownloading);
  api.AddMethod("get_notifications", &VavoApi::GetNotifications);
  api.AddMethod("delete_notification", &VavoApi::DeleteNotification);
  api.AddMethod("debug_create_marketing_notifications", &VavoApi::DebugCreateMarketingNotifications);
  api.AddMethod("set_remote_device_name", &VavoApi::SetRemoteDeviceName);
  api.AddMethod("set_local_storage", &VavoApi::SetLocalStorage);
  api.AddMethod("get_local_storage", &VavoApi::GetLocalStorage);
  api.AddMethod("set_stub_ext_for_file", &VavoApi::SetStubExtForFile);
  api.AddMethod("set_md_commands", &VavoApi::SetMdCommands);
  api.AddMethod("get_md_commands", &VavoApi::GetMdCommands);
  api.AddMethod("set_speed_limits", &VavoApi::SetSpeedLimits);
  api.AddMethod("is_syncing", &VavoApi::IsSyncing);
  api.AddMethod("remove_path", &VavoApi::RemovePath);
  api.AddMethod("simulate_unhandled_exception", &VavoApi::SimulateUnhandledException);
  api.AddMethod("get_transfers", &VavoApi::GetTransfers);
  api.AddMethod("add_transfer", &VavoApi::AddTransfer);
  api.AddMethod("remove_transfer", &VavoApi::RemoveTransfer);
  api.AddMethod("add_transfer_path", &VavoApi::AddTransferPath);
  api.AddMethod("set_transfer_command", &VavoApi::SetTransferCommand);
  api.AddMethod("set_transfer_completed", &VavoApi::SetTransferCompleted);
  api.AddMethod("set_transfer_ttl", &VavoApi::SetTransferTtl);
  api.AddMethod("set_cloud_credentials", &VavoApi::SetCloudCredentials);
  api.AddMethod("test_net_speed", &VavoApi::TestNetworkSpeed);
  api.AddMethod("get_max_event_id", &VavoApi::GetMaxEventId);
}

std::string DescribeApiV1Error(int32_t code, std::string_view method) {
  switch (code) {
    case kApiV1InvalidMethod:
      return "Invalid API method name or format.";
    case kApiV1MissingParameter:
      if (method.empty()) return "Specify all the required parameters";
      return "Specify all the required parameters for " + std::string(method) + ".";
    case kApiV1InvalidParameter:
      return "Invalid parameter";
    case kApiV1Disabled:
      return "API is not enabled";
    default:
      return "Unknown error";
  }
}

void SetApiError(int32_t code, std::string_view message, BencodedDict& out) {
  out.SetInt64("status", 2);
  out.SetInt("error", code);
  out.SetStringObj("message", std::string(message));
}

void SetApiVavoError(VAVO_ERROR code, BencodedDict& out) {
  SetApiError(static_cast<int32_t>(code), GetVavoErrorText(code), out);
}

std::string DescribeFolderAddError(VAVO_ERROR code, std::string_view path) {
  std::string text = GetVavoErrorText(code);
  if (code == VAVO_ERROR::SE_FS_NO_PERMISSIONS && IsCloudPath(path)) {
    text += " A folder in cloud storage cannot be looked into before it is added: add it with force "
            "(\"force\": true, or force=1 in version 1 of the API).";
  }
  return text;
}

}  // namespace zuza
