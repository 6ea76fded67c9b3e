#pragma once
// Hex text to bytes for the test vectors, and hex printing of ByteVector in
// failure messages.

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>

#include "base/bytevector.h"

namespace zuza {

inline ByteVector FromHex(const char* text) {
  auto nibble = [](char c) {
    return std::isdigit(uint8_t(c)) ? c - '0' : std::tolower(uint8_t(c)) - 'a' + 10;
  };
  ByteVector bytes;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2)
    bytes.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return bytes;
}

// The hex text as exactly `size` bytes; a text of another length fails the test.
template <size_t size>
std::array<uint8_t, size> FromHexArray(const char* text) {
  const ByteVector bytes = FromHex(text);
  std::array<uint8_t, size> out{};
  EXPECT_EQ(bytes.size(), size) << text;
  std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), size), out.begin());
  return out;
}

inline ByteVector ToByteVector(std::span<const uint8_t> bytes) {
  return ByteVector(bytes.data(), bytes.size());
}

inline void PrintTo(const ByteVector& bytes, std::ostream* os) {
  *os << bytes.ToString();
}

}  // namespace zuza
