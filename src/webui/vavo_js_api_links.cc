// The web UI's link, identity and permission actions: sharing a folder by
// link, reading and adding links, the owner's identity, the identities this
// device knows, a member's access to a certificate-managed folder and the
// access requests other users sent.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "base/localized_text_table.h"
#include "base/number_text.h"
#include "base/strfmt.h"
#include "base/string_parse.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "folder_users/folder_users_controller.h"
#include "identity/acl_entry.h"
#include "identity/folder_key.h"
#include "identity/folder_link.h"
#include "identity/user_identity.h"
#include "manager/access_request.h"
#include "manager/vavo_manager.h"
#include "mydevices/identity_db.h"
#include "platform/vavo_error.h"
#include "statistics/stat.h"
#include "transfer/folder_create_params.h"
#include "transfer/vavo_folder.h"
#include "webui/core_action.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// Link permissions: 2 read only, 3 read/write, 4 owner, 5 encrypted, 6
// archive.
constexpr uint64_t kLowestLinkPermission = 2;
constexpr uint64_t kHighestLinkPermission = 6;
constexpr int64_t kMaxClickLimit = 2147483647;
constexpr long kMaxAskApproval = 2;
constexpr uint64_t kHighestRequestStatus = 6;
// CreateLink's kinds of link.
constexpr int32_t kWebLinkKind = 0;
constexpr int32_t kApplicationLinkKind = 1;
// The string table's row for an identity that cannot be generated.
constexpr int kIdentityErrorText = 305;

const char* AccessLabel(int32_t permissions) {
  switch (permissions) {
    case 2:
      return "RO";
    case 4:
      return "OW";
    default:
      return "RW";
  }
}

// A link's own identifier: the key id it carries, in Base32; empty when it
// carries none.
std::string LinkIdentifier(const FolderLink& link) {
  return link.key_id.empty() ? std::string() : Base32Encode(link.key_id);
}

void DescribeIdentity(BencodedDict& out, const UserIdentity& identity, const char* id_key) {
  out.SetText(id_key, identity.GetIdBase32());
  out.SetText("username", identity.GetName());
  out.SetTextCStr("devicename", "device");
}

// An optional number parameter: absent (nullopt), or read (valid false when
// it does not read).
struct OptionalNumber {
  bool present = false;
  bool valid = false;
  int64_t value = 0;
};

OptionalNumber ReadUnsigned(const BencodedDict& params, const char* name) {
  OptionalNumber number;
  const char* text = params.GetStringPtr(name);
  if (!text) return number;
  number.present = true;
  uint64_t value = 0;
  number.valid = StrToUInt64(text, &value) == 0;
  number.value = static_cast<int64_t>(value);
  return number;
}

}  // namespace

unsigned VavoJSApi::ApiGetSyncLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  auto* folder = core.Require(dynamic_cast<VavoFolder*>(FindFolderByIdParam(params, "folderid")), "can't find folder by folderid");
  if (!folder) return kFailed;
  if (folder->IsLocalVavo()) return Fail(result, "can't share local sync folder");

  const char* time_limit_text = params.GetStringPtr("timelimit");
  if (!time_limit_text) return Fail(result, "'timelimit' parameter is required");
  uint64_t permissions = kLowestLinkPermission;
  if (const OptionalNumber given = ReadUnsigned(params, "permissions"); given.present) {
    const auto value = static_cast<uint64_t>(given.value);
    if (!given.valid || value < kLowestLinkPermission || value > kHighestLinkPermission) {
      return Fail(result,
                  "'permissions' parameter invalid (must be 2 for read only, 3 for read/write, 4 for owner, 5 for "
                  "encrypted or 6 for archive)");
    }
    permissions = value;
  }
  bool app_link = false;
  if (const char* link_type = params.GetStringPtr("linktype")) {
    const std::string_view kind(link_type);
    if (kind != "zorvex" && kind != "https") return Fail(result, "Invalid 'linktype' parameter (must be 'zorvex' or 'https').");
    app_link = kind == "zorvex";
  }
  unsigned long ask_approval = 0;
  if (const char* text = params.GetStringPtr("askapproval")) {
    ask_approval = std::strtoul(text, nullptr, 10);
    if (ask_approval > kMaxAskApproval) return Fail(result, "'askapproval' value is incorrect");
  }
  uint64_t time_limit = 0;
  if (StrToUInt64(time_limit_text, &time_limit) != 0) return Fail(result, "Invalid 'timelimit' parameter");
  int64_t click_limit = 0;
  if (const char* text = params.GetStringPtr("clicklimit")) {
    if (StrToInt64(text, &click_limit) != 0 || click_limit < 0 || click_limit > kMaxClickLimit)
      return Fail(result, "Invalid 'clicklimit' parameter");
  }

  ShareLinkRequest request;
  request.permissions = static_cast<int32_t>(permissions);
  request.time_limit = time_limit;
  request.click_limit = static_cast<int32_t>(click_limit);
  request.ask_approval = static_cast<int32_t>(ask_approval);
  request.app_link = app_link;
  request.name = params.GetString("name");
  const char* type = params.GetStringPtr("type");
  request.label = type ? type : "none";
  const std::string link = CreateReportedShareLink(*manager, *folder, request).value_or("");
  result.SetText("value", link);
  return kOk;
}

unsigned VavoJSApi::ApiParseLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* text = params.GetStringPtr("link");
  if (!text) return Fail(result, "'link' parameter is required");
  const FolderLink link = FolderLink::Parse(text);
  if (!link.IsValid()) return Fail(result, "invalid link");
  BencodedDict* value = result.AddDict("value");
  WriteParsedLink(link, *value);
  value->SetInt("permissions", static_cast<int32_t>(link.permissions));
  return kOk;
}

unsigned VavoJSApi::ApiAddLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* link = params.GetStringPtr("link");
  if (!link) return Fail(result, "'link' parameter is required");
  FolderCreateParams request;
  request.path = params.GetString("path");
  request.link = link;
  request.generate_secret = false;
  if (const char* force = params.GetStringPtr("force")) request.force = StringToBool(force);
  if (const char* selective = params.GetStringPtr("selectivesync")) request.selective_sync = StringToBool(selective);
  if (const char* archive = params.GetStringPtr("archive")) request.link_option = StringToBool(archive);

  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  BaseTransfer* folder = manager->AddFolder(std::move(request), &code);
  BencodedDict* value = result.AddDict("value");
  value->SetTextCStr("link", link);
  if (folder) value->SetText("folderid", std::to_string(folder->GetId()));
  value->SetInt("error", static_cast<int32_t>(code));
  if (code != VAVO_ERROR::SE_NO_ERROR) value->SetText("message", GetVavoErrorText(code));
  return kOk;
}

unsigned VavoJSApi::ApiOnLinkAdded(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* link = params.GetStringPtr("link");
  const char* added_text = params.GetStringPtr("added");
  if (!link || !added_text) return Fail(result, "'link' and 'added' parameters are required");
  const bool added = StringToBool(added_text);
  const char* reason = params.GetStringPtr("reason");
  if (!added && !reason) return Fail(result, "'reason' parameter is required if added==false");
  const std::string link_id = LinkIdentifier(FolderLink::Parse(link));
  if (link_id.empty()) return Fail(result, "'link' parameter is invalid");
  // Statistics are core state: the queue is read under the core lock.
  CoreLock lock;
  if (VavoManager* manager = GetVavoManager()) manager->GetUsageEvents().ReportLinkAdded(link_id, added, reason ? reason : "");
  return kOk;
}

unsigned VavoJSApi::ApiUserIdentity(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BencodedDict* value = result.AddDict("value");
  std::shared_ptr<UserIdentity> identity;
  const std::string id = params.GetString("id");
  if (!id.empty()) {
    IdentityDB* known = manager->GetIdentityDB();
    if (!known) return kOk;
    identity = known->FindByBase32(id, false);
  } else {
    identity = manager->GetUserIdentity();
  }
  if (identity) DescribeIdentity(*value, *identity, "id");
  return kOk;
}

unsigned VavoJSApi::ApiSetUserIdentity(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* name = params.GetStringPtr("username");
  if (!name) return Fail(result, "'username' parameter is required");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  std::shared_ptr<UserIdentity> identity;
  if (*name) {
    identity = UserIdentity::Generate(name);
    if (!identity || !identity->IsValid()) return Fail(result, LocalizedTextTable::Get(kIdentityErrorText));
  }
  // Clearing can fail as setting can (the core is not ready yet): both are
  // reported.
  if (manager->SetIdentity(std::move(identity)) != VAVO_ERROR::SE_NO_ERROR) return Fail(result, "Can not apply identity.");
  return kOk;
}

unsigned VavoJSApi::ApiUserIdentities(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  // Keyed by the id's bytes (std::string compares them as unsigned bytes).
  std::map<std::string, std::shared_ptr<UserIdentity>> identities;
  const auto add = [&](const std::shared_ptr<UserIdentity>& identity) {
    const ByteVector& id = identity->GetId();
    identities[std::string(id.begin(), id.end())] = identity;
  };
  if (const std::shared_ptr<UserIdentity>& own = manager->GetUserIdentity()) add(own);
  for (BaseTransfer* folder : manager->GetSyncFolders()) {
    if (folder->IsHidden()) continue;
    const std::shared_ptr<FolderUsersController> users = folder->CreateUsersController();
    if (!users) continue;
    for (const std::shared_ptr<FolderUser>& user : users->GetUsers()) {
      const std::shared_ptr<AccessACLEntry>& access = user->GetAccessEntry();
      if (access && access->GetIdentity()) add(access->GetIdentity());
    }
  }
  BencodedList* value = result.AddList("value");
  for (const auto& [id, identity] : identities) DescribeIdentity(*value->AddDict(), *identity, "id");
  return kOk;
}

unsigned VavoJSApi::ApiSetUserPermission(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const std::string user_id = params.GetString("userid");
  const char* access_text = params.GetStringPtr("access");
  if (user_id.empty() || !access_text || !*access_text) return Fail(result, "missing required parameter");
  uint64_t access = 0;
  if (StrToUInt64(access_text, &access) != 0 || access < 1 || access > 4)
    return Fail(result, "'access' has invalid value.");

  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  BaseTransfer* folder = core.Folder(params, "folderid", "Folder ID not found.");
  if (!folder) return kFailed;
  const std::shared_ptr<FolderUsersController> users = folder->CreateUsersController();
  const std::shared_ptr<FolderUser> user = users ? users->FindUserByBase32(user_id) : nullptr;
  if (!user) return Fail(result, "User ID not found for folder.");
  const std::shared_ptr<UserIdentity>& own = manager->GetUserIdentity();
  const std::shared_ptr<AccessACLEntry>& entry = user->GetAccessEntry();
  if (own && entry && entry->GetIdentity() && entry->GetIdentity()->GetName() == own->GetName() &&
      entry->GetIdentity()->GetId() == own->GetId()) {
    return Fail(result, "Can not change permissions on your own identity.");
  }
  result.SetBool("value", folder->SetUserAccessType(*user, static_cast<FolderAccessType>(access)));
  return kOk;
}

unsigned VavoJSApi::ApiGetPendingRequests(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BencodedList* value = result.AddList("value");
  for (const std::shared_ptr<AccessRequest>& request : manager->GetAccessRequestList()) {
    if (!request->IsPending()) continue;
    WriteAccessRequest(*request, *value->AddDict());
  }
  return kOk;
}

unsigned VavoJSApi::ApiSetRequestStatus(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  BaseTransfer* folder = core.Folder(params, "folderid", "can't find folder by folderid");
  if (!folder) return kFailed;
  const char* fingerprint = params.GetStringPtr("fingerprint");
  const char* status_text = params.GetStringPtr("status");
  if (!fingerprint || !status_text) return Fail(result, "'fingerprint' and 'status' parameters are required");
  uint64_t status = 0;
  if (StrToUInt64(status_text, &status) != 0 || status > kHighestRequestStatus)
    return Fail(result, "incorrect 'status' parameter");
  manager->SetAccessRequestStatus(folder, Base32Decode(fingerprint).value_or(ByteVector()), static_cast<int32_t>(status));
  return kOk;
}

std::optional<std::string> CreateReportedShareLink(VavoManager& manager, VavoFolder& folder,
                                                   const ShareLinkRequest& request) {
  CoreLock lock;
  // A time limit past the signed range would read as none: it is the
  // longest one instead (CreateLink stops it at the largest expiry a link
  // holds).
  const auto expiry =
      static_cast<int64_t>(std::min<uint64_t>(request.time_limit, std::numeric_limits<int64_t>::max()));
  std::string link =
      folder.CreateLink(request.permissions, expiry, request.click_limit, request.ask_approval,
                        request.app_link ? kApplicationLinkKind : kWebLinkKind, false, request.name);
  if (link.empty()) return std::nullopt;
  const FolderLink parsed = FolderLink::Parse(link);
  const FolderSizeStats& stored = folder.GetSizeStats();
  const FolderSizeStats& pending = folder.GetAccumulatedSizeStats();
  Stat::ShareLinkReport report;
  report.link_id = LinkIdentifier(parsed);
  report.type = request.label;
  report.access = AccessLabel(request.permissions);
  report.expiry = parsed.ttl;
  report.approvals = request.ask_approval != 0;
  report.uses_limit = request.click_limit;
  report.size =
      static_cast<int64_t>(stored.TotalFolderSize().GetSize() + pending.TotalFolderSize().GetSize());
  report.managed = folder.GetKey() && folder.GetKey()->IsManaged();
  manager.GetUsageEvents().ReportShareLink(report);
  return link;
}

void WriteParsedLink(const FolderLink& link, BencodedDict& out) {
  out.SetText("link", link.link);
  out.SetText("name", link.name);
  if (!link.size.empty()) out.SetText("size", link.size);
  out.SetText("default_path", link.default_path);
  out.SetInt64("ttl", link.ttl);
  out.SetBool("expired", link.IsExpired());
  out.SetInt("type", link.type);
}

void WriteAccessRequest(const AccessRequest& request, BencodedDict& out) {
  out.SetBool("readwrite", request.GetRequestedPermissions() == 3);
  out.SetInt("access_level", request.GetRequestedPermissions());
  out.SetInt64("time", request.GetRequestTime());
  // The address without its port: an IPv6 address keeps its colons.
  out.SetText("ip", FormatString("%a", &request.GetAddress()));
  if (const BaseTransfer* folder = request.GetFolder()) out.SetText("id", std::to_string(folder->GetId()));
  BencodedDict* identity = out.AddDict("user_identity");
  if (const std::shared_ptr<UserIdentity>& requester = request.GetIdentity())
    DescribeIdentity(*identity, *requester, "fingerprint");
}

}  // namespace zuza
