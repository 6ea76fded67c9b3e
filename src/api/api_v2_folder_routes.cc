#include "api/api_v2_folder_routes.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_reply.h"
#include "api/api_v2.h"
#include "api/vavo_api.h"
#include "base/log.h"
#include "codec/benc_list.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/vavo_folder.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

using FolderInfo = VavoMasterFolder::FolderInfo;

constexpr std::array<std::string_view, 1> kOneFolderParameters = {"#fid"};
constexpr std::array<std::string_view, 4> kPostFolderParameters = {"force", "path", "secret",
                                                                   "selectivesync"};
constexpr std::array<std::string_view, 15> kUpdateFolderParameters = {"#fid",
                                                                      "clearfoldercontents",
                                                                      "deletedirectory",
                                                                      "deletetotrash",
                                                                      "force",
                                                                      "overwrite",
                                                                      "path",
                                                                      "paused",
                                                                      "relay",
                                                                      "searchdht",
                                                                      "searchlan",
                                                                      "stopped",
                                                                      "synclevel",
                                                                      "usehosts",
                                                                      "usetracker"};
constexpr std::array<std::string_view, 3> kDeleteFolderParameters = {"#fid", "deletedirectory", "force"};

constexpr int64_t kSelectiveLevel = 1;
constexpr int64_t kFullLevel = 2;

// The secret texts that are links: web links, and the application links of
// both schemes.
bool IsFolderLinkText(std::string_view text) {
  return text.starts_with("http") || text.starts_with("zorvex") || text.starts_with("vandric://");
}

// The local folder {fid} names; its id is stored.
VavoFolder* FindFidFolder(const BencodedDict& params, uint64_t& folder_id) {
  return dynamic_cast<VavoFolder*>(FindApiFolderFromParam(params, "#fid", nullptr, folder_id));
}

// {fid} names nothing: 404 naming the text, or, without one, the missing
// parameter under the route's name for it.
int32_t ReplyFidNotFound(const BencodedDict& params, std::string_view missing_name, BencodedDict& reply) {
  size_t length = 0;
  const char* text = params.GetStringPtr("#fid", &length);
  if (!text) return ReplyMissingParameter(missing_name, reply);
  return ReplyNotFound("id", "folder", std::string_view(text, length), reply);
}

void ClearSelectiveContents(VavoFolder& folder) {
  LogLine("Clearing folder contents for selective sync'd folder '%s'.", folder.GetName().c_str());
  if (const std::shared_ptr<VavoFilesController>& files = folder.GetFilesController())
    files->QueueCleanDownloadedFiles();
}

int32_t ReplyFolderList(BencodedDict& reply, bool activity) {
  const VavoManager& manager = *GetVavoManager();
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  BencodedList* folders = data.AddList("folders");
  for (BaseTransfer* transfer : manager.GetSyncFolders()) {
    auto* folder = dynamic_cast<VavoFolder*>(transfer);
    if (!folder || folder->IsHidden()) continue;
    if (activity) {
      VavoDevApiV2::FillFolderActivity(*folder, *folders->AddDict());
    } else {
      VavoDevApiV2::FillFolder(*folder, *folders->AddDict());
    }
  }
  // The owner's folders that are not here (a folder waiting for its
  // removal is still here, so it shows in neither list).
  BencodedList* disconnected = data.AddList("disconnectedfolders");
  for (const FolderInfo* entry : manager.GetMasterFolderController().GetDisconnectedFolderInfos())
    VavoDevApiV2::FillDisconnectedFolder(*entry, *disconnected->AddDict());
  if (activity) {
    BencodedDict* speed = data.AddDict("speed");
    speed->SetInt64("upspeed", manager.GetUploadSpeed());
    speed->SetInt64("downspeed", manager.GetDownloadSpeed());
  }
  return 200;
}

int32_t ReplyOneFolder(const BencodedDict& params, BencodedDict& reply, bool activity) {
  uint64_t folder_id = 0;
  if (VavoFolder* folder = FindFidFolder(params, folder_id)) {
    if (activity) {
      VavoDevApiV2::FillFolderActivity(*folder, VavoDevApiV2::ReplyData(reply));
    } else {
      VavoDevApiV2::FillFolder(*folder, VavoDevApiV2::ReplyData(reply));
    }
    return 200;
  }
  if (const FolderInfo* entry = FindApiFolderInfoFromParam(params, "#fid", folder_id)) {
    VavoDevApiV2::FillDisconnectedFolder(*entry, VavoDevApiV2::ReplyData(reply));
    return 200;
  }
  return ReplyFidNotFound(params, "folderid", reply);
}

int32_t AddRequestedFolder(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/false);
  const std::optional<std::string> path = read.String("path");
  const std::optional<std::string> secret = read.String("secret");
  const std::optional<bool> force = read.Bool("force");
  const std::optional<bool> selective = read.Bool("selectivesync");
  if (read.result() != 0) return read.result();
  if (!path && !secret) return ReplyMissingParameter("secret or path", reply);

  FolderCreateParams request;
  request.path = path.value_or("");
  request.force = force.value_or(false);
  request.selective_sync = selective.value_or(false);
  // Without a secret the manager makes one.
  if (secret && IsFolderLinkText(*secret)) {
    request.link = *secret;
  } else if (secret) {
    request.secret = *secret;
    request.generate_secret = false;
  }
  VavoManager& manager = *GetVavoManager();
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  BaseTransfer* folder = manager.AddFolder(std::move(request), &code);
  if (code == VAVO_ERROR::SE_SM_DUPLICATE_FOLDER) folder = manager.FindFolderByPath(path.value_or(""));
  int32_t status = 201;
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    SetApiError(static_cast<int32_t>(code), DescribeFolderAddError(code, path.value_or("")), reply);
    status = 400;
  }
  if (folder) {
    // After an error "status" stays 2: the record is the folder that
    // stood in the way.
    VavoDevApiV2::FillFolder(*folder, VavoDevApiV2::ReplyData(reply));
  } else if (code == VAVO_ERROR::SE_NO_ERROR) {
    SetApiVavoError(VAVO_ERROR::SE_UNKNOWN_ERROR, reply);
    status = 500;
  }
  return status;
}

// Takes the folder off this device (sync level 0); the answer is its entry
// of the my-devices list.
int32_t DisconnectLocalFolder(VavoFolder& folder, uint64_t folder_id, bool clear_contents,
                              bool delete_directory, bool force, const BencodedDict& params,
                              BencodedDict& reply) {
  if (clear_contents && folder.IsSelective()) ClearSelectiveContents(folder);
  if (const int32_t status = VavoDevApiV2::RemoveFolderAndFiles(folder, /*from_all_devices=*/false,
                                                                delete_directory, reply, force))
    return status;
  if (const FolderInfo* entry = FindApiFolderInfoFromParam(params, "", folder_id)) {
    VavoDevApiV2::FillDisconnectedFolder(*entry, VavoDevApiV2::ReplyData(reply));
    return 200;
  }
  SetApiError(static_cast<int32_t>(VAVO_ERROR::SE_OPERATION_DENIED), "invalid request", reply);
  return 400;
}

// Makes a folder of the my-devices list on this device through the
// my-devices folder: at the path, or where that folder puts it when the
// path is empty. 0 with *added set, else the reply's status.
int32_t ConnectListedFolder(uint64_t folder_id, bool selective, const std::string& path, bool force,
                            BencodedDict& reply, VavoFolder*& added) {
  VavoMasterFolder* master = GetVavoManager()->GetMasterFolderController().GetMasterFolder();
  if (!master) {
    // The entry came from the my-devices folder, so it is there.
    LOG_ASSERT(!"a my-devices list entry without the my-devices folder");
    SetApiVavoError(VAVO_ERROR::SE_UNKNOWN_ERROR, reply);
    return 500;
  }
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  added = master->AddFolder(folder_id, selective, &code, path, force, /*archive=*/false);
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    SetApiVavoError(code, reply);
    return 400;
  }
  if (!added) {
    SetApiVavoError(VAVO_ERROR::SE_UNKNOWN_ERROR, reply);
    return 500;
  }
  return 0;
}

// Takes a folder of the my-devices list off the list of every device of the
// owner; a local copy, if any, is gone already. The entry belongs to the
// list, so its name is read before the list changes.
int32_t RemoveListedFolder(const FolderInfo& entry, BencodedDict& reply) {
  VavoMasterFolder* master = GetVavoManager()->GetMasterFolderController().GetMasterFolder();
  if (!master) {
    LOG_ASSERT(!"a my-devices list entry without the my-devices folder");
    return ReplyInvalidValue("folderid", reply);
  }
  const uint64_t folder_id = entry.GetId();
  LogLine("Disconnected folder '%s' removed from folder list and all other devices.", entry.GetName().c_str());
  master->RemoveFolderFromAllDevices(folder_id, /*delete_files=*/false);
  VavoDevApiV2::SetSuccess(reply);
  return 204;
}

int32_t ChangeRequestedFolder(const BencodedDict& params, BencodedDict& reply) {
  uint64_t folder_id = 0;
  VavoFolder* folder = FindFidFolder(params, folder_id);
  const FolderInfo* entry = folder ? nullptr : FindApiFolderInfoFromParam(params, "#fid", folder_id);
  if (!folder && !entry) return ReplyInvalidValue("#fid", reply);

  VavoDevApiV2::ParamReader read(params, reply, /*required=*/false);
  const std::optional<int64_t> level = read.Int("synclevel");
  const std::optional<std::string> path = read.String("path");
  const bool force = read.Bool("force").value_or(false);
  const bool delete_directory = read.Bool("deletedirectory").value_or(false);
  const bool clear_contents = read.Bool("clearfoldercontents").value_or(false);
  // Compared unsigned, so negative levels are out of range too.
  if (level && static_cast<uint64_t>(*level) > static_cast<uint64_t>(kFullLevel)) read.Refuse("synclevel");
  const std::optional<bool> delete_to_trash = read.Bool("deletetotrash");
  TransferPreferenceChanges changes;
  changes.relay = read.Bool("relay");
  // Read and checked; there is no such search to switch.
  read.Bool("searchdht");
  changes.searchlan = read.Bool("searchlan");
  changes.usehosts = read.Bool("usehosts");
  changes.usetracker = read.Bool("usetracker");
  changes.stopped = read.Bool("stopped");
  changes.paused = read.Bool("paused");
  if (read.result() != 0) return read.result();
  // A value that does not read is no change, never an error.
  if (bool overwrite = false; ReadBoolParam("overwrite", params, overwrite) == ApiParamRead::kOk)
    changes.overwrite = overwrite;

  if (!folder) {
    // A folder of the my-devices list that is not here stays so without a
    // level above 0; with one it is made here and takes the other changes.
    if (!level || *level == 0) {
      VavoDevApiV2::FillDisconnectedFolder(*entry, VavoDevApiV2::ReplyData(reply));
      return 200;
    }
    if (const int32_t status = ConnectListedFolder(entry->GetId(), *level == kSelectiveLevel,
                                                   path.value_or(""), force, reply, folder))
      return status;
  } else if (level == 0) {
    return DisconnectLocalFolder(*folder, folder_id, clear_contents, delete_directory, force, params, reply);
  } else if (level && (*level == kSelectiveLevel) != folder->IsSelective()) {
    const VAVO_ERROR code = folder->SetSelectiveVavoMode(*level == kSelectiveLevel, /*manual=*/true, nullptr);
    if (code != VAVO_ERROR::SE_NO_ERROR) {
      SetApiVavoError(code, reply);
      return 400;
    }
  }
  // Each change stands once made, whatever a later one meets.
  if (delete_to_trash) SetDeletesToTrash(*folder, *delete_to_trash);
  ApplyTransferPreferences(*folder, changes);
  if (clear_contents && folder->IsSelective()) ClearSelectiveContents(*folder);
  if (path) {
    const std::string canonical = CanonicalizePath(*path);
    if (canonical != folder->GetPath()) {
      if (const VAVO_ERROR code = folder->SetPath(GetVavoManager()->MakeMoveLocation(canonical), force);
          code != VAVO_ERROR::SE_NO_ERROR) {
        SetApiVavoError(code, reply);
        return 400;
      }
    }
  }
  VavoDevApiV2::FillFolder(*folder, VavoDevApiV2::ReplyData(reply));
  return 200;
}

int32_t DeleteRequestedFolder(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/false);
  const bool delete_directory = read.Bool("deletedirectory").value_or(false);
  const bool force = read.Bool("force").value_or(false);
  if (read.result() != 0) return read.result();
  uint64_t folder_id = 0;
  if (VavoFolder* folder = FindFidFolder(params, folder_id)) {
    if (const int32_t status = VavoDevApiV2::RemoveFolderAndFiles(*folder, /*from_all_devices=*/true,
                                                                  delete_directory, reply, force))
      return status;
    // Its removal from all devices has marked its entry removed, unless
    // the my-devices folder could not hear of it.
    if (const FolderInfo* entry = FindApiFolderInfoFromParam(params, "", folder_id))
      return RemoveListedFolder(*entry, reply);
    VavoDevApiV2::SetSuccess(reply);
    return 204;
  }
  if (const FolderInfo* entry = FindApiFolderInfoFromParam(params, "#fid", folder_id))
    return RemoveListedFolder(*entry, reply);
  return ReplyFidNotFound(params, "id", reply);
}

}  // namespace

int32_t GetFolders(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                   std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) {
  return VavoDevApiV2::Handle("GetFolders", VavoDevApiV2::kNoParameters, params, content_type, body,
                              [](const BencodedDict& /*params*/, BencodedDict& reply) {
                                return ReplyFolderList(reply, /*activity=*/false);
                              });
}

ZUZA_API_V2_ROUTE(postFolders, kPostFolderParameters, &AddRequestedFolder)

int32_t GetFoldersActivity(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                           std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) {
  return VavoDevApiV2::Handle("GetFoldersActivity", VavoDevApiV2::kNoParameters, params, content_type, body,
                              [](const BencodedDict& /*params*/, BencodedDict& reply) {
                                return ReplyFolderList(reply, /*activity=*/true);
                              });
}

int32_t getFolder(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                  std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) {
  return VavoDevApiV2::Handle("getFolder", kOneFolderParameters, params, content_type, body,
                              [](const BencodedDict& params, BencodedDict& reply) {
                                return ReplyOneFolder(params, reply, /*activity=*/false);
                              });
}

ZUZA_API_V2_ROUTE(deleteFolder, kDeleteFolderParameters, &DeleteRequestedFolder)

ZUZA_API_V2_ROUTE(updateFolder, kUpdateFolderParameters, &ChangeRequestedFolder)

int32_t getFolderActivity(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                          std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) {
  return VavoDevApiV2::Handle("getFolderActivity", kOneFolderParameters, params, content_type, body,
                              [](const BencodedDict& params, BencodedDict& reply) {
                                return ReplyOneFolder(params, reply, /*activity=*/true);
                              });
}

}  // namespace zuza
