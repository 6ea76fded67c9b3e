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

int32_t ReplyDone(bool done, std::string& reply) {
  BencodedDict answer;
  answer.SetInt64("error", done ? 0 : 1);
  return ReplyJson(answer, reply);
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

}  // namespace zuza
