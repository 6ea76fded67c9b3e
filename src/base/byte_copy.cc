#include "base/byte_copy.h"

#include <cstring>

#include "base/log.h"

namespace zuza {

namespace {

uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

}  // namespace

void ReverseBitOrder(std::span<uint8_t> destination, std::span<const uint8_t> source) {
  if (!LOG_ASSERT(destination.size() >= source.size())) return;
  for (size_t i = 0; i < source.size(); ++i) destination[i] = ReverseBits(source[i]);
}

std::span<uint8_t> CopyReturnEnd(std::span<uint8_t> destination, std::span<const uint8_t> source) {
  if (!LOG_ASSERT(destination.size() >= source.size())) return destination;
  // memmove: source may lie within destination.
  if (!source.empty()) std::memmove(destination.data(), source.data(), source.size());
  return destination.subspan(source.size());
}

}  // namespace zuza
