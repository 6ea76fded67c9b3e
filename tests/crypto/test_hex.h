#pragma once
// Hex text to bytes for the test vectors, and hex printing of ByteVector in
// failure messages.

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "util/bytevector.h"

inline ByteVector FromHex(const char* text) {
  auto nibble = [](char c) {
    return std::isdigit(uint8_t(c)) ? c - '0' : std::tolower(uint8_t(c)) - 'a' + 10;
  };
  ByteVector bytes;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2)
    bytes.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return bytes;
}

inline ByteVector FromText(const std::string& text) {
  return ByteVector(text.data(), text.size());
}

inline void PrintTo(const ByteVector& bytes, std::ostream* os) {
  *os << bytes.ToString();
}
