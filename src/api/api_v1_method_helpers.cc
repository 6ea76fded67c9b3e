#include "api/api_v1_method_helpers.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <string>

#include "api/api_json_body.h"
#include "api/vavo_api.h"
#include "base/log.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "settings/transfer_settings.h"

namespace zuza {

bool MethodFlag(const BencodedDict& params, const char* key) {
  const char* text = params.GetStringPtr(key);
  return text && StrToInt64Base10(text) != 0;
}

std::optional<int32_t> MethodNumber(const BencodedDict& params, const char* key) {
  if (!params.Find(key)) return std::nullopt;
  const char* text = params.GetStringPtr(key);
  if (!text) return 0;
  const int64_t number = StrToInt64Base10(text);
  return static_cast<int32_t>(
      std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint64_t ReadUInt64TextParam(const BencodedDict& params, const char* key) {
  size_t length = 0;
  const char* text = params.GetStringPtr(key, &length);
  uint64_t value = 0;
  if (!text || std::string_view(text, length).find('\0') != std::string_view::npos ||
      StrToUInt64(text, &value) != 0)
    return 0;
  return value;
}

std::string_view ParamBytes(const BencodedDict& params, const char* key) {
  size_t length = 0;
  const char* text = params.GetStringPtr(key, &length);
  return text ? std::string_view(text, length) : std::string_view();
}

bool HasIdOrSecret(const BencodedDict& params) {
  return params.Find("id") || params.Find("secret");
}

BaseTransfer* FindFolderOrJob(const BencodedDict& params) {
  if (BaseTransfer* folder = FindFolderFromParams(params)) return folder;
  return FindTransferJobFromParams(params);
}

int32_t ReplyJson(const BencodedDict& answer, std::string& reply) {
  reply = answer.ToJson();
  return kApiV1Ok;
}

int32_t ReplyJson(const BencodedList& answer, std::string& reply) {
  reply = answer.ToJson();
  return kApiV1Ok;
}

int32_t ReplyErrorMember(VAVO_ERROR code, std::string& reply) {
  return ReplyErrorMember(static_cast<int64_t>(code), reply);
}

int32_t ReplyErrorMember(int64_t code, std::string& reply) {
  BencodedDict answer;
  answer.SetInt64("error", code);
  return ReplyJson(answer, reply);
}

int32_t ReplyDone(bool done, std::string& reply) {
  return ReplyErrorMember(int64_t{done ? 0 : 1}, reply);
}

bool IsPlainTreePath(std::string_view path) {
  for (;;) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos)
      return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool LeavesItsDirectory(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return true;
  for (;;) {
    const size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

void ApplySettingsByName(TransferSettings& settings, const BencodedDict& params) {
  std::map<int, const std::string*> named;
  for (const auto& [name, value] : params) {
    if (name.find('\0') != std::string::npos) continue;
    const int id = settings.FindIndexByName(name.c_str());
    if (id >= 0) named.emplace(id, &name);
  }
  for (const auto& [id, name] : named) {
    const char* text = params.GetStringPtr(name->c_str());
    if (!text || !settings.SetString(static_cast<size_t>(id), text))
      LogMaskedStrict(kLogHttpApi, "APIv1: failed to apply %s - incompatible type", name->c_str());
  }
}

}  // namespace zuza
