#include "api/api_v2_file_routes.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/api_folder_record.h"
#include "api/api_reply.h"
#include "api/api_v1_method_helpers.h"
#include "api/api_v2.h"
#include "api/vavo_api.h"
#include "base/path_text.h"
#include "codec/base64.h"
#include "codec/benc_list.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_strategy.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 3> kFilesParameters = {"path", "subfolders", "#fid"};
constexpr std::array<std::string_view, 3> kFileParameters = {"subfolders", "#fid", "#fileid"};
constexpr std::array<std::string_view, 3> kUpdateFileParameters = {"download", "#fid", "#fileid"};

constexpr char kFileIdKey[] = "#fileid";
// A file id decodes to fewer bytes than this; a longer one is refused
// undecoded.
constexpr size_t kFileIdLimit = 249999;

// The type numbers follow the type names; a type outside them reads as
// "unknown", 0.
int32_t TypeId(const VavoFileEntry& entry) {
  return entry.type > EntryType::kStream ? 0 : static_cast<int32_t>(entry.type);
}

bool IsSelectiveFolder(const BaseTransfer& folder) {
  const auto* vavo_folder = dynamic_cast<const VavoFolder*>(&folder);
  return vavo_folder && vavo_folder->IsSelective();
}

// The names on disk (or the names, where a node has none) from below the
// root down to the node, joined with "/".
std::string DiskPathBelowRoot(const VavoNode& node) {
  std::vector<const VavoNode*> chain;
  for (const VavoNode* at = &node; at->GetParent(); at = at->GetParent()) chain.push_back(at);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += (*it)->GetNameOnDiskOrName();
  }
  return path;
}

// The tree path the request's file id names; none for an id whose decoded
// form could reach the limit. Text that is not Base64 names the root.
std::optional<std::string> ReadFileIdPath(const BencodedDict& params) {
  const std::string_view id = ParamBytes(params, kFileIdKey);
  const size_t length = Base64DecodedLength(id);
  if (length >= kFileIdLimit) return std::nullopt;
  std::string path(length, '\0');
  const std::optional<size_t> written =
      Base64DecodeToBuffer(std::span(reinterpret_cast<uint8_t*>(path.data()), path.size()), id);
  path.resize(written.value_or(0));
  return path;
}

// The folder of the request and its files controller, after its parameters
// read without error; none, with the reply and status set, when the folder
// is not found, known only from the my-devices list, or still starting.
struct FolderFiles {
  BaseTransfer* folder;
  VavoFilesController* files;
  const VavoNode* node = nullptr;  // set by FindFileIdNode only
};
std::optional<FolderFiles> FindFolderFiles(const BencodedDict& params, BencodedDict& reply, int32_t& status) {
  const std::string fid(ParamBytes(params, "#fid"));
  const auto deny = [&](const char* state) {
    SetApiError(static_cast<int32_t>(VAVO_ERROR::SE_OPERATION_DENIED), "Folder ID " + fid + " " + state + ".",
                reply);
    status = 400;
    return std::nullopt;
  };
  uint64_t folder_id = 0;
  BaseTransfer* folder = FindApiFolderFromParam(params, "#fid", nullptr, folder_id);
  if (!folder) {
    if (FindApiFolderInfoFromParam(params, "#fid", folder_id)) return deny("is disconnected.");
    status = params.Find("#fid") ? ReplyNotFound("id", "folder", fid, reply)
                                 : ReplyMissingParameter("folderid", reply);
    return std::nullopt;
  }
  VavoFilesController* files = folder->GetFilesController().get();
  if (!files) return deny("is not ready.");
  return FolderFiles{folder, files};
}

// FindFolderFiles with the node the request's file id names; an id that
// does not read is refused before the folder is looked for, a node not in
// the tree after it.
std::optional<FolderFiles> FindFileIdNode(const BencodedDict& params, BencodedDict& reply, int32_t& status) {
  const std::optional<std::string> path = ReadFileIdPath(params);
  if (!path) {
    status = ReplyInvalidValue(kFileIdKey, reply);
    return std::nullopt;
  }
  std::optional<FolderFiles> found = FindFolderFiles(params, reply, status);
  if (!found) return std::nullopt;
  found->node = found->files->GetTree().FindNode(*path);
  if (!found->node) {
    status = ReplyNotFound("id", "file", ParamBytes(params, kFileIdKey), reply);
    return std::nullopt;
  }
  return found;
}

int32_t ReplyFolderFiles(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/false);
  const std::optional<std::string> path = read.String("path");
  const bool subfolders = read.Bool("subfolders").value_or(true);
  if (read.result() != 0) return read.result();
  int32_t status = 0;
  const std::optional<FolderFiles> found = FindFolderFiles(params, reply, status);
  if (!found) return status;
  const VavoNode* node = found->files->GetTree().FindNode(path.value_or(""));
  if (!node) return ReplyInvalidValue("path", reply);
  VavoDevApiV2::FillFileEntry(*node, VavoDevApiV2::ReplyData(reply), *found->folder, subfolders, true);
  return 200;
}

int32_t ReplyFolderFile(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/false);
  const bool subfolders = read.Bool("subfolders").value_or(true);
  if (read.result() != 0) return read.result();
  int32_t status = 0;
  const std::optional<FolderFiles> found = FindFileIdNode(params, reply, status);
  if (!found) return status;
  VavoDevApiV2::FillFileEntry(*found->node, VavoDevApiV2::ReplyData(reply), *found->folder, subfolders, true);
  return 200;
}

int32_t ChangeFolderFile(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, VavoDevApiV2::IsPut(params));
  const std::optional<bool> download = read.Bool("download");
  if (read.result() != 0) return read.result();
  int32_t status = 0;
  const std::optional<FolderFiles> found = FindFileIdNode(params, reply, status);
  if (!found) return status;
  VavoFilesController& files = *found->files;
  const VavoNode* node = found->node;
  VavoFileEntry* entry = node->GetData();
  status = 200;
  if (download && *download) {
    // Only a selective-sync strategy takes the choice; the root has no entry
    // to choose.
    if (!entry || !files.SelectFileForDownload(entry, std::string()))
      status = ReplyInvalidValue("download", reply);
  } else if (download && entry) {
    if (const std::shared_ptr<FilesControllerStrategy>& strategy = files.GetStrategy())
      strategy->StopDownloadingFile(entry);
  }
  VavoDevApiV2::FillFileEntry(*node, VavoDevApiV2::ReplyData(reply), *found->folder, false, false);
  return status;
}

}  // namespace

std::string MakeApiFileId(std::string_view tree_path) {
  std::string id =
      Base64Encode(std::span(reinterpret_cast<const uint8_t*>(tree_path.data()), tree_path.size()),
                   /*line_breaks=*/false, /*url_safe=*/true);
  while (!id.empty() && id.back() == '=') id.pop_back();
  return id;
}

void VavoDevApiV2::FillFileEntry(const VavoNode& node, BencodedDict& out, const BaseTransfer& folder,
                                 bool deep, bool members) {
  const std::string tree_path = node.GetPath('/');
  out.SetStringObj("id", MakeApiFileId(tree_path));
  const VavoFileEntry* entry = node.GetData();
  if (entry) {
    out.SetText("name", entry->GetName());
    out.SetTextCStr("state", entry->GetStateName());
    out.SetInt("stateid", static_cast<int32_t>(entry->GetLiveState(/*check_parents=*/true)));
    out.SetTextCStr("type", entry->GetTypeName());
    out.SetInt("typeid", TypeId(*entry));
    out.SetInt64("modified", entry->mtime);
    out.SetText("path", entry->GetRootRelativeDiskPath());
    out.SetText("relpath", entry->GetPath());
    WriteApiFileErrors(folder, *entry, out);
  } else if (!node.GetParent()) {
    // The root's name is the folder's path on disk.
    out.SetText("name", PathFileName(folder.GetPath().c_str()));
    out.SetTextCStr("type", "folder");
    out.SetInt("typeid", static_cast<int32_t>(EntryType::kFolder));
    out.SetText("path", node.GetName());
    out.SetText("relpath", tree_path);
  } else {
    out.SetText("path", DiskPathBelowRoot(node));
    out.SetText("relpath", tree_path);
  }
  if (entry && entry->type == EntryType::kFile) {
    out.SetText("hash", entry->file_hash.ToBytes().ToString());
    out.SetInt64("have_pieces", entry->size == 0 ? 0 : entry->have_pieces);
    out.SetInt64("total_pieces", entry->total_pieces);
    out.SetInt64("size", entry->size);
    if (IsSelectiveFolder(folder)) out.SetBool("download", entry->IsSelectedForDownload());
    return;
  }
  if (!members) return;
  BencodedList* list = out.AddList("members");
  for (const auto* child : node.GetChildren())
    FillFileEntry(*static_cast<const VavoNode*>(child), *list->AddDict(), folder, deep, deep);
}

ZUZA_API_V2_ROUTE(getFolderFiles, kFilesParameters, &ReplyFolderFiles)

ZUZA_API_V2_ROUTE(getFolderFile, kFileParameters, &ReplyFolderFile)

ZUZA_API_V2_ROUTE(updateFolderFile, kUpdateFileParameters, &ChangeFolderFile)

}  // namespace zuza
