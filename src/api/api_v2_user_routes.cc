#include "api/api_v2_user_routes.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "api/api_reply.h"
#include "api/api_v2.h"
#include "api/vavo_api.h"
#include "codec/benc_list.h"
#include "folder_users/folder_users_controller.h"
#include "identity/acl_entry.h"
#include "identity/user_identity.h"
#include "manager/vavo_manager.h"
#include "mydevices/identity_db.h"
#include "mydevices/master_folder_controller.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 1> kFolderUsersParameters = {"#fid"};
constexpr std::array<std::string_view, 2> kFolderUserParameters = {"#fid", "#uid"};
constexpr std::array<std::string_view, 1> kUserParameters = {"#uid"};
constexpr std::array<std::string_view, 1> kOwnerParameters = {"username"};

constexpr auto kObjectNotFound = static_cast<int32_t>(VAVO_ERROR::SE_OBJECT_NOT_FOUND);
constexpr auto kIdentityNotCreated = static_cast<int32_t>(VAVO_ERROR::SE_SM_NO_IDENTITY);
constexpr auto kIdentityRefused = static_cast<int32_t>(VAVO_ERROR::SE_SM_INVALID_IDENTITY);

std::shared_ptr<UserIdentity> UserIdentityOf(const FolderUser& user) {
  const std::shared_ptr<AccessACLEntry>& entry = user.GetAccessEntry();
  return entry ? entry->GetIdentity() : nullptr;
}

void WriteIdentityEntry(const UserIdentity& identity, BencodedDict& out) {
  out.SetText("id", identity.GetIdBase32());
  out.SetText("username", identity.GetName());
}

int32_t ReplyUsersFolderNotFound(BencodedDict& reply) {
  SetApiError(kObjectNotFound, "Folder not found", reply);
  return 404;
}

// The users controller of the folder the path names: none for a folder
// shared by secret. Null folder when there is no such folder.
struct FolderAndUsers {
  BaseTransfer* folder = nullptr;
  std::shared_ptr<FolderUsersController> users;
};
FolderAndUsers FindFolderAndUsers(const BencodedDict& params) {
  uint64_t folder_id = 0;
  FolderAndUsers found;
  found.folder = FindApiFolderFromParam(params, "#fid", nullptr, folder_id);
  if (found.folder) found.users = found.folder->CreateUsersController();
  return found;
}

// Whether the user is the owner identity's own. Without an owner identity no
// user is: all are listed.
bool IsOwnersUser(const FolderUser& user, const UserIdentity* owner) {
  const std::shared_ptr<UserIdentity> identity = UserIdentityOf(user);
  return owner && identity && identity->GetId() == owner->GetId();
}

int32_t ReplyFolderUsers(const BencodedDict& params, BencodedDict& reply) {
  const FolderAndUsers found = FindFolderAndUsers(params);
  if (!found.folder) return ReplyUsersFolderNotFound(reply);
  BencodedList* list = VavoDevApiV2::ReplyData(reply).AddList("users");
  if (!found.users) return 200;
  const UserIdentity* owner = GetVavoManager()->GetUserIdentity().get();
  for (const std::shared_ptr<FolderUser>& user : found.users->GetUsers()) {
    if (!IsOwnersUser(*user, owner)) WriteFolderUser(*user, *list->AddDict());
  }
  return 200;
}

int32_t ReplyFolderUser(const BencodedDict& params, BencodedDict& reply) {
  const FolderAndUsers found = FindFolderAndUsers(params);
  if (!found.folder) return ReplyUsersFolderNotFound(reply);
  const std::shared_ptr<FolderUser> user =
      found.users ? found.users->FindUserByBase32(params.GetString("#uid")) : nullptr;
  if (!user) {
    SetApiError(kObjectNotFound, "User ID not found for folder", reply);
    return 404;
  }
  WriteFolderUser(*user, VavoDevApiV2::ReplyData(reply));
  return 200;
}

int32_t ReplyOwner(const BencodedDict& /*params*/, BencodedDict& reply) {
  const std::shared_ptr<UserIdentity>& owner = GetVavoManager()->GetUserIdentity();
  if (!owner) {
    SetApiError(kObjectNotFound, "Owner not associated with this installation", reply);
    return 404;
  }
  WriteIdentityEntry(*owner, VavoDevApiV2::ReplyData(reply));
  return 200;
}

int32_t ChangeOwner(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  const std::optional<std::string> name = read.String("username");
  if (read.result() != 0) return read.result();
  VavoManager& manager = *GetVavoManager();
  if (name->empty()) {
    manager.SetIdentity(nullptr);
    VavoDevApiV2::SetSuccess(reply);
    return 200;
  }
  std::shared_ptr<UserIdentity> identity = UserIdentity::Generate(*name);
  if (!identity || !identity->IsValid()) {
    SetApiError(kIdentityRefused, "Could not create valid identity.", reply);
    return 400;
  }
  if (manager.SetIdentity(std::move(identity)) != VAVO_ERROR::SE_NO_ERROR) {
    SetApiError(kIdentityRefused, "Can not apply identity.", reply);
    return 400;
  }
  // A new my-devices folder for the new owner; one that is there already
  // serves it as well.
  const VAVO_ERROR code = manager.GetMasterFolderController().SetSecret(
      "", MasterFolderController::kConnectPeriod, MasterFolderController::kConnectPeriod);
  if (code != VAVO_ERROR::SE_NO_ERROR && code != VAVO_ERROR::SE_MF_ALREADY_EXISTS) {
    manager.SetIdentity(nullptr);
    SetApiVavoError(code, reply);
    return 400;
  }
  WriteIdentityEntry(*manager.GetUserIdentity(), VavoDevApiV2::ReplyData(reply));
  return 201;
}

int32_t ReplyKnownUsers(const BencodedDict& /*params*/, BencodedDict& reply) {
  const IdentityDB* known = GetVavoManager()->GetIdentityDB();
  if (!known) {
    SetApiError(kIdentityNotCreated, "Identity is not created", reply);
    return 400;
  }
  BencodedList* list = VavoDevApiV2::ReplyData(reply).AddList("users");
  for (const auto& [id, record] : known->GetRecords()) {
    if (record->GetIdentity()) WriteIdentityEntry(*record->GetIdentity(), *list->AddDict());
  }
  return 200;
}

int32_t ReplyKnownUser(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  const std::optional<std::string> id = read.String("#uid");
  if (read.result() != 0) return read.result();
  const IdentityDB* known = GetVavoManager()->GetIdentityDB();
  const std::shared_ptr<UserIdentity> identity = known ? known->FindByBase32(*id, false) : nullptr;
  if (!identity) {
    SetApiError(kObjectNotFound, "Could not find user with that user ID", reply);
    return 404;
  }
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  WriteIdentityEntry(*identity, data);
  data.SetTextCStr("devicename", "device");
  return 200;
}

}  // namespace

const char* AccessLevelName(int64_t level) {
  switch (level) {
    case 0:
      return "invalid";
    case 1:
      return "none";
    case 2:
      return "read-only";
    case 3:
      return "read-write";
    case 4:
      return "owner";
    default:
      return "unknown";
  }
}

void WriteFolderUser(const FolderUser& user, BencodedDict& out) {
  const std::shared_ptr<UserIdentity> identity = UserIdentityOf(user);
  const auto access = static_cast<int64_t>(user.GetAccessType());
  out.SetText("id", identity ? identity->GetIdBase32() : std::string());
  out.SetInt64("access", access);
  out.SetTextCStr("accessname", AccessLevelName(access));
  out.SetText("name", identity ? identity->GetName() : std::string());
}

void WriteFolderUsers(const BaseTransfer& folder, BencodedDict& out) {
  const std::shared_ptr<FolderUsersController> users = folder.CreateUsersController();
  if (!users || users->GetUsers().empty()) return;
  const UserIdentity* owner = GetVavoManager()->GetUserIdentity().get();
  BencodedList* list = out.AddList("users");
  for (const std::shared_ptr<FolderUser>& user : users->GetUsers()) {
    if (!IsOwnersUser(*user, owner)) {
      WriteFolderUser(*user, *list->AddDict());
      continue;
    }
    const auto access = static_cast<int64_t>(user->GetAccessType());
    out.SetInt64("access", access);
    out.SetTextCStr("accessname", AccessLevelName(access));
  }
}

ZUZA_API_V2_ROUTE(getFolderUsers, kFolderUsersParameters, &ReplyFolderUsers)

ZUZA_API_V2_ROUTE(getFolderUser, kFolderUserParameters, &ReplyFolderUser)

ZUZA_API_V2_ROUTE(getOwner, VavoDevApiV2::kNoParameters, &ReplyOwner)

ZUZA_API_V2_ROUTE(postOwner, kOwnerParameters, &ChangeOwner)

ZUZA_API_V2_ROUTE(getUsers, VavoDevApiV2::kNoParameters, &ReplyKnownUsers)

ZUZA_API_V2_ROUTE(getUsersById, kUserParameters, &ReplyKnownUser)

}  // namespace zuza
