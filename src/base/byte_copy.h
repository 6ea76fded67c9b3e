#pragma once
// Helpers on raw bytes for building and reading wire messages: copies, the
// all-zero test and big- and little-endian numbers.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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

// The 16-bit number in the two bytes at bytes, most significant first.
inline uint16_t ReadBigEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Writes value to the two bytes at out, most significant first.
inline void WriteBigEndian16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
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

// Little-endian fields of wire formats sit at any offset: they are copied out
// and in byte-wise, never read through a pointer to a wider type, which would
// assume an alignment the bytes do not have.

// The 16-bit number in the two bytes at bytes, least significant first.
inline uint16_t ReadLittleEndian16(const uint8_t* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap16(value);
  return value;
}

// The 32-bit number in the four bytes at bytes, least significant first.
inline uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

// The 64-bit number in the eight bytes at bytes, least significant first.
inline uint64_t ReadLittleEndian64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

// Writes value to the two bytes at out, least significant first.
inline void WriteLittleEndian16(uint8_t* out, uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap16(value);
  std::memcpy(out, &value, sizeof value);
}

// Writes value to the four bytes at out, least significant first.
inline void WriteLittleEndian32(uint8_t* out, uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  std::memcpy(out, &value, sizeof value);
}

// Writes value to the eight bytes at out, least significant first.
inline void WriteLittleEndian64(uint8_t* out, uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  std::memcpy(out, &value, sizeof value);
}

}  // namespace zuza
