#include "base/rolling_checksum.h"

#include <bit>

#include "base/bytevector.h"

namespace zuza {

namespace {

constexpr size_t kBlock = 16;

}  // namespace

RollingChecksum::RollingChecksum(const ByteVector& bytes) {
  Init(bytes);
}

void RollingChecksum::Init(std::span<const uint8_t> bytes) {
  count_ = 0;
  s1_ = 0;
  s2_ = 0;
  Update(bytes);
}

void RollingChecksum::Update(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  uint64_t s1 = s1_;
  uint64_t s2 = s2_;
  // Sixteen bytes per step without the serial s2 += s1 chain: over a block,
  // s2 grows by 16 * s1 plus each byte weighted by how many sums it enters.
  // Both block sums fit in 32 bits, so the loop vectorises.
  while (left >= kBlock) {
    uint32_t sum = 0;
    uint32_t weighted = 0;
    for (size_t i = 0; i < kBlock; ++i) {
      sum += p[i];
      weighted += static_cast<uint32_t>(kBlock - i) * p[i];
    }
    s2 += kBlock * s1 + weighted;
    s1 += sum;
    p += kBlock;
    left -= kBlock;
  }
  for (; left > 0; --left, ++p) {
    s1 += *p;
    s2 += s1;
  }
  const uint64_t n = bytes.size();
  s1 += n * kCharOffset;
  s2 += (n * (n + 1) / 2) * kCharOffset;
  s1_ = s1;
  s2_ = s2;
  count_ += n;
}

uint32_t BigEndian32::ToBigEndian(uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return __builtin_bswap32(value);
}

}  // namespace zuza
