#include "util/string/decode_encoded_string.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/string/string.h"
#include "util/string/utf8.h"

namespace {

// length bytes of text (-1: up to the NUL) and a NUL; *copied gets the count.
char* CopyBytes(const char* text, ptrdiff_t length, size_t* copied) {
  size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) return nullptr;
  CopyWithTerminator(copy, text, n);
  *copied = n;
  return copy;
}

}  // namespace

char* DecodeEncodedString(int encoding, const char* text, ptrdiff_t length, size_t* length_out) {
  LOG_ASSERT(encoding == 0 || encoding == 1);
  if (length_out) *length_out = 0;
  if (!text) return nullptr;
  size_t copied;
  char* copy = CopyBytes(text, length, &copied);
  if (copy && length_out) *length_out = strlen(copy);
  return copy;
}

std::string DecodeToString(const char* const* text, int* flag_out) {
  if (flag_out) *flag_out = 0;
  if (!LOG_ASSERT(text && *text)) return std::string();
  return std::string(*text);
}

std::string DecodeToStringFromC(const char* text, int* flag_out) {
  return DecodeToString(&text, flag_out);
}

char* DecodeToCString(const char* text, int* flag_out) {
  if (flag_out) *flag_out = 0;
  LOG_ASSERT(text);
  return StrDup(text);
}

std::string ToUtf8String(const char* const* text, int* invalid_out) {
  const char* value = text ? *text : nullptr;
  if (invalid_out) {
    LOG_ASSERT(value);
    *invalid_out = IsValidUtf8(value) ? 0 : -1;
  }
  return value ? std::string(value) : std::string();
}

std::string ToUtf8StringFromC(const char* text, int* invalid_out) {
  return ToUtf8String(&text, invalid_out);
}

char* ToUtf8Dup(const char* text, size_t* length_out, ptrdiff_t length) {
  if (length_out) *length_out = 0;
  if (!text) return nullptr;
  size_t copied;
  char* copy = CopyBytes(text, length, &copied);
  if (copy && length_out) *length_out = copied;
  return copy;
}

char* NativeToUtf8Copy(const char* text, size_t* length_out, ptrdiff_t length, int* flag_out) {
  if (flag_out) *flag_out = 0;
  return ToUtf8Dup(text, length_out, length);
}

const char* AsUtf8(const char* text) {
  return text;
}

char* DupAsUtf8(const char* text) {
  return StrDup(text);
}
