#include "base/string_parse.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/string.h"

namespace zuza {

namespace {

// The result rules shared by the signed and unsigned readers. saturated tells
// whether value is one the C library returns on overflow.
template <typename T>
int CheckedResult(T value, bool saturated, int error, const char* end, T* out) {
  if (error == ERANGE && saturated) return 2;
  if (error != 0) return value == 0 ? 2 : 1;
  if (*end != '\0') return 1;
  if (LOG_ASSERT(out)) *out = value;
  return 0;
}

// Reads a run of decimal digits up to the NUL or stop; false when there is
// none, something else follows, or the value passes limit.
bool ReadDecimal(const char* text, char stop, int64_t limit, int64_t* value) {
  int64_t result = 0;
  const char* p = text;
  for (; *p && *p != stop; ++p) {
    if (!IsAsciiDigit(*p)) return false;
    int digit = *p - '0';
    if (result > (limit - digit) / 10) return false;
    result = result * 10 + digit;
  }
  if (p == text) return false;
  *value = result;
  return true;
}

}  // namespace

int StrToInt64(const char* text, int64_t* out) {
  if (!LOG_ASSERT(text)) return 1;
  char* end;
  errno = 0;
  long long value = strtoll(text, &end, 0);
  int error = errno;
  return CheckedResult<int64_t>(value, value == LLONG_MAX || value == LLONG_MIN, error, end, out);
}

bool StrToUInt32(const char* text, uint32_t* out) {
  int64_t value;
  if (StrToInt64(text, &value) != 0) return false;
  if (value > int64_t{0xFFFFFFFF}) {
    value = int64_t{0xFFFFFFFF};
  } else if (value < INT32_MIN) {
    value = INT32_MIN;
  }
  if (LOG_ASSERT(out)) *out = static_cast<uint32_t>(value);
  return true;
}

bool StrToInt32(const char* text, int32_t* out) {
  uint32_t bits;
  if (!StrToUInt32(text, &bits)) return false;
  if (LOG_ASSERT(out)) *out = static_cast<int32_t>(bits);
  return true;
}

int StrToUInt64(const char* text, uint64_t* out) {
  if (!LOG_ASSERT(text)) return 1;
  char* end;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 0);
  int error = errno;
  return CheckedResult<uint64_t>(value, value == ULLONG_MAX || value == 0, error, end, out);
}

int64_t StrToInt64Base10(const char* text) {
  return text ? strtoll(text, nullptr, 10) : 0;
}

int ParseBoolText(const std::string& text) {
  if (text.size() > 20) return -1;
  std::string trimmed = TrimWhitespace(text);
  if (trimmed.size() == 4 && strcasecmp(trimmed.c_str(), "true") == 0) return 1;
  if (trimmed.size() == 5 && strcasecmp(trimmed.c_str(), "false") == 0) return 0;
  bool zero = false;
  bool one = false;
  for (char c : trimmed) {
    if (c == '\t' || c == '\n' || c == ' ') continue;
    if (c == '0' && !one) {
      zero = true;
    } else if (c == '1' && !one) {
      one = true;
    } else {
      return -1;
    }
  }
  return one ? 1 : zero ? 0 : -1;
}

uint32_t ParseVersionPacked(const std::string& text) {
  if (text.size() > 20) return kInvalidPackedVersion;
  std::string trimmed = TrimWhitespace(text);
  if (trimmed.empty() || !IsAsciiDigit(trimmed[0])) return kInvalidPackedVersion;
  // Wrapping is harmless: only the parts modulo 2^32 or less are kept.
  uint64_t parts[5] = {};
  int part = 0;
  for (char c : trimmed) {
    if (IsAsciiDigit(c)) {
      parts[part] = parts[part] * 10 + static_cast<uint64_t>(c - '0');
    } else if ((c == '.' || c == ',') && part < 4) {
      ++part;
    } else {
      return kInvalidPackedVersion;
    }
  }
  return static_cast<uint32_t>((parts[0] % 256) << 24 | (parts[1] % 65536) << 16 | parts[2]);
}

int64_t ParseColonPair(const char* text) {
  if (!text) return -1;
  const char* colon = strchr(text, ':');
  int64_t a = 0;
  int64_t b = 0;
  if (!colon) return ReadDecimal(text, '\0', INT64_MAX, &a) ? a : -1;
  if (!ReadDecimal(colon + 1, '\0', 59, &b)) return -1;
  if (colon == text) return b;
  if (!ReadDecimal(text, ':', (INT64_MAX - 59) / 60, &a)) return -1;
  return a * 60 + b;
}

}  // namespace zuza
