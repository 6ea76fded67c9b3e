#include "api/api_reply.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 3> kImplicitParameters = {"##METHOD", "##PATH", "token"};

int32_t SetError(BencodedDict& reply, VAVO_ERROR code, const std::string& message, int32_t status) {
  reply.SetInt64("status", 2);
  reply.SetInt("error", static_cast<int32_t>(code));
  reply.SetStringObj("message", message);
  return status;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// The parameter's text; none when it is absent, empty or not text.
std::optional<std::string> ParamText(const BencodedDict& params, std::string_view key) {
  size_t length = 0;
  const char* value = params.GetStringPtr(std::string(key).c_str(), &length);
  if (!value || length == 0) return std::nullopt;
  return std::string(value, length);
}

// The whole text as an unsigned 64-bit number (decimal, "0x" hexadecimal or
// octal). A NUL inside would end the number early: none then.
std::optional<uint64_t> FolderIdNumber(const std::string& text) {
  uint64_t number = 0;
  if (text.find('\0') != std::string::npos || StrToUInt64(text.c_str(), &number) != 0) return std::nullopt;
  return number;
}

}  // namespace

void WriteJsonReply(std::string& body, const BencodedDict& reply, std::string& content_type) {
  body = reply.ToJson();
  content_type = "application/json; charset=utf-8";
}

int32_t ReplyInvalidParameter(std::string_view name, BencodedDict& reply) {
  return SetError(reply, VAVO_ERROR::SE_INVALID_PARAMETER, "invalid parameter " + Quoted(name) + " submitted",
                  400);
}

int32_t ReplyMissingParameter(std::string_view name, BencodedDict& reply) {
  return SetError(reply, VAVO_ERROR::SE_MISSING_REQUIRED_PARAMETER,
                  "command requires " + Quoted(name) + " parameter", 400);
}

int32_t ReplyMissingParameters(std::span<const std::string_view> names, BencodedDict& reply) {
  std::string message = "command requires at least one of the following parameters:  ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += Quoted(names[i]);
  }
  return SetError(reply, VAVO_ERROR::SE_MISSING_REQUIRED_PARAMETER, message, 400);
}

int32_t ReplyInvalidValue(std::string_view name, BencodedDict& reply) {
  return SetError(reply, VAVO_ERROR::SE_INVALID_PARAMETER_VALUE,
                  "invalid value submitted for " + Quoted(name) + " parameter", 400);
}

int32_t ReplyAlreadyExists(std::string_view kind, std::string_view value, BencodedDict& reply) {
  return SetError(reply, VAVO_ERROR::SE_OBJECT_EXISTS,
                  Quoted(kind) + " with " + Quoted(value) + " already exists", 400);
}

int32_t ReplyObjectNotFound(std::string_view id, BencodedDict& reply) {
  return SetError(reply, VAVO_ERROR::SE_OBJECT_NOT_FOUND, "object with id " + Quoted(id) + " not found.", 404);
}

int32_t ReplyNotFound(std::string_view key_name, std::string_view kind, std::string_view value,
                      BencodedDict& reply) {
  return SetError(reply, VAVO_ERROR::SE_OBJECT_NOT_FOUND,
                  "Can't find " + std::string(kind) + " with " + std::string(key_name) + " " + Quoted(value),
                  404);
}

int32_t ValidateParameters(std::span<const std::string_view> allowed, const BencodedDict& params,
                           BencodedDict& reply) {
  const auto accepted = [&](std::string_view name) {
    for (std::string_view implicit : kImplicitParameters) {
      if (name == implicit) return true;
    }
    for (std::string_view name_allowed : allowed) {
      if (name == name_allowed) return true;
    }
    return false;
  };
  // The dictionary walks its keys in bytewise order.
  for (const auto& [name, value] : params) {
    if (!accepted(name)) return ReplyInvalidParameter(name, reply);
  }
  return 0;
}

BaseTransfer* FindApiFolderFromParam(const BencodedDict& params, std::string_view key, size_t* index,
                                     uint64_t& folder_id) {
  const VavoManager* manager = GetVavoManager();
  if (!manager) return nullptr;
  if (key.empty()) return folder_id != 0 ? manager->FindFolderById(folder_id, index) : nullptr;
  const std::optional<std::string> text = ParamText(params, key);
  if (!text) return nullptr;
  if (const std::optional<uint64_t> number = FolderIdNumber(*text)) {
    if (BaseTransfer* folder = manager->FindFolderById(*number, index)) {
      folder_id = *number;
      return folder;
    }
  }
  if (text->size() % 2 != 0) return nullptr;
  std::vector<uint8_t> share_id(text->size() / 2);
  if (!HexDecode(share_id.data(), text->c_str(), text->size(), /*strict=*/true)) return nullptr;
  BaseTransfer* folder = manager->FindFolderByShareId(share_id);
  if (folder) folder_id = folder->GetId();
  return folder;
}

const VavoMasterFolder::FolderInfo* FindApiFolderInfoFromParam(const BencodedDict& params,
                                                               std::string_view key, uint64_t& folder_id) {
  if (key.empty()) {
    if (folder_id == 0) return nullptr;
  } else {
    const std::optional<std::string> text = ParamText(params, key);
    const std::optional<uint64_t> number = text ? FolderIdNumber(*text) : std::nullopt;
    if (!number) return nullptr;
    folder_id = *number;
  }
  const VavoManager* manager = GetVavoManager();
  return manager ? manager->GetMasterFolderController().FindFolderInfo(folder_id) : nullptr;
}

}  // namespace zuza
