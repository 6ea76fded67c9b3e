#include "base/rolling_checksum.h"

#include <algorithm>
#include <bit>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "base/bytevector.h"

namespace zuza {

namespace {

constexpr size_t kBlock = 16;

#if defined(__SSE2__) && defined(__x86_64__)
// Every piece an index job hashes has its checksum taken too, at the pace of
// the disk: the blocks are summed sixteen bytes to an instruction. Over a
// run of m blocks b_0..b_{m-1} that starts at sums (s1, s2), s2 grows by
// 16 m s1 + 16 sum_j (b_0 + ... + b_{j-1}) + sum_j weighted(b_j), with
// weighted(b) = sum_i (16 - i) b[i], and s1 by sum_j b_j. The weighted
// lanes are 32 bits wide and take at most 2 * 16 * 255 per block each, so
// a run of kRunBlocks cannot overflow them.
constexpr size_t kRunBlocks = 4096;

void AddBlocks(const uint8_t*& p, size_t& left, uint64_t& s1, uint64_t& s2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i last_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (left >= kBlock) {
    const size_t blocks = std::min(left / kBlock, kRunBlocks);
    __m128i sums = zero;
    __m128i earlier = zero;
    __m128i weighted = zero;
    for (size_t j = 0; j < blocks; ++j, p += kBlock) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      earlier = _mm_add_epi64(earlier, sums);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(block, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(block, zero), first_weights));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(block, zero), last_weights));
    }
    uint64_t sum_lanes[2];
    uint64_t earlier_lanes[2];
    uint32_t weighted_lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum_lanes), sums);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(earlier_lanes), earlier);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(weighted_lanes), weighted);
    const uint64_t weighted_sum =
        uint64_t{weighted_lanes[0]} + weighted_lanes[1] + weighted_lanes[2] + weighted_lanes[3];
    s2 += blocks * kBlock * s1 + kBlock * (earlier_lanes[0] + earlier_lanes[1]) + weighted_sum;
    s1 += sum_lanes[0] + sum_lanes[1];
    left -= blocks * kBlock;
  }
}
#else
// Sixteen bytes per step without the serial s2 += s1 chain: over a block,
// s2 grows by 16 * s1 plus each byte weighted by how many sums it enters.
// Both block sums fit in 32 bits, so the loop vectorises.
void AddBlocks(const uint8_t*& p, size_t& left, uint64_t& s1, uint64_t& s2) {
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
}
#endif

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
  AddBlocks(p, left, s1, s2);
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
