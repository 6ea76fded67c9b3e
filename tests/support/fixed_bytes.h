#pragma once
// Fixed-size byte values for tests: an array of one repeated byte, or a copy
// of a fixed-size view to change and hand back to the code under test.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zuza {

template <size_t N>
std::array<uint8_t, N> FilledBytes(uint8_t value) {
  std::array<uint8_t, N> bytes;
  bytes.fill(value);
  return bytes;
}

template <size_t N>
std::array<uint8_t, N> CopyOfBytes(std::span<const uint8_t, N> bytes) {
  std::array<uint8_t, N> copy;
  std::ranges::copy(bytes, copy.begin());
  return copy;
}

}  // namespace zuza
