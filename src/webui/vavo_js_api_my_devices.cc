// The web UI's actions on the my-devices folder, through which this device
// joins its owner's other devices: joining and leaving it, the links that
// connect another device, the owner's devices with their renaming, the two
// stores the devices share; and forgetting a folder's offline peer.
//
// The folder and its controller are the manager's: each action takes the
// core lock (CoreAction), refuses while shutting down and hands the work
// over. An operation of the controller that fails answers status 200 with
// its VAVO_ERROR code under "error" and the code's text under "message";
// a request the action itself cannot serve answers 500 with a text.
//
// Secrets and links travel in the requests and replies only: the action
// message masks them in what it logs, and nothing here logs them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_shared_storage.h"
#include "mydevices/vavo_master_folder.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"
#include "webui/core_action.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// A "secret" that begins so is a connect link, not a secret.
constexpr std::string_view kConnectLinkStart = "zorvex:";

constexpr char kNoMasterFolder[] = "No master folder";
constexpr char kPeerIdNeeded[] = "peerid is needed";

using SharedStore = MdSharedStorage& (VavoMasterFolder::*)();

// Joins the my-devices folder of a secret or a connect link, or makes a new
// one for the empty text. Only a read/write "M" secret names such a folder;
// any other text is refused before the current folder is touched. The
// current folder is left first, and a failure to leave it is the answer.
VAVO_ERROR SetMasterFolderSecret(MasterFolderController& controller, const std::string& text) {
  if (text.starts_with(kConnectLinkStart)) return static_cast<VAVO_ERROR>(controller.ApplyLink(text));
  if (!text.empty()) {
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(text);
    if (!secret || !secret->IsMasterSecret()) return VAVO_ERROR::SE_SM_INVALID_SECRET;
  }
  const VAVO_ERROR left = controller.DisconnectMasterFolder(/*force=*/false, /*keep_identity=*/false);
  if (left != VAVO_ERROR::SE_NO_ERROR && left != VAVO_ERROR::SE_FS_NO_FOLDER) return left;
  return controller.SetSecret(text, MasterFolderController::kConnectPeriod, MasterFolderController::kConnectPeriod);
}

// One of the owner's devices as the devices page lists it. This device is
// online by definition; another one is as the my-devices folder's record of
// that peer says, and offline, never seen, without one.
void WriteDevice(const BaseTransfer& folder, const VavoMasterFolder::DeviceInfo& device, const PeerID& self,
                 BencodedDict& out) {
  out.SetText("id", device.GetPeerId().ToBase32());
  out.SetText("name", device.GetName());
  out.SetInt("defaultsynclevel", device.GetDefaultMode());
  out.SetInt("devicetype", device.GetType());
  out.SetText("syncversion", device.GetCurVersionText());
  out.SetText("ipaddress", device.GetIp());
  out.SetText("macaddress", device.GetMac());
  out.SetInt64("totalspace", static_cast<int64_t>(device.GetTotalSpace()));
  out.SetInt64("freespace", static_cast<int64_t>(device.GetFreeSpace()));
  out.SetInt64("usedbysync", static_cast<int64_t>(device.GetUsedByVavo()));
  const bool is_self = device.GetPeerId() == self;
  out.SetBool("self", is_self);
  const std::shared_ptr<VavoPeer> peer = is_self ? nullptr : folder.FindPeer(device.GetPeerId());
  out.SetBool("online", is_self || (peer && peer->IsReachable()));
  out.SetInt64("lastseen", peer ? static_cast<int64_t>(peer->GetLastSeen()) : 0);
  out.SetInt64("lastsynccompleted", peer ? static_cast<int64_t>(peer->GetLastVavoCompleted()) : 0);
  out.SetInt("syncerr", peer ? static_cast<int32_t>(peer->GetLastError()) : 0);
  out.SetText("syncerrmsg", peer ? peer->GetLastErrorText() : std::string());
  out.SetText("userid", peer ? peer->GetUserIdBase32() : std::string());
  out.SetText("devicename", peer ? peer->GetAddressString() : std::string());
  BencodedList* folders = out.AddList("folders");
  for (const VavoMasterFolder::FolderMode& mode : device.GetFolderModes()) {
    BencodedDict* entry = folders->AddDict();
    entry->SetInt64("id", static_cast<int64_t>(mode.GetId()));
    entry->SetInt("mode", mode.GetMode());
    entry->SetBool("added", mode.IsAdded());
  }
}

// The my-devices folder, or null with "error" = missing (or the refusal)
// written.
VavoMasterFolder* RequireMasterFolder(CoreAction& core, const char* missing) {
  VavoManager* manager = core.Manager();
  if (!manager) return nullptr;
  return core.Require(manager->GetMasterFolderController().GetMasterFolder(), missing);
}

unsigned ReplySharedStore(const BaseJSApi& api, BencodedDict& result, SharedStore store) {
  CoreAction core(api, result);
  VavoMasterFolder* folder = RequireMasterFolder(core, kNoMasterFolder);
  if (!folder) return BaseJSApi::kFailed;
  result.SetText("value", (folder->*store)().ToJsonText());
  return BaseJSApi::kOk;
}

// An absent "value" is the empty text, which the store refuses. A text it
// refuses part way keeps the members before the refused one applied.
unsigned SetSharedStore(const BaseJSApi& api, const BencodedDict& params, BencodedDict& result,
                        SharedStore store) {
  const std::string text = params.GetString("value");
  CoreAction core(api, result);
  VavoMasterFolder* folder = RequireMasterFolder(core, kNoMasterFolder);
  if (!folder) return BaseJSApi::kFailed;
  if ((folder->*store)().SetFromJson(text) != 0) {
    result.SetTextCStr("error", "Failed to set data");
    return BaseJSApi::kFailed;
  }
  return BaseJSApi::kOk;
}

}  // namespace

unsigned VavoJSApi::ApiGetMasterFolder(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  if (!manager->IsStateLoaded()) return Fail(result, "service folders are not loaded");
  const MasterFolderController& controller = manager->GetMasterFolderController();
  BencodedDict* value = result.AddDict("value");
  value->SetText("secret", controller.GetMasterSecretText());
  const VavoMasterFolder* folder = controller.GetMasterFolder();
  if (!folder) return kOk;
  value->SetBool("isconnectedmodeinitialized", folder->IsVostrelModeInitialized());
  value->SetInt("status", folder->GetConnectState());
  // What the folder holds, counting the changes not yet applied.
  FolderSizeStats size = folder->GetSizeStats();
  size.Add(folder->GetAccumulatedSizeStats());
  value->SetInt64("totalsize", static_cast<int64_t>(size.CurrentSizeOnDisk().GetSize()));
  value->SetInt64("size", static_cast<int64_t>(size.TotalFolderSize().GetSize()));
  return kOk;
}

unsigned VavoJSApi::ApiSetMfSecret(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const std::string text = params.GetString("secret");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  WriteVavoResult(result, SetMasterFolderSecret(manager->GetMasterFolderController(), text));
  return kOk;
}

unsigned VavoJSApi::ApiDisconnectMf(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  WriteVavoResult(result, manager->GetMasterFolderController().DisconnectMasterFolder(/*force=*/false,
                                                                                      /*keep_identity=*/false));
  return kOk;
}

unsigned VavoJSApi::ApiConnectDeviceLink(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  result.SetText("value", manager->GetMasterFolderController().GetConnectDeviceLink());
  return kOk;
}

unsigned VavoJSApi::ApiApplyConnectDeviceLink(const BencodedDict& params, BencodedDict& result,
                                              VavoApiActionSource) {
  if (!params.GetStringPtr("link")) return Fail(result, "link is needed");
  const std::string link = params.GetString("link");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  WriteVavoResult(result, static_cast<VAVO_ERROR>(manager->GetMasterFolderController().ApplyLink(link)));
  return kOk;
}

unsigned VavoJSApi::ApiGetMfDevices(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoMasterFolder* folder = RequireMasterFolder(core, kMasterFolderNotPresent);
  if (!folder) return kFailed;
  const PeerID self = GetLocalPeerId();
  BencodedList* devices = result.AddList("value");
  for (const std::unique_ptr<VavoMasterFolder::DeviceInfo>& device : folder->GetDeviceList())
    WriteDevice(*folder, *device, self, *devices->AddDict());
  return kOk;
}

unsigned VavoJSApi::ApiRenameDevice(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  if (!params.GetStringPtr("peerid")) return Fail(result, kPeerIdNeeded);
  // A device record without a name is no valid record: an empty name is
  // no name.
  const std::string name = params.GetString("name");
  if (name.empty()) return Fail(result, "name is needed");
  // An id that does not read is the empty id, which names no device.
  const PeerID peer_id = PeerID::FromString(params.GetString("peerid"));
  CoreAction core(*this, result);
  VavoMasterFolder* folder = RequireMasterFolder(core, kMasterFolderNotPresent);
  if (!folder) return kFailed;
  folder->RenameDevice(peer_id, name);
  return kOk;
}

unsigned VavoJSApi::ApiMdLocalStorage(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  return ReplySharedStore(*this, result, &VavoMasterFolder::GetLocalStorage);
}

unsigned VavoJSApi::ApiSetMdLocalStorage(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  return SetSharedStore(*this, params, result, &VavoMasterFolder::GetLocalStorage);
}

unsigned VavoJSApi::ApiMdCommands(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  return ReplySharedStore(*this, result, &VavoMasterFolder::GetCommands);
}

unsigned VavoJSApi::ApiSetMdCommands(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  return SetSharedStore(*this, params, result, &VavoMasterFolder::GetCommands);
}

unsigned VavoJSApi::ApiRemovePeer(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Transfer(params, "can't find transfer by id");
  if (!transfer) return kFailed;
  if (!params.GetStringPtr("peerid")) return Fail(result, kPeerIdNeeded);
  const PeerID peer_id = PeerID::FromString(params.GetString("peerid"));
  const std::shared_ptr<VavoPeer> peer = transfer->FindPeer(peer_id);
  if (!peer) return Fail(result, "peer not found");
  // A peer still connected would only be found again.
  if (peer->IsReachable()) return Fail(result, "peer is online");
  transfer->RemovePeer(peer_id);
  return kOk;
}

}  // namespace zuza
