// API version 1's identity, my-devices and access-request methods: who the
// user is, this device's peer id, the link to the owner's other devices with
// its settings, the devices and folders the my-devices folder lists, its
// shared stores, and the folder access requests waiting for an answer.
//
// The methods on the my-devices folder answer SE_MF_NOT_EXISTS in the reply
// while there is none; the ones that go through the controller answer what
// it says. A folders storage path given with them passes the web UI's own
// check first: folders joined from other devices are created below it.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_device_record.h"
#include "api/api_folder_record.h"
#include "api/api_v1_method_helpers.h"
#include "api/vavo_api.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "manager/access_request.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_shared_storage.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

constexpr uint32_t kHighestVavoLevel = 2;

// "vavo_level" as the default sync level of new folders: result 3 when it
// does not read as a number up to 2, or the controller refuses it. Without
// the my-devices folder, which keeps the level, code becomes
// SE_MF_NOT_EXISTS instead.
int32_t ApplyDefaultVavoLevel(MasterFolderController& controller, const BencodedDict& params,
                              VAVO_ERROR& code) {
  const char* text = params.GetStringPtr("vavo_level");
  uint32_t level = 0;
  if (!text || !StrToUInt32(text, &level) || level > kHighestVavoLevel) return kApiV1InvalidParameter;
  if (!controller.GetMasterFolder()) {
    code = VAVO_ERROR::SE_MF_NOT_EXISTS;
  } else if (!controller.SetDefaultVavoLevel(static_cast<int32_t>(level))) {
    return kApiV1InvalidParameter;
  }
  return kApiV1Ok;
}

bool HasEveryKey(const BencodedDict& params, std::initializer_list<const char*> required) {
  for (const char* key : required) {
    if (!params.Find(key)) return false;
  }
  return true;
}

// Runs body(manager, folder) for a method on the my-devices folder once
// every required key is present (else result 2); without the folder the
// reply is SE_MF_NOT_EXISTS.
template <typename Body>
int32_t OnMasterFolder(const BencodedDict& params, std::initializer_list<const char*> required,
                       std::string& reply, Body&& body) {
  if (!HasEveryKey(params, required)) return kApiV1MissingParameter;
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  VavoMasterFolder* folder = manager->GetMasterFolderController().GetMasterFolder();
  if (!folder) return ReplyErrorMember(VAVO_ERROR::SE_MF_NOT_EXISTS, reply);
  return body(*manager, *folder);
}

// The device of "peerid" and the listed folder of "id" the methods that
// assign folders to devices act on; result 3 when either is unknown.
template <typename Body>
int32_t OnDeviceFolder(const BencodedDict& params, std::initializer_list<const char*> required,
                       std::string& reply, Body&& body) {
  return OnMasterFolder(params, required, reply, [&](VavoManager&, VavoMasterFolder& folder) {
    const VavoMasterFolder::DeviceInfo* device = folder.FindDevice(PeerID::FromString(ParamBytes(params, "peerid")));
    if (!device) return kApiV1InvalidParameter;
    const VavoMasterFolder::FolderInfo* info = folder.FindFolderInfo(ReadUInt64TextParam(params, "id"));
    if (!info) return kApiV1InvalidParameter;
    return body(folder, *info, *device);
  });
}

// "storage_path" made the folders storage path through the web UI's own
// check (a usable directory where folders may be); false, with nothing
// stored, when that refuses it.
bool SetStoragePathFromParams(const VavoManager& manager, const BencodedDict& params) {
  std::string stored;
  return SetFoldersStoragePathFromUser(manager, std::string(ParamBytes(params, "storage_path")), &stored) ==
         VAVO_ERROR::SE_NO_ERROR;
}

// A shared store's entries under "data" (none without the folder).
int32_t ReplyStore(MdSharedStorage& (VavoMasterFolder::*store)(), std::string& reply) {
  BencodedDict answer;
  BencodedDict* data = answer.AddDict("data");
  const VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  VavoMasterFolder* folder = manager->GetMasterFolderController().GetMasterFolder();
  if (folder) (folder->*store)().AddToDict(*data);
  answer.SetInt64("error",
                  static_cast<int64_t>(folder ? VAVO_ERROR::SE_NO_ERROR : VAVO_ERROR::SE_MF_NOT_EXISTS));
  return ReplyJson(answer, reply);
}

// "data" applied to a shared store. A text the store cannot take is logged
// by the store and still answered with 0: the members before the one it
// refused stay applied.
int32_t SetStore(const BencodedDict& params, MdSharedStorage& (VavoMasterFolder::*store)(),
                 std::string& reply) {
  return OnMasterFolder(params, {"data"}, reply, [&](VavoManager&, VavoMasterFolder& folder) {
    (folder.*store)().SetFromJson(ParamBytes(params, "data"));
    return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
  });
}

}  // namespace

int32_t VavoApi::GetIdentity(const BencodedDict& /*params*/, std::string& reply) {
  const VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  const std::shared_ptr<UserIdentity>& identity = manager->GetUserIdentity();
  BencodedDict answer;
  answer.SetStringObj("id", identity ? identity->GetIdBase32() : std::string());
  answer.SetStringObj("username", identity ? identity->GetName() : std::string());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::SetIdentity(const BencodedDict& params, std::string& reply) {
  if (!params.Find("username")) return kApiV1MissingParameter;
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  const std::string name = TrimWhitespace(params.GetString("username"));
  // A name that trims to nothing makes an identity the manager refuses as
  // not valid; its code is the answer.
  return ReplyErrorMember(manager->SetIdentity(UserIdentity::Generate(name)), reply);
}

int32_t VavoApi::GetPeerId(const BencodedDict& /*params*/, std::string& reply) {
  BencodedDict answer;
  answer.SetInt64("error", 0);
  answer.SetStringObj("peerid", GetLocalPeerId().ToBase32());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::ConnectMyDevices(const BencodedDict& params, std::string& reply) {
  if (!params.Find("secret")) return kApiV1MissingParameter;
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  MasterFolderController& controller = manager->GetMasterFolderController();
  VAVO_ERROR code = controller.SetSecret(ParamBytes(params, "secret"), MasterFolderController::kConnectPeriod,
                                         MasterFolderController::kConnectPeriod);
  // The settings come only both together, and stay applied when the level
  // is refused.
  if (code == VAVO_ERROR::SE_NO_ERROR && params.Find("storage_path") && params.Find("vavo_level")) {
    if (!SetStoragePathFromParams(*manager, params)) return kApiV1InvalidParameter;
    if (const int32_t result = ApplyDefaultVavoLevel(controller, params, code); result != kApiV1Ok)
      return result;
  }
  return ReplyErrorMember(code, reply);
}

int32_t VavoApi::DisconnectMyDevices(const BencodedDict& /*params*/, std::string& reply) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  return ReplyErrorMember(
      manager->GetMasterFolderController().DisconnectMasterFolder(/*force=*/false, /*keep_identity=*/false),
      reply);
}

int32_t VavoApi::GetMyDevices(const BencodedDict& params, std::string& reply) {
  return OnMasterFolder(params, {}, reply, [&](VavoManager& manager, VavoMasterFolder& folder) {
    const MasterFolderController& controller = manager.GetMasterFolderController();
    BencodedDict answer;
    WriteApiFolder(folder, *answer.AddDict("info"));
    answer.SetStringObj("secret", controller.GetMasterSecretText());
    answer.SetStringObj("storage_path", controller.GetFoldersStoragePath());
    answer.SetInt("connected", folder.IsWaitingIdentity() ? 0 : 1);
    answer.SetInt("vavo_level", controller.GetDefaultVavoLevel());
    BencodedList* folders = answer.AddList("folders");
    for (const std::unique_ptr<VavoMasterFolder::FolderInfo>& entry : folder.GetFolderList())
      WriteApiMyDevicesFolderEntry(*entry, *folders->AddDict());
    BencodedList* devices = answer.AddList("devices");
    for (const std::unique_ptr<VavoMasterFolder::DeviceInfo>& device : folder.GetDeviceList())
      WriteApiDeviceRecord(*device, *devices->AddDict());
    answer.SetInt64("error", 0);
    return ReplyJson(answer, reply);
  });
}

int32_t VavoApi::SetMyDevices(const BencodedDict& params, std::string& reply) {
  const bool has_path = params.Find("storage_path") != nullptr;
  const bool has_level = params.Find("vavo_level") != nullptr;
  if (!has_path && !has_level) return kApiV1MissingParameter;
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  MasterFolderController& controller = manager->GetMasterFolderController();
  // The path stays set whatever becomes of the level.
  if (has_path) {
    if (!SetStoragePathFromParams(*manager, params)) return kApiV1InvalidParameter;
    if (!has_level) return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
  }
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  if (const int32_t result = ApplyDefaultVavoLevel(controller, params, code); result != kApiV1Ok)
    return result;
  return ReplyErrorMember(code, reply);
}

int32_t VavoApi::AddToDevice(const BencodedDict& params, std::string& reply) {
  return OnDeviceFolder(params, {"peerid", "id", "mode"}, reply,
                        [&](VavoMasterFolder& folder, const VavoMasterFolder::FolderInfo& info,
                            const VavoMasterFolder::DeviceInfo& device) {
                          // A mode that does not read is 0: the folder kept
                          // off that device.
                          const uint64_t mode = ReadUInt64TextParam(params, "mode");
                          if (mode > 2) return kApiV1InvalidParameter;
                          if (!folder.AddFolderRecordToDevice(info, device, static_cast<int32_t>(mode)))
                            return kApiV1InvalidParameter;
                          return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
                        });
}

int32_t VavoApi::RemoveFromDevice(const BencodedDict& params, std::string& reply) {
  return OnDeviceFolder(params, {"peerid", "id"}, reply,
                        [&](VavoMasterFolder& folder, const VavoMasterFolder::FolderInfo& info,
                            const VavoMasterFolder::DeviceInfo& device) {
                          folder.RemoveFolderFromDevice(info.GetId(), device.GetPeerId());
                          return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
                        });
}

int32_t VavoApi::SetRemoteDeviceName(const BencodedDict& params, std::string& reply) {
  return OnMasterFolder(params, {"peerid", "name"}, reply, [&](VavoManager&, VavoMasterFolder& folder) {
    const PeerID peer_id = PeerID::FromString(ParamBytes(params, "peerid"));
    const std::string_view name = ParamBytes(params, "name");
    if (!folder.FindDevice(peer_id) || name.empty()) return kApiV1InvalidParameter;
    folder.RenameDevice(peer_id, std::string(name));
    return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
  });
}

int32_t VavoApi::SetLocalStorage(const BencodedDict& params, std::string& reply) {
  return SetStore(params, &VavoMasterFolder::GetLocalStorage, reply);
}

int32_t VavoApi::GetLocalStorage(const BencodedDict& /*params*/, std::string& reply) {
  return ReplyStore(&VavoMasterFolder::GetLocalStorage, reply);
}

int32_t VavoApi::SetMdCommands(const BencodedDict& params, std::string& reply) {
  return SetStore(params, &VavoMasterFolder::GetCommands, reply);
}

int32_t VavoApi::GetMdCommands(const BencodedDict& /*params*/, std::string& reply) {
  return ReplyStore(&VavoMasterFolder::GetCommands, reply);
}

int32_t VavoApi::GetRequests(const BencodedDict& /*params*/, std::string& reply) {
  const VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  BencodedDict answer;
  answer.SetInt64("error", 0);
  BencodedList* requests = answer.AddList("requests");
  for (const std::shared_ptr<AccessRequest>& request : manager->GetAccessRequestList()) {
    const BaseTransfer* folder = request->GetFolder();
    const std::shared_ptr<UserIdentity>& identity = request->GetIdentity();
    if (!request->IsPending() || !folder || !identity) continue;
    BencodedDict* record = requests->AddDict();
    record->SetInt64("folder_id", static_cast<int64_t>(folder->GetId()));
    record->SetStringObj("invite", request->GetInvite());
    record->SetStringObj("user_id", identity->GetIdBase32());
  }
  return ReplyJson(answer, reply);
}

int32_t VavoApi::ApproveRequest(const BencodedDict& params, std::string& reply) {
  for (const char* key : {"folder_id", "user_id", "invite", "permissions"}) {
    if (!params.Find(key)) return kApiV1MissingParameter;
  }
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  const uint64_t folder_id = ReadUInt64TextParam(params, "folder_id");
  const uint64_t permissions = ReadUInt64TextParam(params, "permissions");
  const std::string_view user_id = ParamBytes(params, "user_id");
  const std::string_view invite = ParamBytes(params, "invite");
  // Only a request still waiting for its answer is answered. Held here: the
  // listeners told of the answer may change the list.
  std::shared_ptr<AccessRequest> found;
  for (const std::shared_ptr<AccessRequest>& request : manager->GetAccessRequestList()) {
    const BaseTransfer* folder = request->GetFolder();
    const std::shared_ptr<UserIdentity>& identity = request->GetIdentity();
    if (request->IsPending() && folder && folder->GetId() == folder_id && identity &&
        identity->GetIdBase32() == user_id && request->GetInvite() == invite) {
      found = request;
      break;
    }
  }
  if (!found) return kApiV1InvalidParameter;
  manager->UpdateAccessRequest(found, static_cast<int32_t>(permissions));
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

}  // namespace zuza
