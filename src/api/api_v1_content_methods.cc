// API version 1's methods inside one folder: its entries and their
// selection, placeholder extensions and removal, the clean-up of downloaded
// files, its connected peers, share links, and the users of a
// certificate-managed folder; is_syncing reports the daemon's state. They run
// on the core message thread under the core lock; paths are relative to the
// folder root, "/" between components, and name entries of its tree.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_folder_record.h"
#include "api/api_v1_method_helpers.h"
#include "api/vavo_api.h"
#include "base/transport.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_strategy.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_users/folder_users_controller.h"
#include "identity/acl_entry.h"
#include "identity/user_identity.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

// Access granted by a share link unless the request names another.
constexpr int32_t kOwnerLinkAccess = 4;
// CreateLink's kind of link: the web form.
constexpr int32_t kWebLink = 0;

// set_user_prefs' own outcomes.
constexpr int64_t kUserPrefsRefused = 1;
constexpr int64_t kUserPrefsNoSuchUser = 2;
constexpr int64_t kUserPrefsNotChanged = 3;

// The tree's entry at the path; null when a component is missing and for
// the root, which has none.
VavoFileEntry* FindPathEntry(const VavoFilesController& files, std::string_view path) {
  VavoNode* node = files.GetTree().FindNode(path);
  return node ? node->GetData() : nullptr;
}

// The extension becomes part of the name of the placeholder file, the
// entry's own name followed by it: one that fits the field and names a file
// beside the entry's, never the entry's own file (an empty one) or another
// directory.
bool IsUsablePhExt(std::string_view ext) {
  return !ext.empty() && ext.size() <= VavoFileEntry::kMaxPhExtLength &&
         ext.find('/') == std::string_view::npos;
}

// A node without an entry gives an empty object. The transfer's errors about
// the entry go with it.
void WriteEntry(const BaseTransfer& transfer, const VavoFileEntry* entry, BencodedDict& out) {
  if (!entry) return;
  out.SetText("name", entry->GetName());
  out.SetTextCStr("type", entry->GetTypeName());
  out.SetTextCStr("state", entry->GetStateName());
  out.SetInt64("download", entry->IsSelectedForDownload() ? 1 : 0);
  WriteApiFileErrors(transfer, *entry, out);
  if (!entry->HasContent()) return;
  out.SetInt64("have_pieces", entry->have_pieces);
  out.SetInt64("total_pieces", entry->total_pieces);
  out.SetInt64("size", entry->size);
}

void WritePeer(const BaseTransfer& folder, const VavoPeer& peer, BencodedDict& out) {
  out.SetTextCStr("connection", peer.GetTransport() == TRANSPORT::RELAY ? "relay" : "direct");
  out.SetText("name", peer.GetAddressString());
  out.SetInt64("upload", static_cast<int64_t>(peer.GetUploadDifference()));
  out.SetInt64("download", static_cast<int64_t>(peer.GetDownloadDifference()));
  const BaseTransfer::ConnectionSpeeds speeds = folder.GetPeerSpeeds(peer);
  out.SetInt64("up_speed", speeds.up);
  out.SetInt64("down_speed", speeds.down);
  out.SetInt64("synced", static_cast<int64_t>(peer.GetLastVavoCompleted()));
  out.SetText("id", Base64Encode(peer.GetPeerID().bytes(), /*line_breaks=*/false, /*url_safe=*/true));
}

void WriteUser(const FolderUser& user, BencodedDict& out) {
  const std::shared_ptr<AccessACLEntry>& entry = user.GetAccessEntry();
  const std::shared_ptr<UserIdentity> identity = entry ? entry->GetIdentity() : nullptr;
  out.SetText("name", identity ? identity->GetName() : std::string());
  out.SetText("userid", identity ? identity->GetIdBase32() : std::string());
  out.SetInt64("access", static_cast<int64_t>(user.GetAccessType()));
}

}  // namespace

int32_t VavoApi::GetFolderPeers(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  const BaseTransfer* folder = FindFolderFromParams(params);
  if (!folder) return kApiV1InvalidParameter;
  BencodedList peers;
  for (const std::shared_ptr<VavoPeer>& peer : folder->GetPeers()) {
    if (peer->IsReachable()) WritePeer(*folder, *peer, *peers.AddDict());
  }
  return ReplyJson(peers, reply);
}

int32_t VavoApi::GetFiles(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  const BaseTransfer* transfer = FindFolderOrJob(params);
  const std::shared_ptr<VavoFilesController> files = transfer ? transfer->GetFilesController() : nullptr;
  if (!files) return kApiV1InvalidParameter;
  BencodedList entries;
  const VavoNode* node = files->GetTree().FindNode(params.GetString("path"));
  if (node) {
    const VavoFileEntry* entry = node->GetData();
    if (entry && entry->type != EntryType::kFolder) {
      WriteEntry(*transfer, entry, *entries.AddDict());
    } else {
      for (const auto* child : node->GetChildren()) WriteEntry(*transfer, child->GetData(), *entries.AddDict());
    }
  }
  return ReplyJson(entries, reply);
}

int32_t VavoApi::SetFilePrefs(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params) || !params.Find("path")) return kApiV1MissingParameter;
  const BaseTransfer* folder = FindFolderFromParams(params);
  const std::shared_ptr<VavoFilesController> files = folder ? folder->GetFilesController() : nullptr;
  if (!files) return kApiV1InvalidParameter;
  if (VavoFileEntry* entry = FindPathEntry(*files, params.GetString("path"))) {
    if (MethodFlag(params, "download")) {
      files->SelectFileForDownload(entry, params.GetString("fs_path"));
    } else if (const std::shared_ptr<FilesControllerStrategy>& strategy = files->GetStrategy()) {
      strategy->StopDownloadingFile(entry);
    }
  }
  return ReplyJson(BencodedList(), reply);
}

int32_t VavoApi::SetStubExtForFile(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params) || !params.Find("path") || !params.Find("ext")) return kApiV1MissingParameter;
  const BaseTransfer* folder = FindFolderFromParams(params);
  const std::shared_ptr<VavoFilesController> files = folder ? folder->GetFilesController() : nullptr;
  const std::string ext = params.GetString("ext");
  if (!files || !IsUsablePhExt(ext)) return kApiV1InvalidParameter;
  if (VavoFileEntry* entry = FindPathEntry(*files, params.GetString("path"))) entry->SetPhExt(ext);
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

int32_t VavoApi::RemovePath(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id") || !params.Find("path")) return kApiV1MissingParameter;
  const BaseTransfer* folder = FindFolderFromParams(params);
  const std::shared_ptr<VavoFilesController> files = folder ? folder->GetFilesController() : nullptr;
  if (!files || !files->GetStrategy()) return ReplyErrorMember(VAVO_ERROR::SE_INVALID_PARAMETER_VALUE, reply);
  VavoFileEntry* entry = FindPathEntry(*files, params.GetString("path"));
  if (!entry) return ReplyErrorMember(VAVO_ERROR::SE_OBJECT_NOT_FOUND, reply);
  files->GetStrategy()->RemoveVavoFile(entry, MethodFlag(params, "from_all"));
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

int32_t VavoApi::CleanFolder(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  const auto* folder = dynamic_cast<const VavoFolder*>(FindFolderFromParams(params));
  const std::shared_ptr<VavoFilesController> files = folder ? folder->GetFilesController() : nullptr;
  if (!files || !folder->IsSelective()) return kApiV1InvalidParameter;
  files->QueueCleanDownloadedFiles();
  return ReplyJson(BencodedDict(), reply);
}

int32_t VavoApi::IsSyncing(const BencodedDict& /*params*/, std::string& reply) {
  const VavoManager* manager = GetVavoManager();
  BencodedDict answer;
  answer.SetInt64("error", 0);
  answer.SetBool("value", manager && manager->IsSyncing());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::GenerateLink(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  auto* folder = dynamic_cast<VavoFolder*>(FindFolderFromParams(params));
  if (!folder) return kApiV1InvalidParameter;
  const int32_t access = MethodNumber(params, "access").value_or(kOwnerLinkAccess);
  const int32_t approval = MethodNumber(params, "approval").value_or(0);
  BencodedDict answer;
  answer.SetInt64("error", 0);
  answer.SetText("link", folder->CreateLink(access, /*expiry=*/0, /*use_limit=*/0, approval, kWebLink,
                                            /*use_mobile_proxy=*/false, /*name=*/std::string()));
  return ReplyJson(answer, reply);
}

int32_t VavoApi::GetFolderUsers(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  const BaseTransfer* folder = FindFolderFromParams(params);
  if (!folder) return kApiV1InvalidParameter;
  // Made only for a certificate-managed key.
  const std::shared_ptr<FolderUsersController> users = folder->CreateUsersController();
  if (!users) return ReplyErrorMember(VAVO_ERROR::SE_UNMANAGED_FOLDER, reply);
  const VavoManager* manager = GetVavoManager();
  const std::shared_ptr<UserIdentity> self = manager ? manager->GetUserIdentity() : nullptr;
  BencodedDict answer;
  answer.SetInt64("error", 0);
  answer.SetText("selfid", self ? self->GetIdBase32() : std::string());
  BencodedList* list = answer.AddList("users");
  for (const std::shared_ptr<FolderUser>& user : users->GetUsers()) WriteUser(*user, *list->AddDict());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::SetUserPrefs(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params) || !params.Find("userid")) return kApiV1MissingParameter;
  BaseTransfer* folder = FindFolderFromParams(params);
  if (!folder) return kApiV1InvalidParameter;
  const std::shared_ptr<FolderUsersController> users = folder->CreateUsersController();
  const std::shared_ptr<FolderUser> self = users ? users->GetSelf() : nullptr;
  if (!self || self->GetAccessType() != FolderAccessType::kOwner)
    return ReplyErrorMember(kUserPrefsRefused, reply);
  const std::shared_ptr<FolderUser> user = users->FindUserByBase32(params.GetString("userid"));
  if (!user) return ReplyErrorMember(kUserPrefsNoSuchUser, reply);
  if (const std::optional<int32_t> access = MethodNumber(params, "access")) {
    if (!folder->SetUserAccessType(*user, static_cast<FolderAccessType>(*access)))
      return ReplyErrorMember(kUserPrefsNotChanged, reply);
  }
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

}  // namespace zuza
