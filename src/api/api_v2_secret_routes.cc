#include "api/api_v2_secret_routes.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "api/api_reply.h"
#include "api/api_v2.h"
#include "api/api_v2_user_routes.h"
#include "api/vavo_api.h"
#include "base/bytevector.h"
#include "base/log.h"
#include "codec/base64.h"
#include "codec/benc_list.h"
#include "identity/folder_link.h"
#include "identity/vavo_secret.h"
#include "manager/access_request.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "platform/vavo_error.h"
#include "transfer/vavo_folder.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 2> kSecretParameters = {"secret", "type"};
constexpr std::array<std::string_view, 1> kLinkParseParameters = {"link"};
constexpr std::array<std::string_view, 7> kFolderLinkParameters = {
    "#fid", "askapproval", "clicklimit", "linktype", "permissions", "timelimit", "type"};
constexpr std::array<std::string_view, 1> kFolderRequestsParameters = {"#fid"};
constexpr std::array<std::string_view, 4> kRequestAnswerParameters = {"#fid", "#ufp", "fingerprint",
                                                                      "status"};

// The approval mode that lets the owner's known devices in through the
// my-devices folder.
constexpr uint64_t kApproveKnownDevices = 1;
constexpr uint64_t kHighestApprovalMode = 2;
// The answers a request takes: 0 not answered, 1 refused, 2 and up the
// access granted.
constexpr uint64_t kHighestRequestAnswer = 4;

bool IsLinkType(std::string_view type) {
  return type == "https" || type == "zorvex";
}

// Read-only, read-write or owner.
bool IsLinkPermission(uint64_t permissions) {
  return permissions >= 2 && permissions <= 4;
}

// A use limit the invite holds as it is: a larger one would wrap to another
// limit, or to none.
bool IsClickLimit(uint64_t limit) {
  return limit <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
}

bool IsApprovalMode(uint64_t mode) {
  return mode <= kHighestApprovalMode;
}

int32_t ReplyUnknownError(BencodedDict& reply) {
  SetApiVavoError(VAVO_ERROR::SE_UNKNOWN_ERROR, reply);
  return 400;
}

int32_t ReplySecret(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/false);
  std::optional<std::string> text = read.String("secret");
  const std::optional<int64_t> type = read.Int("type");
  if (read.result() != 0) return read.result();
  if (!text) {
    switch (type.value_or(0)) {
      case 0:
        text = VavoSecret::GenerateReadWrite();
        break;
      case 1:
        text = VavoSecret::GenerateWithPrefixD();
        break;
      default:
        return ReplyUnknownError(reply);
    }
  }
  const std::shared_ptr<VavoSecret> secret = text ? VavoSecret::Create(*text) : nullptr;
  if (text) VavoSecret::Wipe(*text);
  if (!secret) return ReplyUnknownError(reply);
  if (!secret->IsValid()) return ReplyInvalidValue("secret", reply);
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  data.SetText("secret", secret->GetText());
  // Only a read-write secret derives a read-only one; a read-only secret is
  // its own read-only form, and the other kinds have none.
  if (secret->IsReadWrite()) {
    data.SetText("rosecret", secret->GetReadOnlyText());
  } else if (secret->GetType() == SecretType::kReadOnly) {
    data.SetText("rosecret", secret->GetText());
  }
  if (secret->SupportsEncryption()) data.SetText("encryptsecret", secret->GetEncryptionText());
  return 200;
}

int32_t ReplyParsedLink(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  const std::optional<std::string> text = read.String("link");
  if (read.result() != 0) return read.result();
  const FolderLink link = FolderLink::Parse(*text);
  if (!link.IsValid()) return ReplyInvalidValue("link", reply);
  WriteParsedLink(link, VavoDevApiV2::ReplyData(reply));
  return 200;
}

int32_t ReplyNewFolderLink(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  const std::optional<uint64_t> time_limit = read.UInt("timelimit");
  read.SetRequired(false);
  const std::optional<std::string> link_type = read.String("linktype", &IsLinkType);
  const std::optional<uint64_t> permissions = read.UInt("permissions", &IsLinkPermission);
  const std::optional<uint64_t> click_limit = read.UInt("clicklimit", &IsClickLimit);
  const std::optional<uint64_t> approval = read.UInt("askapproval", &IsApprovalMode);
  const std::optional<std::string> label = read.String("type");
  uint64_t folder_id = 0;
  auto* folder = dynamic_cast<VavoFolder*>(FindApiFolderFromParam(params, "#fid", nullptr, folder_id));
  if (read.result() != 0) {
    LogLine("postFolderLink called with bad parameters.");
    return read.result();
  }
  if (!folder) return ReplyInvalidValue("id", reply);
  if (!folder->GetFilesController()) {
    SetApiError(static_cast<int32_t>(VAVO_ERROR::SE_OBJECT_NOT_FOUND), "can't get locked files", reply);
    return 500;
  }
  VavoManager& manager = *GetVavoManager();
  const uint64_t approval_mode = approval.value_or(0);
  // Known devices are known through the my-devices folder: without it no
  // such invite can be made.
  if (approval_mode == kApproveKnownDevices && !manager.GetMasterFolderController().GetMasterFolder()) {
    SetApiVavoError(VAVO_ERROR::SE_MF_NOT_EXISTS, reply);
    return 400;
  }

  ShareLinkRequest request;
  request.permissions = static_cast<int32_t>(permissions.value_or(2));
  request.time_limit = *time_limit;
  request.click_limit = static_cast<int32_t>(click_limit.value_or(0));
  request.ask_approval = static_cast<int32_t>(approval_mode);
  request.app_link = link_type == "zorvex";
  request.label = label && !label->empty() ? *label : "none";
  const std::optional<std::string> link = CreateReportedShareLink(manager, *folder, request);
  if (!link) {
    SetApiVavoError(VAVO_ERROR::SE_UNKNOWN_ERROR, reply);
    return 500;
  }
  VavoDevApiV2::ReplyData(reply).SetText("link", *link);
  return 201;
}

int32_t ReplyAccessRequests(const BencodedDict& /*params*/, BencodedDict& reply) {
  BencodedList* list = VavoDevApiV2::ReplyData(reply).AddList("requests");
  for (const std::shared_ptr<AccessRequest>& request : GetVavoManager()->GetAccessRequestList()) {
    if (request->IsPending())
      VavoDevApiV2::FillAccessRequest(*request, *list->AddDict(), /*with_pending=*/true);
  }
  return 200;
}

int32_t ReplyFolderAccessRequests(const BencodedDict& params, BencodedDict& reply) {
  uint64_t folder_id = 0;
  const BaseTransfer* folder = FindApiFolderFromParam(params, "#fid", nullptr, folder_id);
  if (!folder) return ReplyInvalidValue("id", reply);
  BencodedList* list = VavoDevApiV2::ReplyData(reply).AddList("requests");
  for (const std::shared_ptr<AccessRequest>& request : GetVavoManager()->GetAccessRequestList()) {
    if (request->IsPending() && request->GetFolder() == folder)
      VavoDevApiV2::FillAccessRequest(*request, *list->AddDict(), /*with_pending=*/false);
  }
  return 200;
}

int32_t AnswerAccessRequest(const BencodedDict& params, BencodedDict& reply) {
  uint64_t folder_id = 0;
  const BaseTransfer* folder = FindApiFolderFromParam(params, "#fid", nullptr, folder_id);
  if (!folder) {
    const char* given = params.GetStringPtr("#fid");
    return given ? ReplyNotFound("id", "folder", given, reply) : ReplyMissingParameter("id", reply);
  }
  // {ufp} is reported as the fingerprint it is.
  int32_t result = 0;
  std::string text;
  ApiParamRead status = ReadStringParam("#ufp", params, text);
  std::optional<ByteVector> fingerprint;
  if (status == ApiParamRead::kOk) {
    fingerprint = Base32Decode(text);
    if (!fingerprint || fingerprint->empty()) status = ApiParamRead::kUnparsable;
  }
  VavoDevApiV2::CheckParamResult("fingerprint", status, /*required=*/true, result, reply);
  uint64_t answer = 0;
  status = ReadUInt64Param("status", params, answer);
  if (status == ApiParamRead::kOk && answer > kHighestRequestAnswer) status = ApiParamRead::kUnparsable;
  VavoDevApiV2::CheckParamResult("status", status, /*required=*/true, result, reply);
  if (result != 0) return result;
  GetVavoManager()->SetAccessRequestStatus(folder, *fingerprint, static_cast<int32_t>(answer));
  VavoDevApiV2::ReplyData(reply);
  return 200;
}

}  // namespace

void VavoDevApiV2::FillAccessRequest(const AccessRequest& request, BencodedDict& out, bool with_pending) {
  WriteAccessRequest(request, out);
  out.SetTextCStr("accesslevelname", AccessLevelName(request.GetRequestedPermissions()));
  if (with_pending) out.SetBool("pending", request.IsPending());
}

ZUZA_API_V2_ROUTE(postSecret, kSecretParameters, &ReplySecret)

ZUZA_API_V2_ROUTE(getLinkParse, kLinkParseParameters, &ReplyParsedLink)

ZUZA_API_V2_ROUTE(postFolderLink, kFolderLinkParameters, &ReplyNewFolderLink)

ZUZA_API_V2_ROUTE(getAccessrequests, VavoDevApiV2::kNoParameters, &ReplyAccessRequests)

ZUZA_API_V2_ROUTE(getFolderAccessrequests, kFolderRequestsParameters, &ReplyFolderAccessRequests)

ZUZA_API_V2_ROUTE(patchFolderAccessrequest, kRequestAnswerParameters, &AnswerAccessRequest)

}  // namespace zuza
