#include "webui/vavo_ui_event_callback_listener.h"

#include <string>

#include "base/localized_text_table.h"
#include "base/path_text.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_emitters.h"
#include "core/core_state.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/access_request.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "notifications/event_notification.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

using enum VavoUIEventCallbackListener::CallbackId;

namespace {

// Rows of the language table.
constexpr int kTextIllegalCharacters = 279;
constexpr int kTextDatabaseError = 280;
constexpr int kTextServiceFiles = 281;
constexpr int kTextFolderMissing = 282;
constexpr int kTextNoPermissions = 283;
constexpr int kTextTimeInFuture = 284;
constexpr int kTextTimeDifference = 285;
constexpr int kTextLowDiskSpace = 286;
constexpr int kTextFileTooBig = 287;

constexpr char kTrue[] = "{ \"value\": true}";
constexpr char kFalse[] = "{ \"value\": false}";

std::string ValueJson(auto set) {
  BencodedDict dict;
  set(dict);
  return dict.ToJson();
}

std::string FolderId(const BaseTransfer* transfer) { return std::to_string(transfer ? transfer->GetId() : 0); }

// The message row of a folder status that has one, else 0.
int StatusMessageRow(VAVO_ERROR code) {
  switch (code) {
    case VAVO_ERROR::SE_FS_NO_FOLDER:
      return kTextFolderMissing;
    case VAVO_ERROR::SE_FS_NO_PERMISSIONS:
      return kTextNoPermissions;
    case VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER:
      return kTextServiceFiles;
    case VAVO_ERROR::SE_FS_DATABASE_ERROR:
      return kTextDatabaseError;
    default:
      return 0;
  }
}

// A sync folder is shown by the last component of its path.
std::string FolderName(const BaseTransfer& transfer) { return PathFileName(transfer.GetDisplayName().c_str()); }

}  // namespace

void VavoUIEventCallbackListener::ShowMessage(int text_id, bool can_defer, const char* first, const char* second,
                                              int number) {
  const std::string text = FormatString(LocalizedTextTable::Get(text_id), first, second, number);
  CallCallback(kShowError, ValueJson([&](BencodedDict& dict) { dict.SetText("value", text); }), can_defer);
}

void VavoUIEventCallbackListener::SendRequestFolder(CallbackId id, const BaseTransfer* transfer) {
  CallCallback(id, FormatString("{ \"value\": {\"folder\":\"%s\"}}", FolderId(transfer).c_str()), false);
}

void VavoUIEventCallbackListener::OnVavoPaused() { CallCallback(kPauseChanged, kTrue, false); }

void VavoUIEventCallbackListener::OnVavoResumed() { CallCallback(kPauseChanged, kFalse, false); }

void VavoUIEventCallbackListener::OnNewAccessRequest(const std::shared_ptr<AccessRequest>& request) {
  OnRequestStateChanged(request);
}

void VavoUIEventCallbackListener::SendRequestEvent(CallbackId id,
                                                   const std::shared_ptr<AccessRequest>& request) {
  if (!request) return;
  const std::string fingerprint = request->GetIdentity() ? request->GetIdentity()->GetIdBase32() : std::string();
  CallCallback(id,
               FormatString("{ \"value\": {\"folder\":\"%s\", \"fingerprint\":\"%s\"}}",
                            FolderId(request->GetFolder()).c_str(), fingerprint.c_str()),
               false);
}

void VavoUIEventCallbackListener::OnRequestStateChanged(const std::shared_ptr<AccessRequest>& request) {
  SendRequestEvent(kNewAccessRequest, request);
}

void VavoUIEventCallbackListener::OnAccessRequestDeleted(const std::shared_ptr<AccessRequest>& request) {
  SendRequestEvent(kDeleteRequest, request);
}

void VavoUIEventCallbackListener::OnRequestApproved(BaseTransfer* transfer) {
  SendRequestFolder(kRequestApproved, transfer);
}

void VavoUIEventCallbackListener::OnRequestRejected(BaseTransfer* transfer) {
  SendRequestFolder(kRequestRejected, transfer);
}

void VavoUIEventCallbackListener::OnRequestExpired(BaseTransfer* transfer) {
  SendRequestFolder(kRequestExpired, transfer);
}

void VavoUIEventCallbackListener::OnDebugLoggingChanged(bool enabled) {
  CallCallback(kDebugLogEnabled, enabled ? kTrue : kFalse, false);
}

void VavoUIEventCallbackListener::OnMasterFolderIdentityReceived(BaseTransfer* folder) {
  if (!folder) return;
  const std::shared_ptr<FolderKey>& key = folder->GetKey();
  const std::shared_ptr<VavoSecret> secret = key ? key->GetSecret() : nullptr;
  // A secret's text is Base32: it needs no escaping.
  CallCallback(kMasterConnected,
               FormatString("{ \"value\": { \"secret\":\"%s\" }}", secret ? secret->GetText().c_str() : ""),
               false);
}

void VavoUIEventCallbackListener::OnMasterFolderDisconnected() { CallCallback(kMasterDisconnected, "", false); }

void VavoUIEventCallbackListener::OnMasterFolderJoinNoPeers() { CallCallback(kMasterJoinNoPeers, "", false); }

void VavoUIEventCallbackListener::OnMasterFolderJoinStalled() { CallCallback(kMasterJoinStalled, "", false); }

void VavoUIEventCallbackListener::OnMyDevicesLocalStorageLoaded() { CallCallback(kLocalStorageLoaded, "", false); }

void VavoUIEventCallbackListener::OnMyDevicesFoldersChanged() { CallCallback(kMasterFolderUpdated, "", false); }
void VavoUIEventCallbackListener::OnMyDevicesDeviceAdded(const PeerID& peer) {
  // Base32 needs no escaping.
  CallCallback(kMasterNewDevice, FormatString("{ \"value\": {\"peerid\":\"%s\"}}", peer.ToBase32().c_str()),
               false);
}

void VavoUIEventCallbackListener::OnEventNotification(EventNotification& notification) {
  CallCallback(kNotificationsChanged,
               ValueJson([&](BencodedDict& dict) { notification.Serialize(*dict.AddDict("value")); }), false);
}

void VavoUIEventCallbackListener::OnMyDevicesDevicesLoaded() { CallCallback(kMasterDevicesUpdated, "", false); }

void VavoUIEventCallbackListener::OnTransferStatusChanged(BaseTransfer* transfer) {
  if (!transfer) return;
  ShowTransferStatus(transfer, transfer->GetFolderState()->GetLastErrorCode());
}

bool VavoUIEventCallbackListener::HasStatusMessage(VAVO_ERROR code) {
  return StatusMessageRow(code) != 0;
}

void VavoUIEventCallbackListener::ShowTransferStatus(BaseTransfer* transfer, VAVO_ERROR code) {
  const bool plain_folder =
      !transfer->IsHidden() && transfer->GetTransferType() == BaseTransfer::TransferType::kFolder;
  const int text_id = plain_folder ? StatusMessageRow(code) : 0;
  if (text_id == 0) {
    shown_status_.erase(transfer->GetId());
    return;
  }
  // The notice comes for other changes too (the first peer, the last one
  // gone): the message only when the status is new.
  const auto [shown, first] = shown_status_.try_emplace(transfer->GetId(), code);
  if (!first && shown->second == code) return;
  shown->second = code;
  ShowMessage(text_id, true, transfer->GetPath().c_str());
}

void VavoUIEventCallbackListener::OnFolderLowDiskSpace(BaseTransfer* transfer) {
  if (!transfer || transfer->IsHidden()) return;
  ShowMessage(kTextLowDiskSpace, true, FolderName(*transfer).c_str());
}

void VavoUIEventCallbackListener::OnFileTooBig(BaseTransfer* transfer, const VavoFileEntry& file) {
  if (!transfer || transfer->IsHidden()) return;
  ShowMessage(kTextFileTooBig, true, file.GetName().c_str());
}

void VavoUIEventCallbackListener::OnFileInvalidModificationTime(const VavoFileEntry& file, BaseTransfer* transfer) {
  if (!transfer || transfer->IsHidden() || file.type != EntryType::kFile) return;
  ShowMessage(kTextTimeInFuture, true, file.GetName().c_str());
}

void VavoUIEventCallbackListener::OnFileNameAdjusted(const VavoFileEntry& file, BaseTransfer* transfer) {
  if (!transfer || transfer->IsHidden()) return;
  // A conflict copy gets a longer name; replaced characters keep the length.
  const std::string name = file.GetName();
  if (file.GetDiskName().size() != name.size()) return;
  ShowMessage(kTextIllegalCharacters, false, name.c_str());
}

void VavoUIEventCallbackListener::OnPeerVavoError(BaseTransfer* transfer, VavoPeer* peer) {
  if (!transfer || !peer) return;
  VavoManager* manager = GetVavoManager();
  const VAVO_ERROR code = peer->GetLastError();
  if (code == VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF && !transfer->IsHidden() && manager &&
      !manager->GetCoreState().HasError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, false)) {
    const int minutes = g_main_settings.vavo_max_time_diff.load(std::memory_order_relaxed) / 60;
    ShowMessage(kTextTimeDifference, false, FolderName(*transfer).c_str(), peer->GetAddressString().c_str(), minutes);
  }
  const bool is_master = manager && manager->GetMasterFolderController().IsMasterFolder(transfer->GetId());
  // The peer's text goes in as a JSON string: it may hold quotes.
  std::string message;
  JsonWriter::WriteString(message, peer->GetLastErrorText());
  CallCallback(kPeerFolderVavoError,
               FormatString("{\"value\":{\"folderid\":\"%s\",\"peerid\":\"%s\",\"error\":%i,\"errmsg\":%s, "
                            "\"ismasterfolder\":%s}}",
                            FolderId(transfer).c_str(), peer->GetPeerID().ToBase32().c_str(), static_cast<int>(code),
                            message.c_str(), is_master ? "true" : "false"),
               false);
}

void VavoUIEventCallbackListener::OnIdentityChanged() { CallCallback(kIdentityChanged, "", false); }

void VavoUIEventCallbackListener::OnConfigLoaded() { CallCallback(kStateLoaded, "", false); }

void VavoUIEventCallbackListener::OnSettingsChanged(uint32_t) { CallCallback(kSettingsChanged, "", false); }

void VavoUIEventCallbackListener::OnDeviceNameChanged(std::string_view name) {
  CallCallback(kDeviceNameChanged, ValueJson([&](BencodedDict& dict) { dict.SetText("value", std::string(name)); }),
               false);
}

void VavoUIEventCallbackListener::OnManagedClientStateChanged(int32_t state, std::string_view message) {
  CallCallback(kConnectionStateChanged, ValueJson([&](BencodedDict& dict) {
                 dict.SetInt("value", state);
                 if (!message.empty()) dict.SetText("message", std::string(message));
               }),
               false);
}

void VavoUIEventCallbackListener::OnListenPortChanged(uint16_t port) {
  CallCallback(kBindPortChanged, ValueJson([&](BencodedDict& dict) { dict.SetInt("value", port); }), false);
}

void VavoUIEventCallbackListener::OnNewVersionAvailable() { CallCallback(kNewVersionAvailable, "", false); }

}  // namespace zuza
