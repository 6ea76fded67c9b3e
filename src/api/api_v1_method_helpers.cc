#include "api/api_v1_method_helpers.h"

#include <cstddef>
#include <string_view>

#include "api/vavo_api.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"

namespace zuza {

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

int32_t ReplyJson(const BencodedDict& answer, std::string& reply) {
  reply = answer.ToJson();
  return kApiV1Ok;
}

int32_t ReplyErrorMember(VAVO_ERROR code, std::string& reply) {
  BencodedDict answer;
  answer.SetInt64("error", static_cast<int64_t>(code));
  return ReplyJson(answer, reply);
}

}  // namespace zuza
