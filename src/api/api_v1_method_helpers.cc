#include "api/api_v1_method_helpers.h"

#include <algorithm>
#include <limits>

#include "api/vavo_api.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"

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

}  // namespace zuza
