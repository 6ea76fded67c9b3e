#include "api/api_param_readers.h"

#include <string>
#include <string_view>

#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "http/header_text.h"

namespace zuza {

namespace {

bool IsInteger(const BencEntity& value) {
  return value.type() == kBencInt || value.type() == kBencInt64;
}

std::string_view TextOf(const BencEntity& value) {
  size_t length = 0;
  const char* bytes = value.GetStringPtr(&length);
  return std::string_view(bytes, length);
}

}  // namespace

ApiParamRead ReadBoolParam(std::string_view key, const BencodedDict& params, bool& out) {
  const BencEntity* value = params.Find(key);
  if (!value) return ApiParamRead::kAbsent;
  if (IsInteger(*value) || value->type() == kBencBool) {
    out = value->GetBool();
    return ApiParamRead::kRead;
  }
  if (!value->IsString()) return ApiParamRead::kWrongType;
  const std::string_view text = TextOf(*value);
  if (TextEqualsNoCase(text, "true") || text == "1") {
    out = true;
  } else if (TextEqualsNoCase(text, "false") || text == "0") {
    out = false;
  } else {
    return ApiParamRead::kBadText;
  }
  return ApiParamRead::kRead;
}

ApiParamRead ReadInt64Param(std::string_view key, const BencodedDict& params, int64_t& out) {
  const BencEntity* value = params.Find(key);
  if (!value) return ApiParamRead::kAbsent;
  if (IsInteger(*value)) {
    out = value->GetInt64();
    return ApiParamRead::kRead;
  }
  if (!value->IsString()) return ApiParamRead::kWrongType;
  // A C parser would stop at a NUL and take the text before it for the whole.
  const std::string text(TextOf(*value));
  int64_t number = 0;
  if (text.find('\0') != std::string::npos || StrToInt64(text.c_str(), &number) != 0) {
    return ApiParamRead::kBadText;
  }
  out = number;
  return ApiParamRead::kRead;
}

}  // namespace zuza
