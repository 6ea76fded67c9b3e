#pragma once
// Byte copies for building wire messages.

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

}  // namespace zuza
