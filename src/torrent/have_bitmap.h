#pragma once
// Piece bitmaps: one bit per piece, piece i in bit i % 8 of byte i / 8
// (least significant bit first), padded with clear bits to whole 32-bit
// words. The wire sends bitfields most significant bit first; turning one
// into the other is the wire code's business.
//
// Indices are the caller's to check: an index past the bitmap is a
// programming error.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zuza {

// ((piece_count + 31) / 32) * 4.
constexpr size_t PieceBitmapBytes(uint64_t piece_count) {
  return static_cast<size_t>((piece_count + 31) / 32) * 4;
}

inline bool TestPieceBit(std::span<const uint8_t> bits, uint64_t piece) {
  return (bits[piece / 8] >> (piece % 8) & 1) != 0;
}

inline void SetPieceBit(std::vector<uint8_t>& bits, uint64_t piece) {
  bits[piece / 8] = static_cast<uint8_t>(bits[piece / 8] | 1u << (piece % 8));
}

inline void ClearPieceBit(std::vector<uint8_t>& bits, uint64_t piece) {
  bits[piece / 8] = static_cast<uint8_t>(bits[piece / 8] & ~(1u << (piece % 8)));
}

}  // namespace zuza
