#include "settings/setting_validators.h"

#include <cstdint>

#include "base/string_parse.h"

namespace zuza {

namespace {

int ValidateRange(const char* text, int64_t low, int64_t high) {
  int64_t value;
  int result = StrToInt64(text ? text : "", &value);
  if (result != 0) return result;
  return value >= low && value <= high ? 0 : 2;
}

}  // namespace

int ValidatePortSetting(const char* text) {
  int64_t value;
  int result = StrToInt64(text ? text : "", &value);
  if (result != 0) return result;
  return IsValidListeningPort(value) ? 0 : 2;
}

bool IsValidListeningPort(int64_t port) {
  return port == 0 || (port >= 1025 && port <= 65535);
}

int ValidateNonNegative(const char* text) {
  return ValidateRange(text, 0, INT64_MAX);
}

int ValidatePositive(const char* text) {
  return ValidateRange(text, 1, INT64_MAX);
}

int ValidateByteValue(const char* text) {
  return ValidateRange(text, 0, 255);
}

int ValidateInt32Range(const char* text) {
  return ValidateRange(text, INT32_MIN, INT32_MAX);
}

int ValidateUpdateRate(const char* text) {
  return ValidateRange(text, 100, 19999);
}

int ValidateShareFileTtl(const char* text) {
  return ValidateRange(text, 1, 1000);
}

int ValidateZeroOrOne(const char* text) {
  return ValidateRange(text, 0, 1);
}

int ValidateProxyType(const char* text) {
  return ValidateRange(text, 0, 4);
}

}  // namespace zuza
