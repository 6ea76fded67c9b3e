#include "api/api_param_readers.h"

#include <strings.h>

#include <cstddef>

#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

namespace {

bool IsInteger(const BencEntity& value) {
  return value.type() == kBencInt || value.type() == kBencInt64;
}

// The text of a string value, or null when a NUL inside it would cut the
// number short.
const char* NumberText(const BencEntity& value) {
  size_t length = 0;
  const char* text = value.GetStringPtr(&length);
  return text && std::string_view(text, length).find('\0') == std::string_view::npos ? text : nullptr;
}

template <typename T, typename Parse>
ApiParamRead ReadNumber(std::string_view key, const BencodedDict& params, T& out, Parse parse) {
  const BencEntity* value = params.Find(key);
  if (!value) return ApiParamRead::kAbsent;
  if (IsInteger(*value)) {
    out = static_cast<T>(value->GetInt64());
    return ApiParamRead::kOk;
  }
  if (!value->IsString()) return ApiParamRead::kWrongType;
  const char* text = NumberText(*value);
  T number{};
  if (!text || parse(text, &number) != 0) return ApiParamRead::kUnparsable;
  out = number;
  return ApiParamRead::kOk;
}

}  // namespace

ApiParamRead ReadBoolParam(std::string_view key, const BencodedDict& params, bool& out) {
  const BencEntity* value = params.Find(key);
  if (!value) return ApiParamRead::kAbsent;
  if (IsInteger(*value) || value->type() == kBencBool) {
    out = value->GetBool();
    return ApiParamRead::kOk;
  }
  if (!value->IsString()) return ApiParamRead::kWrongType;
  size_t length = 0;
  const char* bytes = value->GetStringPtr(&length);
  const std::string_view text(bytes, length);
  if (text == "1" || (text.size() == 4 && strncasecmp(bytes, "true", 4) == 0)) {
    out = true;
  } else if (text == "0" || (text.size() == 5 && strncasecmp(bytes, "false", 5) == 0)) {
    out = false;
  } else {
    return ApiParamRead::kUnparsable;
  }
  return ApiParamRead::kOk;
}

ApiParamRead ReadStringParam(std::string_view key, const BencodedDict& params, std::string& out) {
  const BencEntity* value = params.Find(key);
  if (!value) return ApiParamRead::kAbsent;
  size_t length = 0;
  const char* bytes = value->GetStringPtr(&length);
  if (!bytes) return ApiParamRead::kWrongType;
  out.assign(bytes, length);
  return ApiParamRead::kOk;
}

ApiParamRead ReadInt64Param(std::string_view key, const BencodedDict& params, int64_t& out) {
  return ReadNumber(key, params, out, &StrToInt64);
}

ApiParamRead ReadUInt64Param(std::string_view key, const BencodedDict& params, uint64_t& out) {
  return ReadNumber(key, params, out, &StrToUInt64);
}

}  // namespace zuza
