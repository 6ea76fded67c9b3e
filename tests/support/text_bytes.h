#pragma once
// Test data is easiest written as text, while the code under test reads and
// writes bytes. The pointer and the views are the string's own bytes and last
// as long as it does; code that keeps what it is given gets a copy.

#include <cstdint>
#include <span>
#include <string>

#include "base/bytevector.h"

namespace zuza {

inline const uint8_t* TextData(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

inline std::span<const uint8_t> TextBytes(const std::string& text) {
  return {TextData(text), text.size()};
}

// The whole string as room to read into.
inline std::span<uint8_t> RoomIn(std::string& buffer) {
  return {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()};
}

inline ByteVector FromText(const std::string& text) {
  return ByteVector(text.data(), text.size());
}

// What the code under test wrote, for comparing with text.
inline std::string AsText(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace zuza
