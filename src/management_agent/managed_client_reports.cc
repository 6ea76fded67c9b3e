// What the agent tells the console of itself: "id" on every connection and
// when the device is renamed, "ping" to keep a quiet connection up, and the
// command processor's messages.
#include <string>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/tag_map.h"
#include "identity/peer_id.h"
#include "management_agent/managed_client.h"
#include "management_agent/managed_folders_root.h"
#include "manager/vavo_manager.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/path_macros.h"
#include "program_version.h"
#include "settings/settings_values.h"

namespace zuza {

void ManagedClient::SendId() {
  BencodedDict message;
  message.SetTextCStr("m", "id");
  message.SetText("peer", GetLocalPeerId().ToBase32());
  VavoManager* manager = GetVavoManager();
  message.SetText("name", manager ? manager->GetDeviceName() : std::string());
  message.SetText("v", FormatString("%d.%d.%d", ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR, ZUZA_VERSION_PATCH));
  message.SetTextCStr("uiv", ZUZA_VERSION_TEXT);
  message.SetText("os", VavoPlatformAPI::GetOSName());
  message.SetText("os_version", VavoPlatformAPI::GetPlatformId());
  message.SetText("hostname", VavoPlatformAPI::GetComputerName());
  message.SetText("os_user", VavoPlatformAPI::GetSystemUserName());
  message.SetText("cpu_model", VavoPlatformAPI::GetProcessorName());
  message.SetText("storage", GetExpandedManagedFoldersRoot());
  message.SetInt("bind_port", g_main_settings.actual_bind_port.load(std::memory_order_relaxed));
  message.SetBool("can_restart", VavoPlatformAPI::CanRestart());
  if (!context_.client_token.empty()) message.SetText("client_token", context_.client_token);
  if (!configuration_->bootstrap_token.empty()) message.SetText("bootstrap_token", configuration_->bootstrap_token);
  if (!configuration_->tags.empty()) {
    BencodedDict* initial = message.AddDict("initialTags");
    for (const auto& [name, value] : configuration_->tags) initial->SetText(name.c_str(), value);
  }
  const TagMap tags = manager ? manager->GetAgentTags() : TagMap();
  message.SetCopy("tags", BencView(TagsToBencodedList(tags)));
  BencodedDict* macros = message.AddDict("macros");
  for (const auto& [name, value] : GetPathMacros({})) macros->SetText(name.c_str(), value);
  SendMessage(message, false);
}

void ManagedClient::SendPing() {
  BencodedDict message;
  message.SetTextCStr("m", "ping");
  SendMessage(message, false);
}

void ManagedClient::SendToServer(const BencodedDict& message) {
  BencodedDict wrapped = message;
  wrapped.SetTextCStr("m", "vostrelCpu");
  SendMessage(wrapped, false);
}

void ManagedClient::OnDeviceNameChanged(std::string_view /*name*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ == ManagedClientState::CONNECTING || state_ == ManagedClientState::CONNECTED ||
      state_ == ManagedClientState::PENDING_APPROVAL) {
    SendId();
  }
}

}  // namespace zuza
