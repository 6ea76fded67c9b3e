#include "base/number_text.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool HexDecode(uint8_t* out, const char* text, size_t length, bool strict) {
  if (length % 2 != 0) return false;
  for (size_t i = 0; i < length; i += 2) {
    // The text may be shorter than the length claims: never read past its NUL.
    if (text[i] == '\0' || text[i + 1] == '\0') return false;
    int high = HexDigitValue(text[i]);
    int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) {
      if (strict) return false;
      if (high < 0) high = 0;
      if (low < 0) low = 0;
    }
    out[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return text[length] == '\0';
}

size_t HexDecodeAppend(const std::string& hex, ByteVector* out) {
  LOG_ASSERT(hex.size() % 2 == 0);
  for (size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], i + 1 < hex.size() ? hex[i + 1] : '\0', '\0'};
    out->push_back(static_cast<uint8_t>(strtoul(pair, nullptr, 16)));
  }
  return hex.size() / 2;
}

namespace {

std::string HexEncodeWith(std::span<const uint8_t> bytes, const char (&digits)[17]) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (uint8_t byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

}  // namespace

std::string HexEncodeLower(std::span<const uint8_t> bytes) {
  return HexEncodeWith(bytes, "0123456789abcdef");
}

std::string HexEncodeUpper(std::span<const uint8_t> bytes) {
  return HexEncodeWith(bytes, "0123456789ABCDEF");
}

bool StringToBool(const std::string& text) {
  if (strcasecmp(text.c_str(), "true") == 0) return true;
  return strtol(text.c_str(), nullptr, 10) != 0;
}

double StringToDouble(const std::string& text, bool* ok) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = strtod(start, &end);
  bool read = end != start && errno != ERANGE;
  if (ok) *ok = read;
  return read ? value : 0;
}

std::string FormatCompactNumber(uint64_t count) {
  if (count == 0) return "0";
  if (count < 1024) return "1E3";
  unsigned divisions = 0;
  while (count >= 1000) {
    count /= 10;
    ++divisions;
  }
  auto leading = static_cast<unsigned>(count / 10);
  if (leading % 10 == 0) return FormatString("%uE%u", leading / 10, divisions + 2);
  return FormatString("%uE%u", leading, divisions + 1);
}

}  // namespace zuza
