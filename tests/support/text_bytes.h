#pragma once
// Test data is easiest written as text, while the code under test reads
// bytes. The pointer and the view are the text's own bytes and last as long
// as it does; code that keeps what it is given gets a copy.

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

inline ByteVector FromText(const std::string& text) {
  return ByteVector(text.data(), text.size());
}

}  // namespace zuza
