#include "base/decode_encoded_string.h"

#include "base/log.h"
#include "base/utf8.h"

namespace zuza {

std::string DecodeEncodedString(int encoding, std::string_view bytes) {
  LOG_ASSERT(encoding == 0 || encoding == 1);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

std::string DecodeToStringFromC(const char* text, int* flag_out) {
  if (flag_out) *flag_out = 0;
  if (!LOG_ASSERT(text)) return std::string();
  return std::string(text);
}

std::string ToUtf8StringFromC(const char* text, int* invalid_out) {
  if (invalid_out) {
    LOG_ASSERT(text);
    *invalid_out = IsValidUtf8(text) ? 0 : -1;
  }
  return text ? std::string(text) : std::string();
}

const char* AsUtf8(const char* text) {
  return text;
}

}  // namespace zuza
