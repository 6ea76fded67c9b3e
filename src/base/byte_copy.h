#pragma once
// Helpers on raw bytes for building and reading wire messages: copies, the
// all-zero test and big-endian numbers.

#include <algorithm>
#include <cstdint>
#include <span>

namespace zuza {

// Writes each source byte to the same position of destination with its eight
// bits in reverse order (bit 0 becomes bit 7): the peer protocol sends piece
// bitfields most significant bit first. destination may be source itself.
// A destination shorter than source is a programmer error: reported, nothing
// written.
void ReverseBitOrder(std::span<uint8_t> destination, std::span<const uint8_t> source);

// Copies source to the start of destination and returns the part of
// destination after the copy, so messages are built field by field. A
// destination shorter than source is a programmer error: reported, nothing
// written, destination returned whole.
std::span<uint8_t> CopyReturnEnd(std::span<uint8_t> destination, std::span<const uint8_t> source);

inline bool IsAllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The 32-bit number in the four bytes at bytes, most significant first.
inline uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

// Writes value to the four bytes at out, most significant first.
inline void WriteBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace zuza
